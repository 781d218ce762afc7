"""Writes a WeChat tree whose contact tables have the column sets of real
devices rather than our readers' own: wechat_layouts.py TREE.

Account "full" (owner wxid_full_owner): the Friend table with the columns
real databases hold (no typeExt), a group of three members whose group
nicknames end in digits after Han characters, texts with line breaks and
tabs, and the owner's file-transfer chat. Account "bare" (owner
wxid_bare_owner): a Friend table of the user name, the type and the name
blob only. Written with Python's sqlite3 and hashlib alone (wechat_fixture)."""
import os
import sys

from wechat_fixture import db, md5, room, text_field

tree = sys.argv[1]


def names(nick="", remark=""):
    return text_field(1, nick) + text_field(3, remark)


docs = os.path.join(tree, "Apps", "com.tencent.xin", "Documents")
GROUP = "20240501@chatroom"
MEMBERS = [("wxid_m1", "群友1"), ("wxid_m2", "群友2"), ("wxid_m3", "")]

full = os.path.join(docs, md5("wxid_full_owner"))
db(os.path.join(full, "DB", "WCDB_Contact.sqlite"),
   "CREATE TABLE Friend (userName TEXT, type INTEGER, dbContactRemark BLOB, dbContactHeadImage BLOB, "
   "dbContactChatRoom BLOB, dbContactLocal BLOB, dbContactOther BLOB, dbContactProfile BLOB, dbContactSocial BLOB);",
   [("INSERT INTO Friend (userName, type, dbContactRemark, dbContactChatRoom) VALUES (?, ?, ?, ?)", r) for r in [
       ("wxid_full_owner", 1, names("Owner"), None),
       ("wxid_m1", 3, names("M1 nick"), None),
       ("wxid_m3", 1, names("m3", "Carol R"), None),
       ("filehelper", 3, names("文件传输助手"), None),
       ("medianote", 1, names("语音记事本"), None),
       (GROUP, 2, names(), room(MEMBERS)),
   ]])
db(os.path.join(full, "session", "session.db"),
   "CREATE TABLE SessionAbstract (UsrName TEXT, UnReadCount INTEGER, CreateTime INTEGER);",
   [("INSERT INTO SessionAbstract VALUES (?, ?, ?)", r) for r in [
       (GROUP, 0, 1714550400), ("filehelper", 0, 1714550300), ("wxid_m1", 0, 1714550200)]])
MSG = ("CREATE TABLE {t} (MesLocalID INTEGER PRIMARY KEY, MesSvrID INTEGER, CreateTime INTEGER, Des INTEGER, "
       "Type INTEGER, Status INTEGER, Message TEXT);")
group_table, files_table = "Chat_" + md5(GROUP), "Chat_" + md5("filehelper")
db(os.path.join(full, "DB", "message_1.sqlite"), MSG.format(t=group_table) + MSG.format(t=files_table),
   [("INSERT INTO %s VALUES (?, ?, ?, ?, ?, ?, ?)" % group_table, r) for r in [
       (1, 101, 1714550001, 1, 1, 2, "wxid_m1:\n第一行\n第二行"),
       (2, 102, 1714550002, 1, 1, 2, "wxid_m2:\n名字\t数量\r\n苹果\t3"),
       (3, 103, 1714550003, 1, 1, 2, "wxid_m3:\nhello"),
       (4, 104, 1714550004, 0, 1, 2, "我也在"),
   ]] + [("INSERT INTO %s VALUES (?, ?, ?, ?, ?, ?, ?)" % files_table, (1, 201, 1714550100, 0, 1, 2, "备忘"))])

bare = os.path.join(docs, md5("wxid_bare_owner"))
db(os.path.join(bare, "DB", "WCDB_Contact.sqlite"),
   "CREATE TABLE Friend (userName TEXT, type INTEGER, dbContactRemark BLOB);",
   [("INSERT INTO Friend VALUES (?, ?, ?)", r) for r in [
       ("wxid_pal", 1, names("Pal", "Old pal")), ("filehelper", 1, names("File Transfer"))]])
