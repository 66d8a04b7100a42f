#!/usr/bin/env python3
# Draws the sample release's logo mark (content/ui/logo.png): a light blue rounded square with a
# dark "T" cut out of it, anti-aliased by 4x4 supersampling, as a 128x128 RGBA PNG. Only the
# standard library: the PNG is written with zlib.
import struct
import sys
import zlib

SIZE = 128
SAMPLES = 4
FACE = (0x4F, 0xC3, 0xF7)


def inside(x, y):
    # The rounded square, 8 pixels in from the edges, corners of radius 28.
    lo, hi, r = 8.0, SIZE - 8.0, 28.0
    cx = min(max(x, lo + r), hi - r)
    cy = min(max(y, lo + r), hi - r)
    if (x - cx) ** 2 + (y - cy) ** 2 > r * r:
        return False
    # The "T": a bar across the top and a stem down the middle are left transparent.
    bar = 30 <= y <= 50 and 30 <= x <= 98
    stem = 50 <= y <= 100 and 54 <= x <= 74
    return not (bar or stem)


def main(path):
    rows = bytearray()
    for py in range(SIZE):
        rows.append(0)
        for px in range(SIZE):
            hits = sum(inside(px + (i + 0.5) / SAMPLES, py + (j + 0.5) / SAMPLES)
                       for i in range(SAMPLES) for j in range(SAMPLES))
            rows += bytes(FACE) + bytes([round(255 * hits / SAMPLES ** 2)])

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as out:
        out.write(png)


main(sys.argv[1] if len(sys.argv) > 1 else "content/ui/logo.png")
