#!/usr/bin/python3
"""Fixtures and references of the chat benchmarks.
  chat_export_ref.py whatsapp-tree TREE N        one chat of N messages
  chat_export_ref.py chat-list-tree TREE C N      C chats sharing N messages, most with a profile picture
  chat_export_ref.py chat-list TREE [OUT]         that chat list as the JSON text of its answer (written to OUT)
  chat_export_ref.py csv DB JID OUT               the chat as a six-column CSV
  chat_export_ref.py wechat-chat TREE N PICTURES  a WeChat chat added to a wechat_tree.py tree
  chat_export_ref.py xlsx TREE OUT                that chat as an openpyxl workbook with its pictures
A reference prints its own time in seconds."""
import base64
import csv
import hashlib
import io
import json
import os
import shutil
import sqlite3
import sys
import time

EPOCH_2001 = 978307200
PNG = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                    "1f15c4890000000d49444154789c6360000002000154a24f5d0000000049454e44ae426082")
WORDS = ["hello", "ok", "see you", "\u4f60\u597d", "<b>&amp;</b>", "lunch?", "\U0001f600"]


def whatsapp_tree(tree, n):
    container = os.path.join(tree, "Apps", "group.net.whatsapp.WhatsApp.shared")
    os.makedirs(container, exist_ok=True)
    con = sqlite3.connect(os.path.join(container, "ChatStorage.sqlite"))
    con.executescript("""
CREATE TABLE ZWACHATSESSION (Z_PK INTEGER PRIMARY KEY, ZCONTACTJID TEXT, ZPARTNERNAME TEXT, ZLASTMESSAGEDATE REAL,
  ZMESSAGECOUNTER INTEGER, ZLASTMESSAGETEXT TEXT, ZSESSIONTYPE INTEGER, ZUNREADCOUNT INTEGER);
CREATE TABLE ZWAMESSAGE (Z_PK INTEGER PRIMARY KEY, ZCHATSESSION INTEGER, ZISFROMME INTEGER, ZMESSAGEDATE REAL,
  ZTEXT TEXT, ZMESSAGETYPE INTEGER, ZGROUPEVENTTYPE INTEGER, ZFROMJID TEXT, ZTOJID TEXT, ZSTANZAID TEXT,
  ZGROUPMEMBER INTEGER, ZMEDIAITEM INTEGER);
CREATE INDEX ZWAMESSAGE_ZCHATSESSION_INDEX ON ZWAMESSAGE (ZCHATSESSION, ZMESSAGEDATE);
CREATE TABLE ZWAMEDIAITEM (Z_PK INTEGER PRIMARY KEY, ZMEDIALOCALPATH TEXT, ZTHUMBNAILLOCALPATH TEXT,
  ZXMPPTHUMBPATH TEXT, ZMOVIEDURATION INTEGER, ZTITLE TEXT, ZFILESIZE INTEGER);
CREATE TABLE ZWAGROUPMEMBER (Z_PK INTEGER PRIMARY KEY, ZMEMBERJID TEXT, ZCONTACTNAME TEXT, ZCHATSESSION INTEGER);
CREATE TABLE ZWAPROFILEPUSHNAME (Z_PK INTEGER PRIMARY KEY, ZJID TEXT, ZPUSHNAME TEXT);
""")
    con.execute("INSERT INTO ZWACHATSESSION VALUES (1, '4915550001@s.whatsapp.net', 'Anna', 700000000, ?, '', 0, 0)", (n,))
    con.execute("INSERT INTO ZWAPROFILEPUSHNAME (ZJID, ZPUSHNAME) VALUES ('4915550001@s.whatsapp.net', 'Anna')")
    rows = []
    for i in range(n):
        text = " ".join(WORDS[(i * 7 + w) % 7] for w in range(1 + i % 12))
        rows.append((i + 1, 1, i % 2, 600000000.0 + i * 37, text, 0, None, "s%d" % i, None, None))
    con.executemany("INSERT INTO ZWAMESSAGE (Z_PK, ZCHATSESSION, ZISFROMME, ZMESSAGEDATE, ZTEXT, ZMESSAGETYPE, "
                    "ZGROUPEVENTTYPE, ZSTANZAID, ZGROUPMEMBER, ZMEDIAITEM) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", rows)
    con.commit()
    con.close()


def chat_list_tree(tree, chats, n):
    container = os.path.join(tree, "Apps", "group.net.whatsapp.WhatsApp.shared")
    profile = os.path.join(container, "Media", "Profile")
    os.makedirs(profile, exist_ok=True)
    con = sqlite3.connect(os.path.join(container, "ChatStorage.sqlite"))
    con.executescript("""
CREATE TABLE ZWACHATSESSION (Z_PK INTEGER PRIMARY KEY, ZCONTACTJID TEXT, ZPARTNERNAME TEXT, ZLASTMESSAGEDATE REAL,
  ZMESSAGECOUNTER INTEGER, ZLASTMESSAGETEXT TEXT, ZSESSIONTYPE INTEGER, ZUNREADCOUNT INTEGER);
CREATE TABLE ZWAMESSAGE (Z_PK INTEGER PRIMARY KEY, ZCHATSESSION INTEGER, ZISFROMME INTEGER, ZMESSAGEDATE REAL,
  ZTEXT TEXT, ZMESSAGETYPE INTEGER, ZGROUPEVENTTYPE INTEGER, ZFROMJID TEXT, ZTOJID TEXT, ZSTANZAID TEXT,
  ZGROUPMEMBER INTEGER, ZMEDIAITEM INTEGER);
""")
    jids = ["4915%07d@s.whatsapp.net" % k if k % 10 else "1203630%05d@g.us" % k for k in range(1, chats + 1)]
    con.executemany("INSERT INTO ZWACHATSESSION VALUES (?, ?, ?, ?, ?, ?, 0, 0)",
                    [(k, jid, "Person %d" % k, 700000000.0 + k * 11, n // chats, "last words %d" % k)
                     for k, jid in enumerate(jids, 1)])
    rows = []
    for i in range(1, n + 1):
        text = " ".join(WORDS[(i * 7 + w) % 7] for w in range(1 + i % 12))
        rows.append((i, 1 + (i * 7919) % chats, i % 2, 600000000.0 + i * 37, text, (0, 1, 0, 2, 6)[i % 5],
                     12 if i % 5 == 4 else None, "s%d" % i))
    con.executemany("INSERT INTO ZWAMESSAGE (Z_PK, ZCHATSESSION, ZISFROMME, ZMESSAGEDATE, ZTEXT, ZMESSAGETYPE, "
                    "ZGROUPEVENTTYPE, ZSTANZAID) VALUES (?, ?, ?, ?, ?, ?, ?, ?)", rows)
    con.commit()
    con.close()
    jpeg = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00" + bytes(range(256)) * 8 + b"\xff\xd9"
    for k, jid in enumerate(jids, 1):
        if k % 4:
            with open(os.path.join(profile, "%s-%d.jpg" % (jid.split("@")[0], 1600000000 + k)), "wb") as f:
                f.write(jpeg)


PICTURE_TYPES = [(b"\xff\xd8\xff", "image/jpeg"), (b"\x89PNG\r\n\x1a\n", "image/png")]


def picture_url(path):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return ""
    for magic, mime in PICTURE_TYPES:
        if data.startswith(magic):
            return "data:%s;base64,%s" % (mime, base64.b64encode(data).decode())
    return ""


def chat_list_ref(tree, keep):
    t = time.perf_counter()
    container = os.path.join(tree, "Apps", "group.net.whatsapp.WhatsApp.shared")
    profile = os.path.join(container, "Media", "Profile")
    con = sqlite3.connect("file:%s?mode=ro" % os.path.join(container, "ChatStorage.sqlite"), uri=True)
    last = {}
    for mtype, event, chat, date, key in con.execute(
            "SELECT COALESCE(ZMESSAGETYPE, 0), COALESCE(ZGROUPEVENTTYPE, 0), ZCHATSESSION, ZMESSAGEDATE, Z_PK "
            "FROM ZWAMESSAGE NOT INDEXED"):
        seen = last.get(chat)
        if seen is None or (seen[0], seen[1]) < (date, key):
            last[chat] = (date, key, mtype, event)
    names = sorted(os.listdir(profile))
    out = []
    for pk, jid, name, date, count, text in con.execute(
            "SELECT s.Z_PK, s.ZCONTACTJID, COALESCE(s.ZPARTNERNAME, ''), CAST(COALESCE(s.ZLASTMESSAGEDATE, 0) AS REAL), "
            "COALESCE(s.ZMESSAGECOUNTER, 0), COALESCE(s.ZLASTMESSAGETEXT, '') FROM ZWACHATSESSION s "
            "WHERE s.ZCONTACTJID IS NOT NULL ORDER BY s.ZLASTMESSAGEDATE DESC, s.Z_PK"):
        _, _, mtype, event = last.get(pk, (0, 0, 0, 0))
        if mtype == 6:
            text = ""
            if event == 12:
                try:
                    text = json.loads(text).get("subject", "").strip()
                except (ValueError, AttributeError):
                    text = ""
        user = jid.split("@")[0]
        forms = [[n for n in names if len(n) > len(user) + 5 and n.startswith(user + "-") and n.endswith(".jpg")],
                 [user + ".jpeg"], [user + ".jpg"], [user + ".thumb"]]
        avatar = ""
        for form in forms:
            for n in form:
                avatar = picture_url(os.path.join(profile, n))
                if avatar:
                    break
            if avatar:
                break
        out.append({"JID": jid, "Name": name.strip() or jid, "IsGroup": jid.endswith("@g.us"),
                    "LastTime": int(date) + EPOCH_2001, "MessageCount": count, "LastMessage": text.strip(),
                    "LastMessageType": mtype, "AvatarDataURL": avatar})
    con.close()
    text = json.dumps({"Status": 0, "Data": out, "Error": ""}, ensure_ascii=False, separators=(",", ":"))
    elapsed = time.perf_counter() - t
    if keep:
        with open(keep, "w", encoding="utf-8") as f:
            f.write(text)
    print(elapsed)


# The Type column's labels by message type, as the export's catalogue gives them.
KINDS = {0: "Text", 7: "Text", 1: "Image", 2: "Video", 11: "Video", 3: "Voice message", 15: "Sticker", 59: "Call"}


def csv_ref(db, jid, out):
    t = time.perf_counter()
    con = sqlite3.connect("file:%s?mode=ro" % db, uri=True)
    names = dict(con.execute("SELECT ZJID, ZPUSHNAME FROM ZWAPROFILEPUSHNAME"))
    rows = con.execute("SELECT m.ZTEXT, m.ZMESSAGEDATE, m.ZISFROMME, m.ZMESSAGETYPE, i.ZMEDIALOCALPATH FROM ZWAMESSAGE m "
                       "JOIN ZWACHATSESSION s ON s.Z_PK = m.ZCHATSESSION LEFT JOIN ZWAMEDIAITEM i ON i.Z_PK = m.ZMEDIAITEM "
                       "WHERE s.ZCONTACTJID = ? ORDER BY m.ZMESSAGEDATE, m.Z_PK", (jid,))
    media_dir = os.path.join(os.path.dirname(db), "Message")
    out_media = os.path.join(os.path.dirname(out), "media")
    with open(out, "w", encoding="utf-8", newline="") as f:
        f.write("\ufeff")
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["Time", "Direction", "Type", "Sender", "Content", "Media"])
        for text, date, me, kind, media in rows:
            stamp = time.strftime("%Y-%m-%d %H:%M", time.localtime(int(date) + EPOCH_2001))
            copied = ""
            if media:
                os.makedirs(out_media, exist_ok=True)
                shutil.copy(os.path.join(media_dir, media), out_media)
                copied = "media/" + os.path.basename(media)
            w.writerow([stamp, "Sent" if me else "Received", KINDS.get(kind, "Text"), "Me" if me else names.get(jid, jid),
                        text, copied])
    con.close()
    print(time.perf_counter() - t)


def md5(s):
    return hashlib.md5(s.encode()).hexdigest()


def wechat_docs(tree):
    return os.path.join(tree, "Apps", "com.tencent.xin", "Documents")


def wechat_chat(tree, n, pictures):
    account = os.path.join(wechat_docs(tree), md5("wxid_owner_a"))
    user = "wxid_big"
    table = "Chat_" + md5(user)
    con = sqlite3.connect(os.path.join(account, "DB", "message_1.sqlite"))
    con.execute("CREATE TABLE %s (MesLocalID INTEGER PRIMARY KEY, MesSvrID INTEGER, CreateTime INTEGER, "
                "Des INTEGER, Type INTEGER, Status INTEGER, Message BLOB)" % table)
    every = max(1, n // pictures) if pictures else 0
    rows = []
    img = os.path.join(account, "Img", md5(user))
    os.makedirs(img, exist_ok=True)
    for i in range(1, n + 1):
        picture = every and i % every == 0 and i // every <= pictures
        if picture:
            with open(os.path.join(img, "%d.pic" % i), "wb") as f:
                f.write(PNG)
        text = b"<img/>" if picture else (" ".join(WORDS[(i + w) % 7] for w in range(1 + i % 9))).encode()
        rows.append((i, 100000 + i, 1700000000 + i, 1, 3 if picture else 1, 2, text))
    con.executemany("INSERT INTO %s VALUES (?, ?, ?, ?, ?, ?, ?)" % table, rows)
    con.commit()
    con.close()


def xlsx_ref(tree, out):
    import openpyxl
    from openpyxl.drawing.image import Image
    t = time.perf_counter()
    account = os.path.join(wechat_docs(tree), md5("wxid_owner_a"))
    user = "wxid_big"
    media = os.path.join(os.path.dirname(out), "ref_media")
    os.makedirs(media, exist_ok=True)
    con = sqlite3.connect("file:%s?mode=ro" % os.path.join(account, "DB", "message_1.sqlite"), uri=True)
    wb = openpyxl.Workbook(write_only=False)
    ws = wb.active
    ws.title = user
    ws.append(["Time", "Direction", "Type", "Sender", "Avatar", "Sender Avatar", "Content", "Media", "Media Image",
               "LocalID", "ServerID"])
    r = 1
    for local, server, created, des, typ, text in con.execute(
            "SELECT MesLocalID, MesSvrID, CreateTime, Des, Type, Message FROM Chat_%s ORDER BY CreateTime, MesLocalID"
            % md5(user)):
        r += 1
        cell = ""
        pic = os.path.join(account, "Img", md5(user), "%d.pic" % local)
        if typ == 3 and os.path.exists(pic):
            data = open(pic, "rb").read()
            cell = "media/%d.png" % local
            with open(os.path.join(media, "%d.png" % local), "wb") as f:
                f.write(data)
            image = Image(io.BytesIO(data))
            ws.add_image(image, "I%d" % r)
            ws.row_dimensions[r].height = 84
        stamp = time.strftime("%Y-%m-%d %H:%M", time.localtime(created))
        ws.append([stamp, "Received", "Image" if typ == 3 else "Text", user, "", "",
                   "" if cell else bytes(text).decode("utf-8", "replace"), cell, "", str(local), str(server)])
    wb.save(out)
    print(time.perf_counter() - t)


if __name__ == "__main__":
    kind = sys.argv[1]
    if kind == "whatsapp-tree":
        whatsapp_tree(sys.argv[2], int(sys.argv[3]))
    elif kind == "chat-list-tree":
        chat_list_tree(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    elif kind == "chat-list":
        chat_list_ref(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else "")
    elif kind == "csv":
        csv_ref(sys.argv[2], sys.argv[3], sys.argv[4])
    elif kind == "wechat-chat":
        wechat_chat(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    elif kind == "xlsx":
        xlsx_ref(sys.argv[2], sys.argv[3])
