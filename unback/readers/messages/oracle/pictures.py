# Test pictures and sounds. argv[1] is the command:
#   png OUT W H MODE        a gradient PNG (MODE "RGB" or "RGBA")
#   same A B                exit 0 when both pictures have the same mode, size and pixels
#   wav OUT                 a short 8 kHz mono WAV
import sys
import wave

from PIL import Image

cmd = sys.argv[1]
if cmd == "png":
    out, w, h, mode = sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
    img = Image.new(mode, (w, h))
    px = img.load()
    for y in range(h):
        for x in range(w):
            c = ((x * 255) // max(w - 1, 1), (y * 255) // max(h - 1, 1), ((x + y) * 7) % 256)
            px[x, y] = c + (((x * 3 + y) % 256),) if mode == "RGBA" else c
    img.save(out)
elif cmd == "same":
    a, b = Image.open(sys.argv[2]), Image.open(sys.argv[3])
    a.load()
    b.load()
    ok = a.mode == b.mode and a.size == b.size and a.tobytes() == b.tobytes()
    if not ok:
        sys.stderr.write("%s %s vs %s %s\n" % (a.mode, a.size, b.mode, b.size))
    sys.exit(0 if ok else 1)
elif cmd == "wav":
    with wave.open(sys.argv[2], "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(bytes(1600))
