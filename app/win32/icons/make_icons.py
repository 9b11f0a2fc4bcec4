#!/usr/bin/env python3
"""Draws Kelvane's two icons and writes them as .ico files beside this script.

kelvane.ico (resource 108, the program and tray icon): two white waves on a blue disc, drawn
bold enough to read at 16 x 16. about.ico (resource 107, the About box): a rowing shell with
its oars above two waves, on a rounded tile.

Pure Python (no imaging library): every pixel is supersampled from the shapes below and stored
as a 32-bit BGRA bitmap with its AND mask, the form every Windows version and windres read.
Run it again after changing a shape; the .ico files are committed.
"""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
SIZES = (16, 24, 32, 48)
SUPERSAMPLE = 6

BLUE = (21, 101, 192)
DEEP_BLUE = (13, 71, 161)
WHITE = (255, 255, 255)


def wave_distance(x, y, base, amplitude, periods, phase):
    """Distance in y from (x, y) to the wave, divided by the wave's slope factor."""
    w = 2 * math.pi * periods
    curve = base + amplitude * math.sin(w * x + phase)
    slope = amplitude * w * math.cos(w * x + phase)
    return abs(y - curve) / math.sqrt(1 + slope * slope)


def in_rounded_square(x, y, inset, radius):
    lo, hi = inset, 1 - inset
    if not (lo <= x <= hi and lo <= y <= hi):
        return False
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def segment_distance(x, y, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy))


def program_mark(x, y, size):
    """Colour (r, g, b) or None for a point of the program icon, in unit coordinates."""
    r = math.hypot(x - 0.5, y - 0.5)
    if r > 0.48:
        return None
    # At 16 px the waves sit on whole pixel rows, with a clear pixel between them.
    if size <= 16:
        bases, half, amplitude = (6.5 / 16, 10.5 / 16), 1.1 / 16, 1.0 / 16
    else:
        bases, half, amplitude = (0.40, 0.64), 0.07, 0.075
    for base in bases:
        if wave_distance(x, y, base, amplitude, 1.0, 0.0) <= half and r <= 0.40:
            return WHITE
    return BLUE if r <= 0.44 else DEEP_BLUE


def about_mark(x, y, size):
    """Colour or None for a point of the About box icon."""
    if not in_rounded_square(x, y, 0.03, 0.18):
        return None
    if not in_rounded_square(x, y, 0.07, 0.15):
        return DEEP_BLUE
    for base in (0.68, 0.84):
        if wave_distance(x, y, base, 0.045, 1.5, 0.9) <= 0.05 and 0.13 <= x <= 0.87:
            return WHITE
    # A rowing shell riding the waves: flat deck, rounded keel, pointed ends, and two oars
    # reaching down into the water.
    hull = 0.36 <= y <= 0.46 and ((x - 0.5) / 0.40) ** 2 + ((y - 0.36) / 0.10) ** 2 <= 1
    oars = (segment_distance(x, y, 0.36, 0.30, 0.24, 0.58) <= 0.03
            or segment_distance(x, y, 0.64, 0.30, 0.76, 0.58) <= 0.03)
    if hull or oars:
        return WHITE
    return BLUE


def render(mark, size):
    """Rows of BGRA pixels, top row first."""
    rows = []
    n = SUPERSAMPLE
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0, 0, 0]
            hits = 0
            for sy in range(n):
                for sx in range(n):
                    c = mark((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size, size)
                    if c is not None:
                        hits += 1
                        for i in range(3):
                            acc[i] += c[i]
            if hits == 0:
                row.append((0, 0, 0, 0))
            else:
                r, g, b = (round(v / hits) for v in acc)
                row.append((b, g, r, round(255 * hits / (n * n))))
        rows.append(row)
    return rows


def dib(rows):
    """A BITMAPINFOHEADER image with its AND mask, as an .ico entry wants it."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes(p) for row in reversed(rows) for p in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, p in enumerate(row):
            if p[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + pixels + bytes(mask)


def write_ico(path, mark):
    images = [dib(render(mark, s)) for s in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, data in zip(SIZES, images):
        dim = 0 if s >= 256 else s
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(images)
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    write_ico(os.path.join(HERE, "kelvane.ico"), program_mark)
    write_ico(os.path.join(HERE, "about.ico"), about_mark)
