"""A chat database read along an index of (session, date), with a JID held by
two sessions: whatsapp_sessions.py TREE JID... writes it with Python's sqlite3,
then prints each JID's message keys in time order, one line per JID."""
import os
import sqlite3
import sys

container = os.path.join(sys.argv[1], "Apps", "group.net.whatsapp.WhatsApp.shared")
os.makedirs(container)
con = sqlite3.connect(os.path.join(container, "ChatStorage.sqlite"))
con.executescript("""
CREATE TABLE ZWACHATSESSION (Z_PK INTEGER PRIMARY KEY, ZCONTACTJID TEXT);
CREATE TABLE ZWAMESSAGE (Z_PK INTEGER PRIMARY KEY, ZCHATSESSION INTEGER, ZISFROMME INTEGER, ZMESSAGEDATE REAL,
  ZTEXT TEXT, ZMESSAGETYPE INTEGER, ZGROUPEVENTTYPE INTEGER, ZSTANZAID TEXT, ZGROUPMEMBER INTEGER, ZMEDIAITEM INTEGER);
CREATE INDEX ZWAMESSAGE_ZCHATSESSION_INDEX ON ZWAMESSAGE (ZCHATSESSION, ZMESSAGEDATE);
CREATE TABLE ZWAMEDIAITEM (Z_PK INTEGER PRIMARY KEY, ZMEDIALOCALPATH TEXT, ZTHUMBNAILLOCALPATH TEXT,
  ZXMPPTHUMBPATH TEXT, ZMOVIEDURATION INTEGER);
CREATE TABLE ZWAGROUPMEMBER (Z_PK INTEGER PRIMARY KEY, ZMEMBERJID TEXT, ZCONTACTNAME TEXT);
CREATE TABLE ZWAPROFILEPUSHNAME (Z_PK INTEGER PRIMARY KEY, ZJID TEXT, ZPUSHNAME TEXT);
INSERT INTO ZWACHATSESSION VALUES (1, 'one@s.whatsapp.net'), (2, 'two@s.whatsapp.net'), (3, 'two@s.whatsapp.net'),
  (4, 'other@s.whatsapp.net');
""")
# Keys inserted out of order, many equal dates (NULL among them), the other chat's rows in between.
rows = [(k, 4 if k % 5 == 0 else 1 + (k * 7) % 3, (k * 3) % 7 if k % 11 else None) for k in range(199, 0, -1)]
con.executemany("INSERT INTO ZWAMESSAGE (Z_PK, ZCHATSESSION, ZMESSAGEDATE, ZTEXT, ZMESSAGETYPE) VALUES (?, ?, ?, 't', 0)",
                rows)
con.commit()
for jid in sys.argv[2:]:
    keys = con.execute("SELECT m.Z_PK FROM ZWAMESSAGE m JOIN ZWACHATSESSION s ON s.Z_PK = m.ZCHATSESSION "
                       "WHERE s.ZCONTACTJID = ? ORDER BY m.ZMESSAGEDATE, m.Z_PK", (jid,))
    print(" ".join(str(k) for (k,) in keys))
con.close()
