"""Writes a WeChat fixture tree with Python's own sqlite3, hashlib and the
zstd program: wechat_tree.py TREE. Two accounts; the first has two message
databases that share one chat, an auxiliary text index and media files."""
import io
import os
import subprocess
import sys

from wechat_fixture import db, int_field, md5, room, text_field

tree = sys.argv[1]


def zstd(data):
    return subprocess.run(["zstd", "-q", "-c", "-19"], input=data, stdout=subprocess.PIPE, check=True).stdout


def names(nick="", alias="", remark=""):
    return text_field(1, nick) + text_field(2, alias) + text_field(3, remark)


PNG = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                    "1f15c4890000000d49444154789c6360000002000154a24f5d0000000049454e44ae426082")
def real_jpeg():
    from PIL import Image
    buf = io.BytesIO()
    Image.new("RGB", (2, 2), (40, 160, 40)).save(buf, "JPEG")
    return buf.getvalue()


JPEG = real_jpeg()  # a picture every reader opens

OWNER_A, OWNER_B = "wxid_owner_a", "wxid_owner_b"
A, B = md5(OWNER_A), md5(OWNER_B)
container = os.path.join(tree, "Apps", "com.tencent.xin")
docs = os.path.join(container, "Documents")


def put(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


FRIEND = ("CREATE TABLE Friend (userName TEXT, type INTEGER, typeExt INTEGER, dbContactRemark BLOB, "
          "dbContactLocal BLOB, dbContactOther BLOB, dbContactHeadImage BLOB, dbContactChatRoom BLOB);")
INSERT_FRIEND = "INSERT INTO Friend VALUES (?, ?, ?, ?, ?, ?, ?, ?)"


def friend(user, type_, nick="", alias="", remark="", phone=b"", added=None, head=b"", chatroom=b"", ext=0):
    other = int_field(7, added) if added is not None else b""
    return (INSERT_FRIEND, (user, type_, ext, names(nick, alias, remark), phone, other, head, chatroom))


head_bob = text_field(2, "not a url") + text_field(3, "https://wx.qlogo.cn/mmhead/bob/0")
group = "12345@chatroom"
group_members = [(OWNER_A, "Me"), ("wxid_bob", "“老王”"), ("wxid_carol", ""), ("wxid_erin", "小红123"),
                 ("wxid_bob", "again")]
db(os.path.join(docs, A, "DB", "WCDB_Contact.sqlite"), FRIEND, [
    friend(OWNER_A, 1, nick="Alice"),
    friend("wxid_bob", 3, nick="Bob", alias="bob01", remark="  Bobby  ",
           phone=text_field(11, "tel 13800138000 / +86 139-0013-9000"), added=1600000000, head=head_bob, ext=7),
    friend("wxid_carol", 1, nick="Carol", head=text_field(2, "https://wx.qlogo.cn/mmhead/carol/132")),
    friend("wxid_dave", 2, nick="Dave"),
    friend("gh_news", 1, nick="News"),
    friend("GH_Caps", 1, nick="Caps"),
    friend("WEIXIN", 1, nick="Team"),
    friend("wxid_zed", 1),
    friend(group, 2, chatroom=zstd(room(group_members))),
    friend("999@chatroom", 2, remark="Family", chatroom=room([("wxid_bob", "")])),
])
db(os.path.join(docs, A, "session", "session.db"),
   "CREATE TABLE SessionAbstract (UsrName TEXT, UnReadCount INTEGER, CreateTime INTEGER);", [
       ("INSERT INTO SessionAbstract VALUES (?, ?, ?)", r) for r in [
           ("wxid_bob", 2, 1700000300), (group, 0, 1700000200), ("gh_news", 1, 1700000100), ("WeiXin", 0, 1700000090),
           ("", 0, 1700000080), (OWNER_A, 0, 1700000070), ("999@chatroom", 5, 1700000060), ("wxid_nochat", 0, 1700000050),
           ("wxid_same_time_1", 0, 1700000040), ("wxid_same_time_2", 0, 1700000040)]])

MSG = ("CREATE TABLE {t} (MesLocalID INTEGER PRIMARY KEY, MesSvrID INTEGER, CreateTime INTEGER, Des INTEGER, "
       "Type INTEGER, Status INTEGER, Message BLOB);")


def msg_rows(table, rows):
    return [("INSERT INTO %s VALUES (?, ?, ?, ?, ?, ?, ?)" % table, r) for r in rows]


bob = "Chat_" + md5("wxid_bob")
bob_rows = []
for i in range(1, 451):
    text = ("message %d" % i).encode()
    bob_rows.append((i, 9000 + i, 1700000000 + i, i % 2, 1, 2, text))
# Special rows of Bob's chat, replacing some of the plain ones.
bob_rows[4] = (5, 9005, 1700000005, 1, 3, 2, b"<img/>")
bob_rows[6] = (7, 9007, 1700000007, 1, 43, 2, b"<video/>")
bob_rows[7] = (8, 9008, 1700000008, 1, 34, 2, b"<voice/>")
bob_rows[8] = (9, 9009, 1700000009, 1, 34, 2, b"<voice/>")
bob_rows[9] = (10, 9010, 1700000010, 1, 1, 2, b"\x28\xb5\x2f\xfd broken frame")
bob_rows[10] = (11, 9011, 1700000011, 0, 1, 2, zstd("Hello\nworld [微笑]".encode()))
bob_rows[11] = (12, 0, 1700000012, 1, 42, 2, b"")
bob_rows[12] = (13, 9013, 1700000013, 1, 3, 2, b"<img/>")
bob_rows[13] = (14, 9014, 1700000014, 1, 10000, 2, "\"Bob\" recalled a message".encode())
db(os.path.join(docs, A, "DB", "message_1.sqlite"),
   MSG.format(t=bob) + MSG.format(t="Chat_" + md5(group)) + MSG.format(t="Chat_" + md5("999@chatroom")) +
   "CREATE TABLE Hello (x);",
   msg_rows(bob, bob_rows) + msg_rows("Chat_" + md5(group), [
       (1, 1, 1700001001, 1, 1, 2, b"wxid_bob:\nhi all"),
       (2, 2, 1700001002, 1, 1, 2, b"wxid_erin:\nhello"),
       (3, 3, 1700001003, 0, 1, 2, b"wxid_owner_a:\nmine"),
       (4, 4, 1700001004, 1, 1, 2, b"wxid_carol: spaced"),
       (5, 5, 1700001005, 1, 1, 2, b"no sender here"),
       (6, 6, 1700001006, 1, 3, 2, b"wxid_zed:\n<img/>")]))
# The second database holds Bob's chat too (never read: the first wins) and the owner's own chat.
db(os.path.join(docs, A, "DB", "message_2.sqlite"), MSG.format(t=bob) + MSG.format(t="Chat_" + md5(OWNER_A)),
   msg_rows(bob, [(1, 1, 1, 1, 1, 2, b"from the second database")]) +
   msg_rows("Chat_" + md5(OWNER_A), [(1, 1, 1700002001, 1, 1, 2, b"note to self")]))
put(os.path.join(docs, A, "DB", "message_x.txt"), b"not a database")
# The auxiliary index: message 10 of Bob's chat through the indexed tables.
db(os.path.join(docs, A, "fts", "fts_message.db"),
   "CREATE TABLE chat_key (keyName TEXT, chatId INTEGER, shard INTEGER);"
   "CREATE TABLE message_index (chatId INTEGER, localId INTEGER, docRowId INTEGER, tableNo INTEGER);"
   + "".join("CREATE TABLE fts_message_table_%d (content TEXT, localId INTEGER, chatId INTEGER);" % i for i in range(4))
   + "".join("CREATE TABLE message_text_%d (content TEXT, localId INTEGER, chatId INTEGER);" % i for i in range(10)),
   [("INSERT INTO chat_key VALUES (?, ?, ?)", ("wxid_bob", 77, 3)),
    ("INSERT INTO message_index VALUES (?, ?, ?, ?)", (77, 10, 1, 12)),
    ("INSERT INTO fts_message_table_2 (rowid, content, localId, chatId) VALUES (?, ?, ?, ?)",
     (1, "  found [Smile] text  ", 10, 77))])

bob_md5 = md5("wxid_bob")
put(os.path.join(docs, A, "Img", bob_md5, "5.pic"), PNG)
put(os.path.join(docs, A, "Img", bob_md5, "13.pic"), b"not an image")
put(os.path.join(docs, A, "Video", bob_md5, "7.mp4"), b"\x00\x00\x00\x18ftypmp42")
put(os.path.join(docs, A, "Video", bob_md5, "7.video_thum"), JPEG)
os.makedirs(os.path.join(docs, A, "Audio", bob_md5, "8.aud"), exist_ok=True)
put(os.path.join(docs, A, "Audio", bob_md5, "8.amr"), b"#!AMR\n")
put(os.path.join(docs, A, "Audio", bob_md5, "8.silk"), b"\x02#!SILK_V3")
put(os.path.join(docs, A, "Audio", bob_md5, "9.m4a"), b"m4a")

# Account B: few messages, and account A's owner among its contacts.
db(os.path.join(docs, B, "DB", "WCDB_Contact.sqlite"), FRIEND, [
    friend(OWNER_A, 1, nick="Alice From B", head=text_field(2, "https://wx.qlogo.cn/mmhead/alice/132")),
    friend(OWNER_B, 1, remark="Bea")])
db(os.path.join(docs, B, "DB", "message_1.sqlite"), MSG.format(t="Chat_" + md5("wxid_x")),
   msg_rows("Chat_" + md5("wxid_x"), [(1, 1, 1, 0, 1, 2, b"x")]))
# Folders that are not accounts.
os.makedirs(os.path.join(docs, "0" * 32, "DB"), exist_ok=True)
os.makedirs(os.path.join(docs, "F" * 32), exist_ok=True)
os.makedirs(os.path.join(docs, md5("empty")), exist_ok=True)

# Avatars: A's own folder, B's folder and a third account's folder.
share = os.path.join(container, "share")
put(os.path.join(share, A, "session", "headImg", md5("wxid_bob") + ".pic"), PNG)
put(os.path.join(share, A, "session", "headImg", A + ".pic"), JPEG)
os.makedirs(os.path.join(share, A, "session", "headImg", md5("wxid_folder") + ".pic"), exist_ok=True)
put(os.path.join(share, B, "session", "headImg", md5("wxid_carol") + ".pic"), JPEG)
put(os.path.join(share, B, "session", "headImg", md5("wxid_erin") + ".pic"), PNG)
put(os.path.join(share, B, "session", "headImg", md5("wxid_folder") + ".pic"), PNG)
put(os.path.join(share, "c" * 32, "session", "headImg", md5("wxid_erin") + ".pic"), JPEG)
put(os.path.join(share, "c" * 32, "session", "headImg", md5("wxid_upper") + ".PIC"), PNG)
put(os.path.join(share, "c" * 32, "session", "headImg", md5("wxid_text") + ".pic"), b"just text")
