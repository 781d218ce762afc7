"""What the fixture writers of the browser tests share: files and SQLite
databases written with their folders, pictures by PIL, and a simulator
scenario whose one device has the given apps with their icons."""
import base64
import io
import os
import sqlite3

from PIL import Image


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def db(path, script, rows=()):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    con = sqlite3.connect(path)
    con.executescript(script)
    for sql, values in rows:
        con.execute(sql, values)
    con.commit()
    con.close()


def picture(fmt, size, colour):
    buf = io.BytesIO()
    Image.new("RGB", size, colour).save(buf, format=fmt)
    return buf.getvalue()


def scenario(path, apps, broken_icons=()):
    """apps: (bundle id, display name, version or None, application type, RGB of its icon);
    broken_icons: bundle ids whose icon is a PNG cut short, which no browser draws."""
    lines = ["devices:", "  - udid: 00008110-000A1C2E3F40801E", "    connection: USB", "    device_id: 3",
             "    values:", '      "": {DeviceName: Test iPhone, ProductVersion: "16.5", ProductType: "iPhone15,2"}',
             "    services:", "      com.apple.mobile.installation_proxy:", "        apps:"]
    for bid, name, version, kind, _ in apps:
        extra = f', CFBundleShortVersionString: "{version}"' if version else ""
        lines.append(f"          - {{CFBundleIdentifier: {bid}, CFBundleDisplayName: {name}{extra}, ApplicationType: {kind}}}")
    lines += ["      com.apple.springboardservices:", "        icons:"]
    for bid, _, _, _, rgb in apps:
        icon = base64.b64encode(picture("PNG", (40, 40), rgb)).decode()
        lines.append(f"          {bid}: !!binary \"{icon}\"")
    for bid in broken_icons:
        icon = base64.b64encode(picture("PNG", (40, 40), (90, 90, 90))[:40]).decode()
        lines.append(f"          {bid}: !!binary \"{icon}\"")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
