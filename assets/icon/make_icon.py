#!/usr/bin/env python3
"""Draws the program's emblem (a black ring around a black dot, a well seen from above, on a white
rounded square) and writes app.ico: seven 32-bit PNG images, 16 to 256 pixels.

Standard library only, and byte-for-byte reproducible: run it again and app.ico does not change.
Usage: make_icon.py [OUT.ico]   (default: app.ico beside this script)
"""
import math
import os
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 128, 256)
SAMPLES = 4  # per axis, for smooth edges


def coverage(size, inside):
    """Fraction of each pixel covered by the shape `inside(x, y)` in unit coordinates (0..1)."""
    rows = []
    step = 1.0 / (size * SAMPLES)
    offsets = [(k + 0.5) * step for k in range(SAMPLES)]
    for py in range(size):
        row = []
        for px in range(size):
            hits = 0
            x0, y0 = px / size, py / size
            for oy in offsets:
                for ox in offsets:
                    if inside(x0 + ox, y0 + oy):
                        hits += 1
            row.append(hits / (SAMPLES * SAMPLES))
        rows.append(row)
    return rows


def rounded_square(margin, radius):
    lo, hi = margin, 1.0 - margin

    def inside(x, y):
        if not (lo <= x <= hi and lo <= y <= hi):
            return False
        cx = min(max(x, lo + radius), hi - radius)
        cy = min(max(y, lo + radius), hi - radius)
        return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius

    return inside


def mark():
    ring_outer, ring_inner, dot = 0.30, 0.20, 0.10

    def inside(x, y):
        r = math.hypot(x - 0.5, y - 0.5)
        return r <= dot or ring_inner <= r <= ring_outer

    return inside


def render(size):
    # Small sizes get a relatively wider ring so the mark stays readable.
    margin = 0.03 if size >= 32 else 0.0
    tile = coverage(size, rounded_square(margin, 0.18))
    edge = coverage(size, rounded_square(margin + max(1.0 / size, 0.012), 0.17))
    ink = coverage(size, mark())
    pixels = bytearray()
    for y in range(size):
        pixels.append(0)  # PNG filter type: none
        for x in range(size):
            a = tile[y][x]
            # A thin grey rim keeps the white tile visible on a white background.
            rim = a - edge[y][x]
            shade = 1.0 - ink[y][x]
            level = shade * (1.0 - 0.45 * rim / a) if a > 0 else 0.0
            v = int(round(255 * max(0.0, min(1.0, level))))
            pixels += bytes((v, v, v, int(round(255 * a))))
    return bytes(pixels)


def png(size, raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        dim = 0 if size == 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "app.ico")
    images = [(s, png(s, render(s))) for s in SIZES]
    with open(out, "wb") as f:
        f.write(ico(images))


if __name__ == "__main__":
    main()
