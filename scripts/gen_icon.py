#!/usr/bin/env python3
"""Writes host/marrowspindle.ico: the program's icon, a pale spindle on an
ember disc, at 16, 32 and 48 pixels (32-bit images with an alpha channel).
Run again only to change the picture:  python3 scripts/gen_icon.py"""
import math
import os
import struct


def pixel(size, x, y):
    """The colour (b, g, r, a) of one pixel, from the centre of the pixel."""
    cx = cy = size / 2.0
    px, py = x + 0.5, y + 0.5
    r = math.hypot(px - cx, py - cy) / (size / 2.0)
    if r > 0.97:
        return (0, 0, 0, 0)
    # The spindle: a shape narrowing to points at top and bottom, with a
    # whorl across its middle.
    u = (py - cy) / (size * 0.42)
    half = 0.2 * max(0.0, 1.0 - abs(u)) ** 0.8
    whorl = abs(py - cy) < size * 0.07 and abs(px - cx) < size * 0.3
    if abs(u) <= 1.0 and abs(px - cx) / size <= half or whorl:
        return (0xD8, 0xEC, 0xF4, 0xFF)
    edge = 0.88 < r
    if edge:
        return (0x10, 0x2A, 0x6A, 0xFF)
    shade = int(0x30 * (1 - r))
    return (0x18 + shade // 2, 0x5A + shade, 0xD8, 0xFF)


def image(size):
    rows = []
    for y in range(size - 1, -1, -1):  # bottom-up
        rows.append(b"".join(struct.pack("<BBBB", *pixel(size, x, y)) for x in range(size)))
    mask_row = ((size + 31) // 32) * 4
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    return header + b"".join(rows) + b"\0" * (mask_row * size)


def main():
    sizes = (16, 32, 48)
    images = [image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(images)
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "host", "marrowspindle.ico")
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
