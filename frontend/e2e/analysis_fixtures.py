#!/usr/bin/env python3
"""Writes the simulator scenario of the data-analysis e2e: a USB device whose
crash-report mover brings two power-log archives (one of them gzip) into the
share, made here with sqlite3: a day of battery rows on 2024-05-01 in UTC+8
with a charging span and low-power mode, app run times, energy, traffic and
process rows of two user apps and system processes, wakes, screen locks and
pushes, display, audio and camera rows, wireless and location rows, a
short day before it, and the day of a system update before that (the old
system's archive ends at 13:05, the new one's holds the afternoon and a charge)."""
import base64
import gzip
import sqlite3
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "services" / "powerlog" / "testing"))
import device_archives  # noqa: E402

UDID = "00008110-000A1C2E3F40801E"
OFFSET = 8 * 3600
MAY1 = 1714492800  # 2024-05-01 00:00 at UTC+8
APPS = [("com.example.chat", "Chat", "Chat"), ("com.example.maps", "Maps", "Maps")]


def database(start, hours, charge_from, charge_to):
    with tempfile.TemporaryDirectory() as d:
        path = Path(d) / "a.sqlite"
        c = sqlite3.connect(path)
        c.execute("create table PLBatteryAgent_EventBackward_Battery (ID integer primary key, timestamp real,"
                  " Level real, Voltage real, InstantAmperage real, Temperature real, IsCharging integer,"
                  " ExternalConnected integer)")
        c.execute("create table PLBatteryAgent_EventBackward_BatteryUI (ID integer primary key, timestamp real,"
                  " Level real, IsCharging integer)")
        c.execute("create table PLBatteryAgent_EventForward_LowPowerMode (ID integer primary key, timestamp real,"
                  " Value integer)")
        c.execute("create table PLLocaleAgent_EventForward_TimeZone (ID integer primary key, timestamp real,"
                  " SecondsFromGMT integer, TimeZoneName text)")
        c.execute("insert into PLLocaleAgent_EventForward_TimeZone values (1, ?, ?, 'Asia/Shanghai')", (start + 5, OFFSET))
        level = 96.0
        for i in range(hours * 12):
            t = start + i * 300
            charging = charge_from <= i / 12 < charge_to
            level = min(100.0, level + 1.5) if charging else max(5.0, level - 0.35)
            amps = 1480 if charging else -310 - (i % 7) * 10
            temp = 36.4 if charging else 27 + (i % 24) / 4
            c.execute("insert into PLBatteryAgent_EventBackward_Battery values (?,?,?,?,?,?,?,?)",
                      (i + 1, t, level, 3700 + level * 5, amps, temp, int(charging), int(charging)))
            c.execute("insert into PLBatteryAgent_EventBackward_BatteryUI values (?,?,?,?)",
                      (i + 1, t, round(level), int(charging)))
        c.execute("insert into PLBatteryAgent_EventForward_LowPowerMode values (1, ?, 1)", (start + 6 * 3600,))
        c.execute("insert into PLBatteryAgent_EventForward_LowPowerMode values (2, ?, 0)", (start + 9 * 3600,))
        if hours == 24:
            app_rows(c, start)
            sleep_and_push_rows(c, start)
            display_rows(c, start)
            wireless_rows(c, start)
            location_rows(c, start)
        c.commit()
        c.close()
        return path.read_bytes()


def app_rows(c, start):
    """Rows of the app, energy and process tables: Chat leads by foreground
    time, energy and CPU, Maps by background time, nsurlsessiond by traffic."""
    c.execute("create table PLApplicationAgent_EventNone_AllApps (ID integer primary key, timestamp real,"
              " AppBundleId text, AppName text, AppExecutable text, AppType integer)")
    for i, (bid, name, exe) in enumerate(APPS):
        c.execute("insert into PLApplicationAgent_EventNone_AllApps values (?,?,?,?,?,3)", (i + 1, start, bid, name, exe))
    c.execute("create table PLApplicationAgent_EventForward_Application (ID integer primary key, timestamp real,"
              " Identifier text, State integer)")
    c.execute("create table PLAppTimeService_Aggregate_AppRunTime (ID integer primary key, timestamp real,"
              " timeInterval real, BundleID text, ScreenOnTime real, BackgroundTime real,"
              " ScreenOnPluggedInTime real, BackgroundPluggedInTime real)")
    c.execute("create table PLProcessNetworkAgent_EventInterval_UsageDiff (ID integer primary key, timestamp real,"
              " timestampEnd real, BundleName text, ProcessName text, WifiIn real, WifiOut real, CellIn real, CellOut real)")
    c.execute("create table PLAccountingOperator_EventNone_Nodes (ID integer primary key, Name text)")
    c.execute("create table PLAccountingOperator_Aggregate_RootNodeEnergy (ID integer primary key, timestamp real,"
              " timeInterval real, NodeID integer, RootNodeID integer, Energy real)")
    c.execute("create table PLCoalitionAgent_EventInterval_CoalitionInterval (ID integer primary key, timestamp real,"
              " timestampEnd real, BundleID text, LaunchdName text, cpu_time real, bytesread real, byteswritten real)")
    c.execute("create table PLCoalitionAgent_EventPoint_CoalitionMemory (ID integer primary key, timestamp real,"
              " BundleID text, LaunchdName text, memory_anonmem_size real, memory_compressed_size real)")
    for n, name in ((1, "CPU"), (10001, "com.example.chat"), (10002, "com.example.maps"), (10003, "locationd")):
        c.execute("insert into PLAccountingOperator_EventNone_Nodes values (?,?)", (n, name))
    row = 0
    for h in range(8, 20):
        t = start + h * 3600
        row += 1
        c.execute("insert into PLApplicationAgent_EventForward_Application values (?,?,?,?)", (row, t, "com.example.chat", 8))
        c.execute("insert into PLAppTimeService_Aggregate_AppRunTime values (?,?,3600,'com.example.chat',1200,60,0,0)", (2 * row, t))
        c.execute("insert into PLAppTimeService_Aggregate_AppRunTime values (?,?,3600,'com.example.maps',120,900,0,0)", (2 * row + 1, t))
        c.execute("insert into PLProcessNetworkAgent_EventInterval_UsageDiff values (?,?,?,'com.example.chat',NULL,"
                  "400000,100000,50000,0)", (2 * row, t, t + 3600))
        c.execute("insert into PLProcessNetworkAgent_EventInterval_UsageDiff values (?,?,?,NULL,'nsurlsessiond',"
                  "3000000,10000,0,0)", (2 * row + 1, t, t + 3600))
        for k, (node, energy) in enumerate(((10001, 50.0), (10002, 20.0), (10003, 500.0), (1, 900.0))):
            c.execute("insert into PLAccountingOperator_Aggregate_RootNodeEnergy values (?,?,3600,?,1,?)",
                      (4 * row + k, t, node, energy))
        c.execute("insert into PLCoalitionAgent_EventInterval_CoalitionInterval values (?,?,?,'com.example.chat',NULL,"
                  "30,1000000,4000000)", (2 * row, t, t + 3600))
        c.execute("insert into PLCoalitionAgent_EventInterval_CoalitionInterval values (?,?,?,NULL,'com.apple.mediaserverd',"
                  "12,8000000,100000)", (2 * row + 1, t, t + 3600))
        c.execute("insert into PLCoalitionAgent_EventPoint_CoalitionMemory values (?,?,'com.example.maps',NULL,?,0)",
                  (2 * row, t, 300000000 + h))
        c.execute("insert into PLCoalitionAgent_EventPoint_CoalitionMemory values (?,?,'com.example.chat',NULL,?,1000)",
                  (2 * row + 1, t, 150000000))


def sleep_and_push_rows(c, start):
    """Wakes for Wi-Fi (four) and the clock (two), unlocks at every full hour
    from 8 to 19, pushes for Chat and a system topic, notifications of Chat."""
    c.execute("create table PLSleepWakeAgent_EventForward_PowerState (ID integer primary key, timestamp real, Event integer)")
    c.execute("create table PLSleepWakeAgent_EventForward_PowerState_Array_Reason (ID integer primary key, timestamp real,"
              " FK_ID integer, value text)")
    for i, reason in enumerate(["wifibt", "rtc", "wifibt", "wifibt", "rtc", "wifibt"]):
        t = start + (i + 1) * 3600 + 120
        c.execute("insert into PLSleepWakeAgent_EventForward_PowerState values (?,?,0)", (2 * i + 1, t))
        c.execute("insert into PLSleepWakeAgent_EventForward_PowerState values (?,?,1)", (2 * i + 2, t + 600))
        c.execute("insert into PLSleepWakeAgent_EventForward_PowerState_Array_Reason values (?,?,?,?)", (i + 1, t, 2 * i + 1, reason))
    c.execute("create table PLSpringBoardAgent_EventForward_SBLock (ID integer primary key, timestamp real, Locked integer)")
    for h in range(8, 20):
        c.execute("insert into PLSpringBoardAgent_EventForward_SBLock values (?,?,0)", (2 * h, start + h * 3600))
        c.execute("insert into PLSpringBoardAgent_EventForward_SBLock values (?,?,1)", (2 * h + 1, start + h * 3600 + 1800))
    c.execute("create table PLPushAgent_EventPoint_ReceivedPush (ID integer primary key, timestamp real, BundleID text,"
              " Priority integer, DidWake integer, Count integer)")
    c.execute("create table PLSpringBoardAgent_Aggregate_SBNotifications_Aggregate (ID integer primary key, timestamp real,"
              " timeInterval real, NotificationBundleID text, NotificationType integer, Count integer)")
    c.execute("create table PLPushAgent_Aggregate_SentPushes (ID integer primary key, timestamp real, timeInterval real,"
              " Topic text, Count integer)")
    c.execute("create table PLPushAgent_Aggregate_APSDConnected (ID integer primary key, timestamp real, timeInterval real,"
              " Count integer)")
    for h in range(9, 18):
        t = start + h * 3600
        c.execute("insert into PLPushAgent_EventPoint_ReceivedPush values (?,?,'com.example.chat',10,1,2)", (2 * h, t + 60))
        c.execute("insert into PLPushAgent_EventPoint_ReceivedPush values (?,?,'com.apple.icloud.fmfd',5,0,1)", (2 * h + 1, t + 90))
        c.execute("insert into PLSpringBoardAgent_Aggregate_SBNotifications_Aggregate values (?,?,3600,'com.example.chat',3,1)",
                  (h, t))
        c.execute("insert into PLSpringBoardAgent_Aggregate_SBNotifications_Aggregate values (?,?,3600,'com.apple.springboard',1,5)",
                  (100 + h, t))
        c.execute("insert into PLPushAgent_Aggregate_SentPushes values (?,?,3600,'com.apple.madrid',3)", (h, t))
        c.execute("insert into PLPushAgent_Aggregate_APSDConnected values (?,?,3600,1)", (h, t))


def display_rows(c, start):
    """Brightness and light every half hour from 7 to 22, the screen on for
    the first 20 minutes of those hours, the speaker three times and
    headphones once, Chat's camera for ten minutes."""
    c.execute("create table PLDisplayAgent_EventForward_Display (ID integer primary key, timestamp real, Brightness real,"
              " mNits real, lux real)")
    c.execute("create table PLSensorAgent_EventPoint_ALS (ID integer primary key, timestamp real, Lux real)")
    c.execute("create table PLScreenStateAgent_EventBackward_BacklightStateChange (ID integer primary key, timestamp real,"
              " state integer)")
    for i, h in enumerate(range(7, 22)):
        t = start + h * 3600
        c.execute("insert into PLDisplayAgent_EventForward_Display values (?,?,?,?,?)", (2 * i + 1, t, 0.3 + h / 50, 200 + h, 50 * h))
        c.execute("insert into PLDisplayAgent_EventForward_Display values (?,?,?,?,?)", (2 * i + 2, t + 1800, 0.5, 300, 400))
        c.execute("insert into PLSensorAgent_EventPoint_ALS values (?,?,?)", (i + 1, t, 40.0 * h))
        c.execute("insert into PLScreenStateAgent_EventBackward_BacklightStateChange values (?,?,1)", (2 * i + 1, t))
        c.execute("insert into PLScreenStateAgent_EventBackward_BacklightStateChange values (?,?,0)", (2 * i + 2, t + 1200))
    c.execute("create table PLAudioAgent_EventForward_Routing (ID integer primary key, timestamp real, Active integer,"
              " ActiveRoute text)")
    for i, route in enumerate(["Speaker", "Headphones", "Speaker", "Speaker"]):
        c.execute("insert into PLAudioAgent_EventForward_Routing values (?,?,1,?)", (i + 1, start + (10 + i) * 3600, route))
    c.execute("create table PLCameraAgent_EventForward_Camera (ID integer primary key, timestamp real, BundleId text,"
              " CameraType integer, State integer)")
    c.execute("insert into PLCameraAgent_EventForward_Camera values (1,?,'com.example.chat',1,1)", (start + 12 * 3600,))
    c.execute("insert into PLCameraAgent_EventForward_Camera values (2,?,'com.example.chat',1,0)", (start + 12 * 3600 + 600,))


def wireless_rows(c, start):
    """Wi-Fi scan totals growing from 8 to 12, cellular data active from 9:00
    to 9:30, scan requesters (locationd first, the total row), network bit
    maps of Chat (a quarter of the slots), Maps by its executable (half) and a
    system process."""
    c.execute("create table PLWifiAgent_EventBackward_CumulativeUserScanDurations (ID integer primary key, timestamp real,"
              " AutojoinScanDuration real, LocationScanDuration real, PipelineScanDuration real, SetupScanDuration real,"
              " UnknownScanDuration real)")
    for i, h in enumerate(range(8, 13)):
        c.execute("insert into PLWifiAgent_EventBackward_CumulativeUserScanDurations values (?,?,?,?,0,0,0)",
                  (i + 1, start + h * 3600, 100 + 40 * i, 10 + 5 * i))
    c.execute("create table PLBBAgent_EventPoint_TelephonyActivity (ID integer primary key, timestamp real, dataStatus text)")
    c.execute("insert into PLBBAgent_EventPoint_TelephonyActivity values (1, ?, 'active')", (start + 9 * 3600,))
    c.execute("insert into PLBBAgent_EventPoint_TelephonyActivity values (2, ?, 'inactive')", (start + 9 * 3600 + 1800,))
    c.execute("create table PLLocationAgent_EventPoint_WifiLocationScanRequesters (ID integer primary key, timestamp real,"
              " scanRequester text, numRequests integer)")
    for i, (who, n) in enumerate([("locationd", 5), ("weatherd", 3), ("Total", 8)]):
        c.execute("insert into PLLocationAgent_EventPoint_WifiLocationScanRequesters values (?,?,?,?)", (i + 1, start + 11 * 3600, who, n))
    c.execute("create table PLProcessNetworkAgent_EventBackward_NetworkBitmap (ID integer primary key, timestamp real,"
              " BundleName text, ProcessName text, WiFi text, Cellular text)")
    quarter = base64.b64encode(bytes([0xff] * 4 + [0] * 12)).decode()
    half = base64.b64encode(bytes([0xff] * 8 + [0] * 8)).decode()
    for i, (bundle, process, wifi) in enumerate([("com.example.chat", None, quarter), (None, "Maps", half),
                                                 (None, "nsurlsessiond", half)]):
        c.execute("insert into PLProcessNetworkAgent_EventBackward_NetworkBitmap values (?,?,?,?,?,'')",
                  (i + 1, start + 12 * 3600, bundle, process, wifi))


def location_rows(c, start):
    """GPS and Wi-Fi location from 8 to 9, Wi-Fi alone to 10; three location
    requests of Maps and one of the weather service; a GPS power record; still
    until 8, moving to 9, still after."""
    c.execute("create table PLLocationAgent_EventForward_TechStatus (ID integer primary key, timestamp real, gps integer,"
              " wifi integer, cell integer)")
    for i, (h, gps, wifi) in enumerate([(8, 1, 1), (9, 0, 1), (10, 0, 0)]):
        c.execute("insert into PLLocationAgent_EventForward_TechStatus values (?,?,?,?,0)", (i + 1, start + h * 3600, gps, wifi))
    c.execute("create table PLLocationAgent_EventForward_ClientStatus (ID integer primary key, timestamp real, timestampEnd real,"
              " BundleId text, Client text, Type text, LocationDesiredAccuracy real)")
    for i, (bid, client, acc) in enumerate([("com.example.maps", None, 10), ("com.example.maps", None, 10),
                                            ("com.example.maps", None, 100), (None, "com.apple.weather", 3000)]):
        t = start + 10 * 3600 + i * 600
        c.execute("insert into PLLocationAgent_EventForward_ClientStatus values (?,?,?,?,?,'Location',?)", (i + 1, t, t + 60, bid, client, acc))
    c.execute("create table PLLocationAgent_EventBackward_GPSPower (ID integer primary key, timestamp real, measuredInterval real,"
              " SrchTm real, TrkTm real, activeInterval real, averagePower real)")
    c.execute("insert into PLLocationAgent_EventBackward_GPSPower values (1, ?, 3600, 30, 600, 630, 4500)", (start + 9 * 3600,))
    c.execute("create table PLSensorAgent_EventPoint_MotionActivity (ID integer primary key, timestamp real, Stationary integer)")
    for i, (h, still) in enumerate([(0, 1), (8, 0), (9, 1)]):
        c.execute("insert into PLSensorAgent_EventPoint_MotionActivity values (?,?,?)", (i + 1, start + h * 3600, still))


def update_day():
    """The two archives of 2024-04-28, the day the device moved to a new system (no app rows)."""
    with tempfile.TemporaryDirectory() as d:
        names = device_archives.update(d, MAY1 - 3 * 86400, (OFFSET, "Asia/Shanghai", "CN", "zh_CN", 0), apps=False)
        return {name: (Path(d) / name).read_bytes() for name in names}


def main(out):
    out = Path(out)
    out.mkdir(parents=True, exist_ok=True)
    may1 = gzip.compress(database(MAY1, 24, 19, 21))
    apr30 = database(MAY1 - 86400 + 8 * 3600, 6, 2, 3)
    b64 = lambda b: base64.b64encode(b).decode()
    lines = ["devices:", f"  - udid: {UDID}", "    connection: USB", "    device_id: 3", "    values:",
             '      "": {DeviceName: Test iPhone, ProductVersion: "16.5", ProductType: "iPhone15,2"}',
             "    services:",
             "      com.apple.crashreportcopymobile:",
             "        files: {/Retired/old.ips: \"x\"}",
             "        powerlog_archives:",
             f"          /Logs/powerlog_2024-05-01_23-55_6A3F01C2.PLSQL.gz: !!binary \"{b64(may1)}\"",
             f"          /Logs/Sub/powerlog_2024-04-30_14-00_0000AAAA.PLSQL: !!binary \"{b64(apr30)}\"",
             ] + [f"          /Logs/Update/{name}: !!binary \"{b64(data)}\"" for name, data in update_day().items()] + [
             "      com.apple.crashreportmover: {}",
             "      com.apple.mobile.MCInstall:",
             "        profiles: [{PayloadIdentifier: com.example.debug, PayloadDisplayName: System Debug Profile,"
             " PayloadUUID: 6F1C2D3E, PayloadVersion: 1}]",
             "      com.apple.mobile.installation_proxy:",
             "        apps:"]
    lines += [f"          - {{CFBundleIdentifier: {bid}, CFBundleDisplayName: {name}, CFBundleName: {name},"
              f" CFBundleExecutable: {exe}, ApplicationType: User}}" for bid, name, exe in APPS]
    lines += [
             "      com.apple.mobile.diagnostics_relay: {}"]
    (out / "scenario.yaml").write_text("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
