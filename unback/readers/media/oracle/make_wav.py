"""Writes a short mono 16-bit WAV file with Python's wave module: a tone of
the given length in milliseconds. Usage: make_wav.py OUT MILLISECONDS"""
import math
import struct
import sys
import wave

out, ms = sys.argv[1], int(sys.argv[2])
rate = 8000
frames = b"".join(
    struct.pack("<h", int(12000 * math.sin(2 * math.pi * 440 * i / rate))) for i in range(rate * ms // 1000)
)
with wave.open(out, "wb") as w:
    w.setnchannels(1)
    w.setsampwidth(2)
    w.setframerate(rate)
    w.writeframes(frames)
