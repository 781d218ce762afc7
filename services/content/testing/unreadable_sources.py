"""Extracted backup trees whose data the readers cannot read, from the real
layouts of the devices' databases: every source of the content viewer and of
the two chat readers, each whole, then spoilt one way.

    unreadable_sources.py ROOT

writes ROOT/<source>/<fault>/ (a tree each) and prints the list of
{"source", "fault", "tree"} as JSON. Faults: "absent" (nothing where the
source belongs), "garbage" (bytes that are no database), "damaged" (a valid
file with a page in the middle overwritten), "layout" (the real tables less
one the reader needs, or a required column or table name changed), "view"
(for some: a view under the name of the reader's table)."""
import hashlib
import json
import os
import sqlite3
import sys

OWNER = "wxid_owner"
PEER = "wxid_peer"
WECHAT_ACCOUNT = hashlib.md5(OWNER.encode()).hexdigest()
WECHAT_DOCS = "Apps/com.tencent.xin/Documents/" + WECHAT_ACCOUNT
CHAT_TABLE = "Chat_" + hashlib.md5(PEER.encode()).hexdigest()
WHATSAPP = "Apps/group.net.whatsapp.WhatsApp.shared"
REMINDER_STORE = "Apps/group.com.apple.reminders/Container_v1/Stores/Data-5F1C7A2E-0B7D-4A57-9E0D-3C2B1A0F9E8D.sqlite"

# source: (tree path, layout, table that the rows fill, fault "layout" as SQL, table a "view" replaces)
SOURCES = {
    "sms": ("var/mobile/Library/SMS/sms.db", """
        CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, text TEXT, attributedBody BLOB,
          handle_id INTEGER, service TEXT, date INTEGER, is_from_me INTEGER, cache_has_attachments INTEGER,
          balloon_bundle_id TEXT, associated_message_type INTEGER, account TEXT, destination_caller_id TEXT,
          payload_data BLOB);
        CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT, service TEXT);
        CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, chat_identifier TEXT, display_name TEXT,
          service_name TEXT);
        CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER);
        CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER);
        CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, filename TEXT, mime_type TEXT,
          transfer_name TEXT, total_bytes INTEGER, uti TEXT, is_sticker INTEGER, attribution_info BLOB);
        CREATE TABLE message_attachment_join (message_id INTEGER, attachment_id INTEGER);
        INSERT INTO handle (id, service) VALUES ('+15550100', 'SMS');
    """, ("message", "INSERT INTO message (text, handle_id, service, date, is_from_me) VALUES ({text}, 1, 'SMS', {n}, 0)"),
        "DROP TABLE handle;", "message"),
    "contacts": ("var/mobile/Library/AddressBook/AddressBook.sqlitedb", """
        CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, First TEXT, Last TEXT, Middle TEXT,
          Organization TEXT, Department TEXT, Note TEXT, Kind INTEGER, JobTitle TEXT, Nickname TEXT, Prefix TEXT,
          Suffix TEXT, CreationDate INTEGER, ModificationDate INTEGER, PersonLink INTEGER);
        CREATE TABLE ABMultiValue (UID INTEGER PRIMARY KEY, record_id INTEGER, property INTEGER, identifier INTEGER,
          label INTEGER, value TEXT);
        CREATE TABLE ABMultiValueLabel (value TEXT);
        CREATE TABLE ABMultiValueEntry (parent_id INTEGER, key INTEGER, value TEXT);
        CREATE TABLE ABMultiValueEntryKey (value TEXT);
    """, ("ABPerson", "INSERT INTO ABPerson (First, Last, PersonLink) VALUES ({text}, 'Lee', -1)"),
        "DROP TABLE ABMultiValue;", None),
    "photos": ("var/mobile/Media/PhotoData/Photos.sqlite", """
        CREATE TABLE ZASSET (Z_PK INTEGER PRIMARY KEY, ZFILENAME VARCHAR, ZDIRECTORY VARCHAR, ZDATECREATED TIMESTAMP,
          ZWIDTH INTEGER, ZHEIGHT INTEGER, ZDURATION FLOAT, ZKIND INTEGER, ZKINDSUBTYPE INTEGER, ZTRASHEDSTATE INTEGER,
          ZHIDDEN INTEGER, ZUUID VARCHAR);
        CREATE TABLE ZADDITIONALASSETATTRIBUTES (Z_PK INTEGER PRIMARY KEY, ZASSET INTEGER, ZORIGINALFILENAME VARCHAR,
          ZORIGINALFILESIZE INTEGER);
    """, ("ZASSET", "INSERT INTO ZASSET (ZFILENAME, ZDIRECTORY, ZDATECREATED, ZKIND) VALUES ({text}, 'DCIM/100APPLE', {n}, 0)"),
        "DROP TABLE ZADDITIONALASSETATTRIBUTES;", None),
    "safari": ("var/mobile/Library/Safari/Bookmarks.db", """
        CREATE TABLE bookmarks (id INTEGER PRIMARY KEY AUTOINCREMENT, special_id INTEGER, parent INTEGER, type INTEGER,
          title TEXT, url TEXT, num_children INTEGER, hidden INTEGER, order_index INTEGER, external_uuid TEXT,
          deleted INTEGER);
    """, ("bookmarks", "INSERT INTO bookmarks (parent, type, title, url) VALUES (0, 0, {text}, 'https://example.com/')"),
        "ALTER TABLE bookmarks DROP COLUMN url;", "bookmarks"),
    "safari-history": ("var/mobile/Library/Safari/History.db", """
        CREATE TABLE history_items (id INTEGER PRIMARY KEY AUTOINCREMENT, url TEXT, domain_expansion TEXT,
          visit_count INTEGER);
        CREATE TABLE history_visits (id INTEGER PRIMARY KEY AUTOINCREMENT, history_item INTEGER, visit_time REAL,
          title TEXT, load_successful INTEGER);
        INSERT INTO history_items (url, visit_count) VALUES ('https://example.com/', 1);
    """, ("history_visits", "INSERT INTO history_visits (history_item, visit_time, title) VALUES (1, {n}, {text})"),
        "DROP TABLE history_items;", None),
    "safari-tabs": ("Apps/com.apple.mobilesafari/Library/Safari/SafariTabs.db", """
        CREATE TABLE bookmarks (id INTEGER PRIMARY KEY AUTOINCREMENT, special_id INTEGER, parent INTEGER, type INTEGER,
          title TEXT, url TEXT, num_children INTEGER, hidden INTEGER, order_index INTEGER, external_uuid TEXT,
          deleted INTEGER);
    """, ("bookmarks", "INSERT INTO bookmarks (parent, type, title, url, hidden, order_index) "
                       "VALUES (0, 0, {text}, 'https://example.com/', 0, {n})"),
        "ALTER TABLE bookmarks DROP COLUMN order_index;", None),
    "calendar": ("var/mobile/Library/Calendar/Calendar.sqlitedb", """
        CREATE TABLE Store (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, type INTEGER);
        CREATE TABLE Calendar (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT, store_id INTEGER);
        CREATE TABLE CalendarItem (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, summary TEXT, description TEXT,
          start_date REAL, end_date REAL, all_day INTEGER, calendar_id INTEGER, entity_type INTEGER);
        INSERT INTO Store (name, type) VALUES ('Default', 0);
        INSERT INTO Calendar (title, store_id) VALUES ('Home', 1);
    """, ("CalendarItem", "INSERT INTO CalendarItem (summary, start_date, end_date, calendar_id, entity_type) "
                          "VALUES ({text}, {n}, {n} + 3600, 1, 2)"),
        "DROP TABLE Store;", "CalendarItem"),
    "callhistory": ("var/mobile/Library/CallHistoryDB/CallHistory.storedata", """
        CREATE TABLE ZCALLRECORD (Z_PK INTEGER PRIMARY KEY, ZADDRESS BLOB, ZNAME VARCHAR, ZDATE TIMESTAMP,
          ZDURATION FLOAT, ZORIGINATED INTEGER, ZANSWERED INTEGER, ZCALLTYPE INTEGER, ZSERVICE_PROVIDER VARCHAR,
          ZREAD INTEGER, ZUNIQUE_ID VARCHAR);
    """, ("ZCALLRECORD", "INSERT INTO ZCALLRECORD (ZADDRESS, ZNAME, ZDATE, ZDURATION, ZORIGINATED, ZANSWERED, ZCALLTYPE) "
                         "VALUES (CAST('+15550100' AS BLOB), {text}, {n}, 60, 0, 1, 1)"),
        "ALTER TABLE ZCALLRECORD DROP COLUMN ZNAME;", None),
    "tcc": ("var/mobile/Library/TCC/TCC.db", """
        CREATE TABLE access (service TEXT NOT NULL, client TEXT NOT NULL, client_type INTEGER NOT NULL,
          auth_value INTEGER NOT NULL, auth_reason INTEGER NOT NULL, last_modified INTEGER);
    """, ("access", "INSERT INTO access VALUES ('kTCCServiceCamera', {text}, 0, 2, 1, {n})"),
        "ALTER TABLE access RENAME TO access_old;", "access"),
    "notes": ("Apps/group.com.apple.notes/NoteStore.sqlite", """
        CREATE TABLE ZICCLOUDSYNCINGOBJECT (Z_PK INTEGER PRIMARY KEY, ZTITLE1 VARCHAR, ZSNIPPET VARCHAR,
          ZMODIFICATIONDATE1 TIMESTAMP, ZCREATIONDATE1 TIMESTAMP, ZNOTEDATA INTEGER, ZMARKEDFORDELETION INTEGER,
          ZISPASSWORDPROTECTED INTEGER, ZFOLDER INTEGER, ZTITLE2 VARCHAR, ZIDENTIFIER VARCHAR, ZTYPEUTI VARCHAR,
          ZNOTE INTEGER, ZMEDIA INTEGER, ZFILENAME VARCHAR, ZSUMMARY VARCHAR, ZMERGEABLEDATA1 BLOB);
        CREATE TABLE ZICNOTEDATA (Z_PK INTEGER PRIMARY KEY, ZNOTE INTEGER, ZDATA BLOB);
    """, ("ZICCLOUDSYNCINGOBJECT", "INSERT INTO ZICCLOUDSYNCINGOBJECT (Z_PK, ZTITLE1, ZSNIPPET, ZMODIFICATIONDATE1, "
                                   "ZNOTEDATA, ZMARKEDFORDELETION) VALUES ({n}, {text}, 'snippet', {n}, {n}, 0);"
                                   "INSERT INTO ZICNOTEDATA VALUES ({n}, {n}, x'1f8b')"),
        "DROP TABLE ZICNOTEDATA;", None),
    "health": ("var/mobile/Library/Health/healthdb_secure.sqlite", """
        CREATE TABLE samples (data_id INTEGER PRIMARY KEY, start_date REAL, end_date REAL, data_type INTEGER);
        CREATE TABLE quantity_samples (data_id INTEGER PRIMARY KEY, quantity REAL, original_quantity REAL,
          original_unit INTEGER);
        CREATE TABLE category_samples (data_id INTEGER PRIMARY KEY, value INTEGER);
        CREATE TABLE objects (data_id INTEGER PRIMARY KEY, uuid BLOB, provenance INTEGER, creation_date REAL);
        CREATE TABLE data_provenances (ROWID INTEGER PRIMARY KEY, source_id INTEGER, origin_product_type TEXT,
          source_version TEXT, tz_name TEXT);
    """, ("samples", "INSERT INTO samples (start_date, end_date, data_type) VALUES ({n}, {n} + 60, 5)"),
        "DROP TABLE quantity_samples;", None),
    "accounts": ("var/mobile/Library/Accounts/Accounts3.sqlite", """
        CREATE TABLE ZACCOUNTTYPE (Z_PK INTEGER PRIMARY KEY, ZACCOUNTTYPEDESCRIPTION VARCHAR, ZIDENTIFIER VARCHAR);
        CREATE TABLE ZACCOUNT (Z_PK INTEGER PRIMARY KEY, ZACCOUNTDESCRIPTION VARCHAR, ZUSERNAME VARCHAR,
          ZIDENTIFIER VARCHAR, ZOWNINGBUNDLEID VARCHAR, ZACCOUNTTYPE INTEGER, ZACTIVE INTEGER, ZAUTHENTICATED INTEGER,
          ZVISIBLE INTEGER, ZPARENTACCOUNT INTEGER, ZDATE TIMESTAMP);
        INSERT INTO ZACCOUNTTYPE VALUES (1, 'CalDAV', 'com.apple.account.CalDAV');
    """, ("ZACCOUNT", "INSERT INTO ZACCOUNT (ZACCOUNTDESCRIPTION, ZUSERNAME, ZACCOUNTTYPE, ZACTIVE, ZAUTHENTICATED, "
                      "ZVISIBLE) VALUES ({text}, 'user', 1, 1, 1, 1)"),
        "ALTER TABLE ZACCOUNT RENAME TO ZACCOUNT_1;", "ZACCOUNT"),
    "voicememos": ("Apps/group.com.apple.VoiceMemos.shared/Recordings/CloudRecordings.db", """
        CREATE TABLE ZFOLDER (Z_PK INTEGER PRIMARY KEY, ZENCRYPTEDNAME VARCHAR);
        CREATE TABLE ZCLOUDRECORDING (Z_PK INTEGER PRIMARY KEY, ZDATE TIMESTAMP, ZDURATION FLOAT, ZCUSTOMLABEL VARCHAR,
          ZENCRYPTEDTITLE VARCHAR, ZPATH VARCHAR, ZFOLDER INTEGER);
    """, ("ZCLOUDRECORDING", "INSERT INTO ZCLOUDRECORDING (ZDATE, ZDURATION, ZCUSTOMLABEL, ZPATH) "
                             "VALUES ({n}, 5, {text}, 'memo.m4a')"),
        "DROP TABLE ZFOLDER;", None),
    "reminders": (REMINDER_STORE, """
        CREATE TABLE ZREMCDBASELIST (Z_PK INTEGER PRIMARY KEY, ZNAME VARCHAR, ZMARKEDFORDELETION INTEGER);
        CREATE TABLE ZREMCDREMINDER (Z_PK INTEGER PRIMARY KEY, ZTITLE VARCHAR, ZNOTES VARCHAR, ZCOMPLETED INTEGER,
          ZFLAGGED INTEGER, ZPRIORITY INTEGER, ZDUEDATE TIMESTAMP, ZCREATIONDATE TIMESTAMP, ZCOMPLETIONDATE TIMESTAMP,
          ZLIST INTEGER, ZMARKEDFORDELETION INTEGER);
        INSERT INTO ZREMCDBASELIST VALUES (1, 'Groceries', 0);
    """, ("ZREMCDREMINDER", "INSERT INTO ZREMCDREMINDER (ZTITLE, ZCOMPLETED, ZFLAGGED, ZPRIORITY, ZLIST, "
                            "ZMARKEDFORDELETION) VALUES ({text}, 0, 0, 0, 1, 0)"),
        "DROP TABLE ZREMCDBASELIST;", None),
    "wechat-contacts": (WECHAT_DOCS + "/DB/WCDB_Contact.sqlite", """
        CREATE TABLE Friend (userName TEXT PRIMARY KEY, type INTEGER, certificationFlag INTEGER, imgStatus INTEGER,
          encodeUserName TEXT, dbContactLocal BLOB, dbContactOther BLOB, dbContactRemark BLOB, dbContactHeadImage BLOB,
          dbContactProfile BLOB, dbContactSocial BLOB, dbContactChatRoom BLOB, dbContactBrand BLOB, typeExt INTEGER);
    """, ("Friend", "INSERT INTO Friend (userName, type, typeExt) VALUES ('wxid_' || {text}, 1, 0)"),
        "ALTER TABLE Friend RENAME TO Friend_1;", None),
    "wechat-conversations": (WECHAT_DOCS + "/session/session.db", """
        CREATE TABLE SessionAbstract (UsrName TEXT, UnReadCount INTEGER, CreateTime INTEGER, ConStrRes2 TEXT);
    """, ("SessionAbstract", "INSERT INTO SessionAbstract VALUES ('wxid_' || {text}, 0, {n}, NULL)"),
        "ALTER TABLE SessionAbstract DROP COLUMN UnReadCount;", None),
    "wechat-messages": (WECHAT_DOCS + "/DB/message_1.sqlite", """
        CREATE TABLE {chat} (MesLocalID INTEGER PRIMARY KEY AUTOINCREMENT, MesSvrID INTEGER, CreateTime INTEGER,
          Message TEXT, Status INTEGER, ImgStatus INTEGER, Type INTEGER, Des INTEGER);
    """.replace("{chat}", CHAT_TABLE),
        (CHAT_TABLE, "INSERT INTO " + CHAT_TABLE + " (MesSvrID, CreateTime, Message, Status, Type, Des) "
                     "VALUES ({n}, {n}, {text}, 2, 1, 1)"),
        "ALTER TABLE " + CHAT_TABLE + " DROP COLUMN Des;", None),
    "whatsapp": (WHATSAPP + "/ChatStorage.sqlite", """
        CREATE TABLE ZWACHATSESSION (Z_PK INTEGER PRIMARY KEY, ZCONTACTJID VARCHAR, ZPARTNERNAME VARCHAR,
          ZLASTMESSAGEDATE TIMESTAMP, ZMESSAGECOUNTER INTEGER, ZLASTMESSAGETEXT VARCHAR, ZSESSIONTYPE INTEGER,
          ZUNREADCOUNT INTEGER);
        CREATE TABLE ZWAMESSAGE (Z_PK INTEGER PRIMARY KEY, ZCHATSESSION INTEGER, ZISFROMME INTEGER,
          ZMESSAGEDATE TIMESTAMP, ZTEXT VARCHAR, ZMESSAGETYPE INTEGER, ZGROUPEVENTTYPE INTEGER, ZFROMJID VARCHAR,
          ZTOJID VARCHAR, ZSTANZAID VARCHAR, ZGROUPMEMBER INTEGER, ZMEDIAITEM INTEGER);
        CREATE TABLE ZWAMEDIAITEM (Z_PK INTEGER PRIMARY KEY, ZMEDIALOCALPATH VARCHAR, ZTHUMBNAILLOCALPATH VARCHAR,
          ZXMPPTHUMBPATH VARCHAR, ZMOVIEDURATION INTEGER, ZTITLE VARCHAR, ZFILESIZE INTEGER);
        CREATE TABLE ZWAGROUPMEMBER (Z_PK INTEGER PRIMARY KEY, ZMEMBERJID VARCHAR, ZCONTACTNAME VARCHAR,
          ZCHATSESSION INTEGER);
        CREATE TABLE ZWAPROFILEPUSHNAME (Z_PK INTEGER PRIMARY KEY, ZJID VARCHAR, ZPUSHNAME VARCHAR);
        INSERT INTO ZWACHATSESSION VALUES (1, '4915550100@s.whatsapp.net', 'Ann', 700000000, 1, 'hi', 0, 0);
    """, ("ZWAMESSAGE", "INSERT INTO ZWAMESSAGE (ZCHATSESSION, ZISFROMME, ZMESSAGEDATE, ZTEXT, ZMESSAGETYPE, "
                        "ZSTANZAID) VALUES (1, 0, {n}, {text}, 0, 'id' || {n})"),
        "DROP TABLE ZWAMESSAGE;", None),
    "whatsapp-calls": (WHATSAPP + "/CallHistory.sqlite", """
        CREATE TABLE ZWAAGGREGATECALLEVENT (Z_PK INTEGER PRIMARY KEY, ZGROUPJID VARCHAR, ZPEERJID VARCHAR,
          ZCALLERJID VARCHAR, ZINCOMING INTEGER, ZMISSED INTEGER, ZVIDEO INTEGER);
        CREATE TABLE ZWACDCALLEVENT (Z_PK INTEGER PRIMARY KEY, ZAGGREGATECALLEVENT INTEGER, ZCALLIDSTRING VARCHAR,
          ZDATE TIMESTAMP, ZDURATION FLOAT);
        INSERT INTO ZWAAGGREGATECALLEVENT VALUES (1, NULL, '4915550100@s.whatsapp.net', NULL, 1, 0, 0);
    """, ("ZWACDCALLEVENT", "INSERT INTO ZWACDCALLEVENT (ZAGGREGATECALLEVENT, ZCALLIDSTRING, ZDATE, ZDURATION) "
                            "VALUES (1, 'call' || {n}, 700000000 + {n}, 30)"),
        "DROP TABLE ZWAAGGREGATECALLEVENT;", None),
}
PLISTS = {
    "installed-apps": "var/mobile/Library/Caches/com.apple.mobile.installation.plist",
    "homescreen": "var/mobile/Library/SpringBoard/IconState.plist",
}
ROWS = 400  # enough pages of 1 KiB that a middle one belongs to the filled table


def write_db(path, layout, fill, rows=ROWS):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    con = sqlite3.connect(path)
    con.execute("PRAGMA page_size = 1024")
    con.executescript(layout)
    table, insert = fill
    con.executescript("BEGIN;" + "".join(insert.format(n=n, text="'" + ("row %d " % n).ljust(160, "x") + "'") + ";"
                                         for n in range(1, rows + 1)) + "COMMIT;")
    con.close()


def damage(path, table):
    """Overwrites the middle one of the table's own leaf pages."""
    con = sqlite3.connect(path)
    try:
        pages = [r[0] for r in con.execute(
            "SELECT pageno FROM dbstat WHERE name = ? AND pagetype = 'leaf' ORDER BY pageno", (table,))]
    except sqlite3.OperationalError:  # an engine without the page statistics: the file's middle page
        pages = [os.path.getsize(path) // 1024 // 2 + 1]
    con.close()
    with open(path, "r+b") as f:
        f.seek((pages[len(pages) // 2] - 1) * 1024)
        f.write(b"\xa5" * 1024)


def make(root, source, fault):
    tree = os.path.join(root, source, fault)
    os.makedirs(tree)
    if source in PLISTS:
        if fault == "garbage":
            path = os.path.join(tree, PLISTS[source])
            os.makedirs(os.path.dirname(path))
            with open(path, "wb") as f:
                f.write(b"bplist00" + bytes(range(256)) * 4)
        return tree
    rel, layout, fill, broken_layout, viewed = SOURCES[source]
    path = os.path.join(tree, rel)
    if source == "wechat-messages":
        # The chat the messages belong to, so that the chat list counts them.
        write_db(os.path.join(tree, WECHAT_DOCS, "session/session.db"), SOURCES["wechat-conversations"][1],
                 ("SessionAbstract", "INSERT INTO SessionAbstract VALUES ('" + PEER + "', 0, {n}, NULL)"), rows=1)
    if fault == "absent":
        os.makedirs(os.path.dirname(path), exist_ok=True)
        return tree
    if fault == "garbage":
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(bytes((i * 37 + 11) % 256 for i in range(8192)))
        return tree
    if os.path.exists(path):
        os.remove(path)
    write_db(path, layout, fill)
    con = sqlite3.connect(path)
    if fault == "layout":
        con.executescript(broken_layout)
    elif fault == "view":
        con.executescript("ALTER TABLE {t} RENAME TO {t}_rows; CREATE VIEW {t} AS SELECT * FROM {t}_rows;".format(t=viewed))
    con.commit()
    con.close()
    if fault == "damaged":
        damage(path, fill[0])
    return tree


def main():
    root = sys.argv[1]
    cases = []
    for source in list(SOURCES) + list(PLISTS):
        faults = ["absent", "garbage"]
        if source in SOURCES:
            faults += ["damaged", "layout"]
            if SOURCES[source][4]:
                faults.append("view")
        for fault in faults:
            cases.append({"source": source, "fault": fault, "tree": make(root, source, fault)})
    json.dump({"cases": cases, "wechat_account": WECHAT_ACCOUNT, "wechat_peer": PEER}, sys.stdout)


main()
