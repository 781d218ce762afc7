#!/usr/bin/env python3
"""Power-log archives laid out as a device keeps them (the tables and columns
of its databases, Unix times, a battery sample every five minutes, archives
named by the device's clock when they were closed), written with sqlite3 for
tests. Test code only.

  python3 device_archives.py FOLDER update|travel|reinstall

update:    a device moves from one system version to the next at 13:05 of
           2024-05-01 (Tokyo); the new system's first archive closes on the
           next morning and holds the afternoon, with a charge at 17:00-18:30.
travel:    2024-05-01 spent in Berlin; on the 2nd at 06:00 UTC the device
           records Tokyo's zone.
reinstall: an app removed at 14:20 of 2024-05-01 (Tokyo) and installed again
           at 14:35; the later archive shows a stand-in where the earlier
           named the removed instance.
"""
import math
import sqlite3
import sys
from datetime import datetime, timezone
from pathlib import Path

HOUR = 3600
STEP = 300
TOKYO = (32400, "Asia/Tokyo", "JP", "ja_JP", 0)
BERLIN = (7200, "Europe/Berlin", "DE", "de_DE", 1)
MAY1_TOKYO = 1714489200  # 2024-05-01 00:00 at UTC+9
MAY1_BERLIN = 1714514400  # 2024-05-01 00:00 at UTC+2
RUN_TIME = "PLAppTimeService_Aggregate_AppRunTime"

TABLES = {
    "PLBatteryAgent_EventBackward_Battery":
        "ID integer primary key, timestamp real, Level real, RawLevel real, Voltage real, InstantAmperage real,"
        " Amperage real, Temperature real, IsCharging integer, ExternalConnected integer, FullyCharged integer,"
        " CycleCount integer",
    "PLBatteryAgent_EventBackward_BatteryUI": "ID integer primary key, timestamp real, Level real",
    "PLLocaleAgent_EventForward_TimeZone":
        "ID integer primary key, timestamp real, SecondsFromGMT integer, TimeZoneName text, CountryCode text,"
        " LocaleId text, TimeZoneIsInDST integer, Trigger text",
    "PLConfigAgent_EventNone_Config":
        "ID integer primary key, timestamp real, Build text, Device text, DeviceDiskSize integer, Baseband text",
    "PLApplicationAgent_EventNone_AllApps":
        "ID integer primary key, timestamp real, AppBundleId text, AppName text, AppExecutable text, AppType integer",
    RUN_TIME:
        "ID integer primary key, timestamp real, timeInterval real, BundleID text, ScreenOnTime real,"
        " BackgroundTime real, ScreenOnPluggedInTime real, BackgroundPluggedInTime real",
}


def clock(t, offset, layout):
    return datetime.fromtimestamp(t + offset, timezone.utc).strftime(layout)


class Archive:
    """One archive, closed at `end` on the device's clock at `offset`."""

    def __init__(self, folder, end, offset, tag):
        self.name = f"powerlog_{clock(end, offset, '%Y-%m-%d')}_{clock(end, offset, '%H-%M')}_{tag}.PLSQL"
        self.db = sqlite3.connect(Path(folder) / self.name)
        for table, columns in TABLES.items():
            self.db.execute(f'create table "{table}" ({columns})')

    def insert(self, table, *values):
        self.db.execute(f'insert into "{table}" values ({",".join("?" * len(values))})', values)

    def battery(self, start, end, first_id=1, charging=(0, 0)):
        """Samples from start to end; a sample's values depend on its time only,
        so archives that overlap hold the same rows."""
        for k, t in enumerate(range(start, end, STEP)):
            on = charging[0] <= t < charging[1]
            level = round(55 + 35 * math.sin(t / 13000), 1)
            amps = 2100 if on else -300 - (t // STEP) % 5 * 20
            self.insert("PLBatteryAgent_EventBackward_Battery", first_id + k, float(t), level, level * 100,
                        3600 + level * 6, amps, amps, 36.0 if on else 28.5, int(on), int(on), 0, 412)
            self.insert("PLBatteryAgent_EventBackward_BatteryUI", first_id + k, float(t), round(level))

    def zone(self, row_id, t, zone):
        self.insert("PLLocaleAgent_EventForward_TimeZone", row_id, float(t), *zone, None)

    def config(self, t, build, baseband):
        self.insert("PLConfigAgent_EventNone_Config", 1, float(t), build, "iPhone13,2", 128, baseband)

    def app(self, t, bundle, name):
        self.insert("PLApplicationAgent_EventNone_AllApps", 1, float(t), bundle, name, name, 3)

    def run_time(self, row_id, t, bundle, screen_on, background, plugged=0.0):
        self.insert(RUN_TIME, row_id, float(t), 3600.0, bundle, screen_on, background, plugged, 0.0)

    def close(self):
        self.db.commit()
        self.db.close()
        return self.name


def update(folder, midnight=MAY1_TOKYO, zone=TOKYO, apps=True):
    """The old system's archive, closed by the update, and the new system's first
    one; `apps`: with the run times of an app on both sides."""
    offset = zone[0]
    start, moved = midnight - 40 * HOUR, midnight + 13 * HOUR + 5 * 60
    old = Archive(folder, moved, offset, "1C2D3E4F")
    old.battery(start, moved)
    old.zone(1, start, zone)
    old.zone(2, midnight + 6 * HOUR + 30 * 60, zone)
    old.config(start, "19H12", "4.02.01")
    if apps:
        old.app(start, "com.example.chat", "Chat")
        for h in range(8, 13):
            old.run_time(100 + h, midnight + h * HOUR, "com.example.chat", 900.0, 60.0)
    back, end = midnight + 13 * HOUR + 12 * 60, midnight + 33 * HOUR + 41 * 60
    new = Archive(folder, end, offset, "5A6B7C8D")
    new.battery(back, end, charging=(midnight + 17 * HOUR, midnight + 18 * HOUR + 30 * 60))
    new.zone(1, back, zone)
    new.config(back, "21A329", "5.00.00")
    if apps:
        new.app(back, "com.example.chat", "Chat")
        for h in range(14, 22):
            new.run_time(h - 13, midnight + h * HOUR, "com.example.chat", 600.0, 120.0, 300.0 if h == 17 else 0.0)
    return [old.close(), new.close()]


def travel(folder):
    start = MAY1_BERLIN - 14 * HOUR
    first = Archive(folder, MAY1_BERLIN + 23 * HOUR + 50 * 60, BERLIN[0], "2B3C4D5E")
    first.battery(start, MAY1_BERLIN + 23 * HOUR + 50 * 60)
    first.zone(1, start, BERLIN)
    later_start, landed, end = MAY1_BERLIN + 12 * HOUR, 1714629600, 1714660200
    later = Archive(folder, end, TOKYO[0], "6F7A8B9C")
    later.battery(later_start, end, first_id=1 + (later_start - start) // STEP)
    later.zone(1, start, BERLIN)
    later.zone(2, landed, TOKYO)
    return [first.close(), later.close()]


def reinstall(folder, midnight=MAY1_TOKYO, zone=TOKYO):
    start = midnight - 24 * HOUR
    names = []
    for end, tag, removed in ((midnight + 14 * HOUR + 10 * 60, "3D4E5F6A", False),
                              (midnight + 32 * HOUR + 30 * 60, "7B8C9DAE", True)):
        a = Archive(folder, end, zone[0], tag)
        a.battery(start, end)
        a.zone(1, start, zone)
        a.app(start, "com.example.game", "Game")
        old = "<unknown>" if removed else "com.example.game"
        for h in range(10, 14):
            a.run_time(100 + h, midnight + h * HOUR, old, 300.0, 20.0)
        # The removed instance's hour: still running when the first archive closed.
        a.run_time(114, midnight + 14 * HOUR, old, 1100.0 if removed else 480.0, 30.0 if removed else 10.0)
        if removed:
            a.run_time(120, midnight + 14 * HOUR, "com.example.game", 1300.0, 40.0)
            a.run_time(121, midnight + 15 * HOUR, "com.example.game", 900.0, 25.0)
        names.append(a.close())
    return names


if __name__ == "__main__":
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    print("\n".join({"update": update, "travel": travel, "reinstall": reinstall}[sys.argv[2]](out)))
