#!/usr/bin/python3
"""PSNR in dB of two pictures of one size, read by Pillow: picture_psnr.py A B"""
import math
import sys

from PIL import Image

a = Image.open(sys.argv[1]).convert("RGB")
b = Image.open(sys.argv[2]).convert("RGB")
if a.size != b.size:
    print("size", a.size, b.size)
    sys.exit(1)
total = 0
for pa, pb in zip(a.getdata(), b.getdata()):
    total += sum((x - y) ** 2 for x, y in zip(pa, pb))
mse = total / (a.size[0] * a.size[1] * 3)
print("inf" if mse == 0 else 10 * math.log10(255 * 255 / mse))
