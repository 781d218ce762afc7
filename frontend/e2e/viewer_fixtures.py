#!/usr/bin/python3
"""Writes an extracted backup tree for the content viewer's browser test:
a calendar with a local and two system events, a reminders store (priorities
0, 1, 5, 9; one open reminder past due, one completed), and an address book
of three contacts, two with pictures made by PIL (a PNG and a JPEG).

Usage: viewer_fixtures.py TREE
"""
import os
import sys

from tree_fixtures import db, picture

K2001 = 978307200


def main(tree):
    db(os.path.join(tree, "var/mobile/Library/Calendar/Calendar.sqlitedb"), """
CREATE TABLE Store(ROWID INTEGER PRIMARY KEY, name TEXT, type INTEGER);
CREATE TABLE Calendar(ROWID INTEGER PRIMARY KEY, title TEXT, store_id INTEGER);
CREATE TABLE CalendarItem(ROWID INTEGER PRIMARY KEY, summary TEXT, description TEXT, start_date REAL,
  end_date REAL, all_day INTEGER, calendar_id INTEGER, entity_type INTEGER);
INSERT INTO Store VALUES (1, 'Default', 0), (2, 'CalDAV', 2);
INSERT INTO Calendar VALUES (1, 'Home', 1), (2, 'Holidays', 2);
INSERT INTO CalendarItem VALUES (1, 'Dentist', 'Bring the card, please; ok', 757382400, 757386000, 0, 1, 2);
INSERT INTO CalendarItem VALUES (2, 'New Year', 'Public holiday', 757296000, 757382400, 1, 2, 2);
INSERT INTO CalendarItem VALUES (3, 'Team lunch', '', 757468800, 757472400, 0, 2, 2);
""")
    db(os.path.join(tree, "Apps/group.com.apple.reminders/Container_v1/Stores/Data-local.sqlite"), """
CREATE TABLE ZREMCDBASELIST(Z_PK INTEGER PRIMARY KEY, ZNAME TEXT, ZMARKEDFORDELETION INTEGER);
CREATE TABLE ZREMCDREMINDER(Z_PK INTEGER PRIMARY KEY, ZTITLE TEXT, ZNOTES TEXT, ZCOMPLETED INTEGER,
  ZFLAGGED INTEGER, ZPRIORITY INTEGER, ZDUEDATE REAL, ZCREATIONDATE REAL, ZCOMPLETIONDATE REAL,
  ZLIST INTEGER, ZMARKEDFORDELETION INTEGER);
INSERT INTO ZREMCDBASELIST VALUES (1, 'Groceries', 0), (2, 'Work', 0);
INSERT INTO ZREMCDREMINDER VALUES (1, 'Buy milk', 'two bottles', 0, 1, 1, 100000000, 90000000, NULL, 1, 0);
INSERT INTO ZREMCDREMINDER VALUES (2, 'File taxes', NULL, 1, 0, 5, 100000000, 90000000, 100000500, 2, 0);
INSERT INTO ZREMCDREMINDER VALUES (3, 'Plan trip', NULL, 0, 0, 9, 2000000000, 90000000, NULL, 2, 0);
INSERT INTO ZREMCDREMINDER VALUES (4, 'Water plants', NULL, 0, 0, 0, 0, 90000000, NULL, 1, 0);
""")
    book = "var/mobile/Library/AddressBook/"
    db(os.path.join(tree, book + "AddressBook.sqlitedb"), """
CREATE TABLE ABPerson(ROWID INTEGER PRIMARY KEY, First TEXT, Last TEXT, Middle TEXT, Organization TEXT,
  Department TEXT, Note TEXT, Kind INTEGER, JobTitle TEXT, Nickname TEXT, PersonLink INTEGER);
CREATE TABLE ABMultiValue(UID INTEGER PRIMARY KEY, record_id INTEGER, property INTEGER, identifier INTEGER,
  label INTEGER, value TEXT);
CREATE TABLE ABMultiValueLabel(ROWID INTEGER PRIMARY KEY, value TEXT);
CREATE TABLE ABMultiValueEntry(parent_id INTEGER, key INTEGER, value TEXT);
CREATE TABLE ABMultiValueEntryKey(ROWID INTEGER PRIMARY KEY, value TEXT);
INSERT INTO ABMultiValueLabel VALUES (1, '_$!<Mobile>!$_'), (2, '_$!<Home>!$_');
INSERT INTO ABMultiValueEntryKey VALUES (1, 'Street'), (2, 'City');
INSERT INTO ABPerson VALUES (1, 'Lei', 'Li', NULL, 'Acme', 'R&D', 'met at the fair', 0, 'Engineer', 'LL', -1);
INSERT INTO ABPerson VALUES (2, 'Anna', NULL, NULL, NULL, NULL, NULL, 0, NULL, NULL, -1);
INSERT INTO ABPerson VALUES (3, NULL, NULL, NULL, NULL, NULL, NULL, 0, NULL, NULL, -1);
INSERT INTO ABMultiValue VALUES (10, 1, 3, 0, 1, '+86 10 1234');
INSERT INTO ABMultiValue VALUES (11, 1, 4, 0, 2, 'li@example.test');
INSERT INTO ABMultiValue VALUES (12, 2, 3, 0, NULL, '555 0100');
INSERT INTO ABMultiValue VALUES (13, 3, 3, 0, 1, '555 0199');
""")
    db(os.path.join(tree, book + "AddressBookImages.sqlitedb"),
       "CREATE TABLE ABFullSizeImage(record_id INTEGER, data BLOB);",
       [("INSERT INTO ABFullSizeImage VALUES (?, ?)", (1, picture("PNG", (48, 48), (200, 40, 40)))),
        ("INSERT INTO ABFullSizeImage VALUES (?, ?)", (2, picture("JPEG", (48, 48), (40, 90, 200))))])


if __name__ == "__main__":
    main(sys.argv[1])
