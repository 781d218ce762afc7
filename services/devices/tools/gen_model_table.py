#!/usr/bin/env python3
"""Writes model_table_data.cpp: the device model table as one embedded JSON
document (product type -> spec), from the rows below.

  gen_model_table.py > services/devices/model_table_data.cpp
"""
import json
import sys

# (product types, name, chip, ram, ramHigh, width, height, (size, type, ppi, refresh))
IPADS = [
    (["iPad5,1", "iPad5,2"], "iPad mini 4", "A8", 2, 0, 1536, 2048, (7.9, "LCD", 326, 60)),
    (["iPad6,3", "iPad6,4"], "iPad Pro 9.7-inch", "A9X", 2, 0, 1536, 2048, (9.7, "LCD", 264, 60)),
    (["iPad6,7", "iPad6,8"], "iPad Pro 12.9-inch (1st generation)", "A9X", 4, 0, 2048, 2732, (12.9, "LCD", 264, 60)),
    (["iPad6,11", "iPad6,12"], "iPad (5th generation)", "A9", 2, 0, 1536, 2048, (9.7, "LCD", 264, 60)),
    (["iPad7,1", "iPad7,2"], "iPad Pro 12.9-inch (2nd generation)", "A10X Fusion", 4, 0, 2048, 2732, (12.9, "LCD", 264, 120)),
    (["iPad7,3", "iPad7,4"], "iPad Pro 10.5-inch", "A10X Fusion", 4, 0, 1668, 2224, (10.5, "LCD", 264, 120)),
    (["iPad7,5", "iPad7,6"], "iPad (6th generation)", "A10 Fusion", 2, 0, 1536, 2048, (9.7, "LCD", 264, 60)),
    (["iPad7,11", "iPad7,12"], "iPad (7th generation)", "A10 Fusion", 3, 0, 1620, 2160, (10.2, "LCD", 264, 60)),
    (["iPad8,1", "iPad8,2", "iPad8,3", "iPad8,4"], "iPad Pro 11-inch (1st generation)", "A12X Bionic", 4, 6, 1668, 2388, (11, "LCD", 264, 120)),
    (["iPad8,5", "iPad8,6", "iPad8,7", "iPad8,8"], "iPad Pro 12.9-inch (3rd generation)", "A12X Bionic", 4, 6, 2048, 2732, (12.9, "LCD", 264, 120)),
    (["iPad8,9", "iPad8,10"], "iPad Pro 11-inch (2nd generation)", "A12Z Bionic", 6, 0, 1668, 2388, (11, "LCD", 264, 120)),
    (["iPad8,11", "iPad8,12"], "iPad Pro 12.9-inch (4th generation)", "A12Z Bionic", 6, 0, 2048, 2732, (12.9, "LCD", 264, 120)),
    (["iPad11,1", "iPad11,2"], "iPad mini (5th generation)", "A12 Bionic", 3, 0, 1536, 2048, (7.9, "LCD", 326, 60)),
    (["iPad11,3", "iPad11,4"], "iPad Air (3rd generation)", "A12 Bionic", 3, 0, 1668, 2224, (10.5, "LCD", 264, 60)),
    (["iPad11,6", "iPad11,7"], "iPad (8th generation)", "A12 Bionic", 3, 0, 1620, 2160, (10.2, "LCD", 264, 60)),
    (["iPad12,1", "iPad12,2"], "iPad (9th generation)", "A13 Bionic", 3, 0, 1620, 2160, (10.2, "LCD", 264, 60)),
    (["iPad13,1", "iPad13,2"], "iPad Air (4th generation)", "A14 Bionic", 4, 0, 1640, 2360, (10.9, "LCD", 264, 60)),
    (["iPad13,4", "iPad13,5", "iPad13,6", "iPad13,7"], "iPad Pro 11-inch (3rd generation)", "M1", 8, 16, 1668, 2388, (11, "LCD", 264, 120)),
    (["iPad13,8", "iPad13,9", "iPad13,10", "iPad13,11"], "iPad Pro 12.9-inch (5th generation)", "M1", 8, 16, 2048, 2732, (12.9, "Mini-LED", 264, 120)),
    (["iPad13,16", "iPad13,17"], "iPad Air (5th generation)", "M1", 8, 0, 1640, 2360, (10.9, "LCD", 264, 60)),
    (["iPad13,18", "iPad13,19"], "iPad (10th generation)", "A14 Bionic", 4, 0, 1640, 2360, (10.9, "LCD", 264, 60)),
    (["iPad14,1", "iPad14,2"], "iPad mini (6th generation)", "A15 Bionic", 4, 0, 1488, 2266, (8.3, "LCD", 326, 60)),
    (["iPad14,3", "iPad14,4"], "iPad Pro 11-inch (4th generation)", "M2", 8, 16, 1668, 2388, (11, "LCD", 264, 120)),
    (["iPad14,5", "iPad14,6"], "iPad Pro 12.9-inch (6th generation)", "M2", 8, 16, 2048, 2732, (12.9, "Mini-LED", 264, 120)),
    (["iPad14,8", "iPad14,9"], "iPad Air 11-inch (M2)", "M2", 8, 0, 1640, 2360, (11, "LCD", 264, 60)),
    (["iPad14,10", "iPad14,11"], "iPad Air 13-inch (M2)", "M2", 8, 0, 2048, 2732, (13, "LCD", 264, 60)),
    (["iPad15,3", "iPad15,4"], "iPad Air 11-inch (M3)", "M3", 8, 0, 1640, 2360, (11, "LCD", 264, 60)),
    (["iPad15,5", "iPad15,6"], "iPad Air 13-inch (M3)", "M3", 8, 0, 2048, 2732, (13, "LCD", 264, 60)),
    (["iPad15,7", "iPad15,8"], "iPad (A16)", "A16", 6, 0, 1640, 2360, (11, "LCD", 264, 60)),
    (["iPad16,1", "iPad16,2"], "iPad mini (A17 Pro)", "A17 Pro", 8, 0, 1488, 2266, (8.3, "LCD", 326, 60)),
    (["iPad16,3", "iPad16,4"], "iPad Pro 11-inch (M4)", "M4", 8, 16, 1668, 2420, (11, "OLED", 264, 120)),
    (["iPad16,5", "iPad16,6"], "iPad Pro 13-inch (M4)", "M4", 8, 16, 2064, 2752, (13, "OLED", 264, 120)),
    (["iPad17,1", "iPad17,2"], "iPad Pro 11-inch (M5)", "M5", 12, 16, 1668, 2420, (11, "OLED", 264, 120)),
    (["iPad17,3", "iPad17,4"], "iPad Pro 13-inch (M5)", "M5", 12, 16, 2064, 2752, (13, "OLED", 264, 120)),
    (["iPad16,8", "iPad16,9"], "iPad Air 11-inch (M4)", "M4", 12, 0, 1640, 2360, (11, "LCD", 264, 60)),
    (["iPad16,10", "iPad16,11"], "iPad Air 13-inch (M4)", "M4", 12, 0, 2048, 2732, (13, "LCD", 264, 60)),
]

IPHONES = [
    (["iPhone3,1", "iPhone3,2", "iPhone3,3"], "iPhone 4", "A4", 0.5, 0, 640, 960, (3.5, "LCD", 326, 60)),
    (["iPhone4,1"], "iPhone 4S", "A5", 0.5, 0, 640, 960, (3.5, "LCD", 326, 60)),
    (["iPhone5,1", "iPhone5,2"], "iPhone 5", "A6", 1, 0, 640, 1136, (4, "LCD", 326, 60)),
    (["iPhone5,3", "iPhone5,4"], "iPhone 5c", "A6", 1, 0, 640, 1136, (4, "LCD", 326, 60)),
    (["iPhone6,1", "iPhone6,2"], "iPhone 5s", "A7", 1, 0, 640, 1136, (4, "LCD", 326, 60)),
    (["iPhone7,1"], "iPhone 6 Plus", "A8", 1, 0, 1080, 1920, (5.5, "LCD", 401, 60)),
    (["iPhone7,2"], "iPhone 6", "A8", 1, 0, 750, 1334, (4.7, "LCD", 326, 60)),
    (["iPhone8,1"], "iPhone 6s", "A9", 2, 0, 750, 1334, (4.7, "LCD", 326, 60)),
    (["iPhone8,2"], "iPhone 6s Plus", "A9", 2, 0, 1080, 1920, (5.5, "LCD", 401, 60)),
    (["iPhone8,4"], "iPhone SE (1st generation)", "A9", 2, 0, 640, 1136, (4, "LCD", 326, 60)),
    (["iPhone9,1", "iPhone9,3"], "iPhone 7", "A10 Fusion", 2, 0, 750, 1334, (4.7, "LCD", 326, 60)),
    (["iPhone9,2", "iPhone9,4"], "iPhone 7 Plus", "A10 Fusion", 3, 0, 1080, 1920, (5.5, "LCD", 401, 60)),
    (["iPhone10,1", "iPhone10,4"], "iPhone 8", "A11 Bionic", 2, 0, 750, 1334, (4.7, "LCD", 326, 60)),
    (["iPhone10,2", "iPhone10,5"], "iPhone 8 Plus", "A11 Bionic", 3, 0, 1080, 1920, (5.5, "LCD", 401, 60)),
    (["iPhone10,3", "iPhone10,6"], "iPhone X", "A11 Bionic", 3, 0, 1125, 2436, (5.8, "OLED", 458, 60)),
    (["iPhone11,2"], "iPhone XS", "A12 Bionic", 4, 0, 1125, 2436, (5.8, "OLED", 458, 60)),
    (["iPhone11,4", "iPhone11,6"], "iPhone XS Max", "A12 Bionic", 4, 0, 1242, 2688, (6.5, "OLED", 458, 60)),
    (["iPhone11,8"], "iPhone XR", "A12 Bionic", 3, 0, 828, 1792, (6.1, "LCD", 326, 60)),
    (["iPhone12,1"], "iPhone 11", "A13 Bionic", 4, 0, 828, 1792, (6.1, "LCD", 326, 60)),
    (["iPhone12,3"], "iPhone 11 Pro", "A13 Bionic", 4, 0, 1125, 2436, (5.8, "OLED", 458, 60)),
    (["iPhone12,5"], "iPhone 11 Pro Max", "A13 Bionic", 4, 0, 1242, 2688, (6.5, "OLED", 458, 60)),
    (["iPhone12,8"], "iPhone SE (2nd generation)", "A13 Bionic", 3, 0, 750, 1334, (4.7, "LCD", 326, 60)),
    (["iPhone13,1"], "iPhone 12 mini", "A14 Bionic", 4, 0, 1080, 2340, (5.4, "OLED", 476, 60)),
    (["iPhone13,2"], "iPhone 12", "A14 Bionic", 4, 0, 1170, 2532, (6.1, "OLED", 460, 60)),
    (["iPhone13,3"], "iPhone 12 Pro", "A14 Bionic", 6, 0, 1170, 2532, (6.1, "OLED", 460, 60)),
    (["iPhone13,4"], "iPhone 12 Pro Max", "A14 Bionic", 6, 0, 1284, 2778, (6.7, "OLED", 458, 60)),
    (["iPhone14,2"], "iPhone 13 Pro", "A15 Bionic", 6, 0, 1170, 2532, (6.1, "OLED", 460, 120)),
    (["iPhone14,3"], "iPhone 13 Pro Max", "A15 Bionic", 6, 0, 1284, 2778, (6.7, "OLED", 458, 120)),
    (["iPhone14,4"], "iPhone 13 mini", "A15 Bionic", 4, 0, 1080, 2340, (5.4, "OLED", 476, 60)),
    (["iPhone14,5"], "iPhone 13", "A15 Bionic", 4, 0, 1170, 2532, (6.1, "OLED", 460, 60)),
    (["iPhone14,6"], "iPhone SE (3rd generation)", "A15 Bionic", 4, 0, 750, 1334, (4.7, "LCD", 326, 60)),
    (["iPhone14,7"], "iPhone 14", "A15 Bionic", 6, 0, 1170, 2532, (6.1, "OLED", 460, 60)),
    (["iPhone14,8"], "iPhone 14 Plus", "A15 Bionic", 6, 0, 1284, 2778, (6.7, "OLED", 458, 60)),
    (["iPhone15,2"], "iPhone 14 Pro", "A16 Bionic", 6, 0, 1179, 2556, (6.1, "OLED", 460, 120)),
    (["iPhone15,3"], "iPhone 14 Pro Max", "A16 Bionic", 6, 0, 1290, 2796, (6.7, "OLED", 460, 120)),
    (["iPhone15,4"], "iPhone 15", "A16 Bionic", 6, 0, 1179, 2556, (6.1, "OLED", 460, 60)),
    (["iPhone15,5"], "iPhone 15 Plus", "A16 Bionic", 6, 0, 1290, 2796, (6.7, "OLED", 460, 60)),
    (["iPhone16,1"], "iPhone 15 Pro", "A17 Pro", 8, 0, 1179, 2556, (6.1, "OLED", 460, 120)),
    (["iPhone16,2"], "iPhone 15 Pro Max", "A17 Pro", 8, 0, 1290, 2796, (6.7, "OLED", 460, 120)),
    (["iPhone17,1"], "iPhone 16 Pro", "A18 Pro", 8, 0, 1206, 2622, (6.3, "OLED", 460, 120)),
    (["iPhone17,2"], "iPhone 16 Pro Max", "A18 Pro", 8, 0, 1320, 2868, (6.9, "OLED", 460, 120)),
    (["iPhone17,3"], "iPhone 16", "A18", 8, 0, 1179, 2556, (6.1, "OLED", 460, 60)),
    (["iPhone17,4"], "iPhone 16 Plus", "A18", 8, 0, 1290, 2796, (6.7, "OLED", 460, 60)),
    (["iPhone17,5"], "iPhone 16e", "A18", 8, 0, 1170, 2532, (6.1, "OLED", 460, 60)),
    (["iPhone18,1"], "iPhone 17 Pro", "A19 Pro", 12, 0, 1206, 2622, (6.3, "OLED", 460, 120)),
    (["iPhone18,2"], "iPhone 17 Pro Max", "A19 Pro", 12, 0, 1320, 2868, (6.9, "OLED", 460, 120)),
    (["iPhone18,3"], "iPhone 17", "A19", 8, 0, 1206, 2622, (6.3, "OLED", 460, 120)),
    (["iPhone18,4"], "iPhone Air", "A19 Pro", 12, 0, 1260, 2736, (6.5, "OLED", 460, 120)),
    (["iPhone18,5"], "iPhone 17e", "A19", 8, 0, 1170, 2532, (6.1, "OLED", 460, 60)),
    (["iPhone19,2"], "iPhone 18 Pro", "A20 Pro", 12, 0, 1206, 2622, (6.3, "OLED", 460, 120)),
    (["iPhone19,3", "iPhone19,7"], "iPhone 18 Pro Max", "A20 Pro", 12, 0, 1320, 2868, (6.9, "OLED", 460, 120)),
    (["iPhone19,4"], "iPhone Duo", "A20 Pro", 12, 0, 1878, 2670, (7.6, "OLED", 430, 120)),
]
OUTER = {"iPhone19,4": {"size": 5.4, "type": "OLED", "ppi": 460, "refresh": 120, "width": 1398, "height": 2034}}

# The document's order.
ORDER = """iPad5,1 iPad5,2 iPad6,3 iPad6,4 iPad6,7 iPad6,8 iPad6,11 iPad6,12 iPad7,1 iPad7,2 iPad7,3 iPad7,4
iPad7,5 iPad7,6 iPad7,11 iPad7,12 iPad8,1 iPad8,2 iPad8,3 iPad8,4 iPad8,5 iPad8,6 iPad8,7 iPad8,8 iPad8,9
iPad8,10 iPad8,11 iPad8,12 iPad11,1 iPad11,2 iPad11,3 iPad11,4 iPad11,6 iPad11,7 iPad12,1 iPad12,2 iPad13,1
iPad13,2 iPad13,4 iPad13,5 iPad13,6 iPad13,7 iPad13,8 iPad13,9 iPad13,10 iPad13,11 iPad13,16 iPad13,17
iPad13,18 iPad13,19 iPad14,1 iPad14,2 iPad14,3 iPad14,4 iPad14,5 iPad14,6 iPad14,8 iPad14,9 iPad14,10
iPad14,11 iPad15,3 iPad15,4 iPad15,5 iPad15,6 iPad15,7 iPad15,8 iPad16,1 iPad16,2 iPad16,3 iPad16,4
iPad16,5 iPad16,6 iPad17,1 iPad17,2 iPad17,3 iPad17,4 iPad16,8 iPad16,9 iPad16,10 iPad16,11 iPhone3,1
iPhone3,2 iPhone3,3 iPhone4,1 iPhone5,1 iPhone5,2 iPhone5,3 iPhone5,4 iPhone6,1 iPhone6,2 iPhone7,1
iPhone7,2 iPhone8,1 iPhone8,2 iPhone8,4 iPhone9,1 iPhone9,2 iPhone9,3 iPhone9,4 iPhone10,1 iPhone10,2
iPhone10,3 iPhone10,4 iPhone10,5 iPhone10,6 iPhone11,2 iPhone11,4 iPhone11,6 iPhone11,8 iPhone12,1
iPhone12,3 iPhone12,5 iPhone12,8 iPhone13,1 iPhone13,2 iPhone13,3 iPhone13,4 iPhone14,2 iPhone14,3
iPhone14,4 iPhone14,5 iPhone14,6 iPhone14,7 iPhone14,8 iPhone15,2 iPhone15,3 iPhone15,4 iPhone15,5
iPhone16,1 iPhone16,2 iPhone17,1 iPhone17,2 iPhone17,3 iPhone17,4 iPhone17,5 iPhone18,1 iPhone18,2
iPhone18,3 iPhone18,4 iPhone18,5 iPhone19,2 iPhone19,3 iPhone19,4 iPhone19,7""".split()


def num(v):
    return int(v) if float(v).is_integer() else v


def rows():
    out = {}
    for types, name, chip, ram, high, w, h, (size, kind, ppi, refresh) in IPADS + IPHONES:
        for t in types:
            assert t not in out, t
            spec = {"name": name, "chip": chip, "ram": num(ram)}
            if high:
                spec["ramHigh"] = high
            spec.update({"width": w, "height": h,
                         "screen": {"size": num(size), "type": kind, "ppi": ppi, "refresh": refresh}})
            if t in OUTER:
                spec["outerScreen"] = OUTER[t]
            out[t] = spec
    return out


def main():
    table = rows()
    assert sorted(table) == sorted(ORDER), set(table) ^ set(ORDER)
    assert len(ORDER) == 144 and len(set(ORDER)) == 144
    assert sum(t.startswith("iPad") for t in ORDER) == 80
    assert sum("ramHigh" in s for s in table.values()) == 28
    names = {s["name"] for s in table.values()}
    doc = json.dumps({t: table[t] for t in ORDER}, separators=(",", ":"), ensure_ascii=False)
    sys.stdout.write("// Generated by services/devices/tools/gen_model_table.py. Do not edit.\n")
    sys.stdout.write("// %d product types, %d marketing names.\n" % (len(table), len(names)))
    sys.stdout.write('#include "services/devices/model_table.h"\n\n')
    sys.stdout.write("namespace tobrin::services::devices {\n\n")
    sys.stdout.write("const std::string_view kDeviceModelTableJson = R\"json(")
    for i in range(0, len(doc), 100):
        sys.stdout.write(doc[i:i + 100])
    sys.stdout.write(')json";\n\n}  // namespace tobrin::services::devices\n')
    print("names:", len(names), file=sys.stderr)


if __name__ == "__main__":
    main()
