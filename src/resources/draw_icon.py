#!/usr/bin/python3
"""Draws Trelvo.ico, Trelvo.exe's icon: a white speech bubble with a green tick on a blue tile.

Sizes 16, 32 and 48 pixels, 32-bit colour with alpha (what Explorer and the taskbar show from
Windows XP on), each shape smoothed by 8 x 8 samples per pixel. Only the standard library:
    src/resources/draw_icon.py src/resources/Trelvo.ico
"""

import math
import struct
import sys

BLUE = (0x1F, 0x5F, 0xA8)
WHITE = (0xFF, 0xFF, 0xFF)
GREEN = (0x1E, 0xA0, 0x4B)
SAMPLES = 8


def in_rounded_square(x, y, radius):
    """The tile: the unit square with rounded corners."""
    cx = min(max(x, radius), 1 - radius)
    cy = min(max(y, radius), 1 - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def in_bubble(x, y):
    """An ellipse with a tail towards the lower left."""
    if ((x - 0.5) / 0.36) ** 2 + ((y - 0.45) / 0.29) ** 2 <= 1:
        return True
    # The tail: a triangle under the ellipse's left side.
    ax, ay, bx, by, tx, ty = 0.26, 0.62, 0.42, 0.70, 0.18, 0.86
    d = (by - ty) * (ax - tx) + (tx - bx) * (ay - ty)
    a = ((by - ty) * (x - tx) + (tx - bx) * (y - ty)) / d
    b = ((ty - ay) * (x - tx) + (ax - tx) * (y - ty)) / d
    return a >= 0 and b >= 0 and a + b <= 1


def near_segment(x, y, x1, y1, x2, y2, width):
    dx, dy = x2 - x1, y2 - y1
    t = max(0.0, min(1.0, ((x - x1) * dx + (y - y1) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - (x1 + t * dx), y - (y1 + t * dy)) <= width / 2


def in_tick(x, y, width):
    return (near_segment(x, y, 0.33, 0.46, 0.45, 0.57, width)
            or near_segment(x, y, 0.45, 0.57, 0.67, 0.33, width))


def colour_at(x, y, size):
    """The colour of one sample point (x, y in 0..1, y downwards), or None outside the tile."""
    if not in_rounded_square(x, y, 0.18):
        return None
    tick = 0.13 if size <= 16 else 0.10
    if in_tick(x, y, tick):
        return GREEN
    if in_bubble(x, y):
        return WHITE
    return BLUE


def draw(size):
    """BGRA rows, top row first."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            totals, covered = [0, 0, 0], 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    colour = colour_at((px + (sx + 0.5) / SAMPLES) / size,
                                       (py + (sy + 0.5) / SAMPLES) / size, size)
                    if colour is not None:
                        covered += 1
                        for i in range(3):
                            totals[i] += colour[i]
            alpha = round(255 * covered / SAMPLES ** 2)
            rgb = [round(t / covered) if covered else 0 for t in totals]
            row.append(bytes((rgb[2], rgb[1], rgb[0], alpha)))
        rows.append(b"".join(row))
    return rows


def icon_image(size):
    """One image of the icon file: a bottom-up 32-bit DIB, then its AND mask."""
    rows = draw(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(reversed(rows))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for px in range(size):
            if row[px * 4 + 3] == 0:  # fully transparent
                bits[px // 8] |= 0x80 >> (px % 8)
        mask += bits
    return header + pixels + bytes(mask)


def main():
    sizes = (16, 32, 48)
    images = [icon_image(size) for size in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    out += b"".join(images)
    with open(sys.argv[1], "wb") as file:
        file.write(out)


if __name__ == "__main__":
    main()
