#!/usr/bin/env python3
"""Draws the program icon (app_icon.ico) without any image library.

A rounded indigo square with a white "T"; 16 to 64 pixels as 32-bit bitmaps, 256 as PNG.
Run from this folder: python3 make_icon.py
"""
import struct
import zlib

BACKGROUND = (79, 70, 229)
FOREGROUND = (255, 255, 255)
SIZES = (16, 24, 32, 48, 64, 256)
SAMPLES = 4  # per axis, for anti-aliasing


def inside_rounded(x, y, radius):
    cx = min(max(x, radius), 1 - radius)
    cy = min(max(y, radius), 1 - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def inside_glyph(x, y):
    bar = 0.22 <= x <= 0.78 and 0.22 <= y <= 0.36
    stem = 0.42 <= x <= 0.58 and 0.22 <= y <= 0.80
    return bar or stem


def render(size):
    """Rows top to bottom of (r, g, b, a) tuples."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            cover = glyph = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / size
                    y = (py + (sy + 0.5) / SAMPLES) / size
                    if inside_rounded(x, y, 0.2):
                        cover += 1
                        glyph += inside_glyph(x, y)
            n = SAMPLES * SAMPLES
            if cover == 0:
                row.append((0, 0, 0, 0))
                continue
            t = glyph / cover
            rgb = tuple(round(b + (f - b) * t) for b, f in zip(BACKGROUND, FOREGROUND))
            row.append(rgb + (round(255 * cover / n),))
        rows.append(row)
    return rows


def bitmap_entry(size, rows):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = bytes(mask_stride * size)  # all opaque; alpha decides
    return header + pixels + mask


def png_entry(size, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\x00" + b"".join(bytes(p) for p in row) for row in rows)
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main():
    images = []
    for size in SIZES:
        rows = render(size)
        images.append((size, png_entry(size, rows) if size >= 256 else bitmap_entry(size, rows)))
    offset = 6 + 16 * len(images)
    directory = struct.pack("<HHH", 0, 1, len(images))
    blobs = b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        directory += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset + len(blobs))
        blobs += data
    with open("app_icon.ico", "wb") as out:
        out.write(directory + blobs)


if __name__ == "__main__":
    main()
