#!/usr/bin/env python3
"""Writes the application icons in config/icons from the interface's logo.

usage: make_icons.py LOGO.png OUT_DIR

The logo is a square RGBA PNG. Each icon size is a box-filtered reduction of
it, written as an 8-bit RGBA PNG; icon.ico and icon.icns wrap PNG images,
which both formats accept. Run it again after the logo changes and commit
the result; the build only reads the files.
"""
import struct
import sys
import zlib
from pathlib import Path


def read_png(path):
    data = Path(path).read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise SystemExit(f"{path}: not a PNG file")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if colour != 6 or depth not in (8, 16) or interlace != 0:
        raise SystemExit(f"{path}: only non-interlaced RGBA PNGs are read")
    channel_bytes = depth // 8
    pixel_bytes = 4 * channel_bytes
    stride = width * pixel_bytes
    raw = zlib.decompress(idat)
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - pixel_bytes] if i >= pixel_bytes else 0
            up = previous[i]
            corner = previous[i - pixel_bytes] if i >= pixel_bytes else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                predictor = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                line[i] = (line[i] + predictor) & 0xFF
        rows.append(line)
        previous = line
    # Keep 8-bit channels: the high byte of a 16-bit sample.
    pixels = [[tuple(row[x * pixel_bytes + c * channel_bytes] for c in range(4)) for x in range(width)]
              for row in rows]
    return width, height, pixels


def reduce(pixels, size):
    source = len(pixels)
    out = []
    for y in range(size):
        y0, y1 = y * source // size, max((y + 1) * source // size, y * source // size + 1)
        row = []
        for x in range(size):
            x0, x1 = x * source // size, max((x + 1) * source // size, x * source // size + 1)
            total = [0, 0, 0, 0]
            count = 0
            for sy in range(y0, y1):
                for sx in range(x0, x1):
                    r, g, b, a = pixels[sy][sx]
                    # Weight colour by coverage so transparent edges do not darken.
                    total[0] += r * a
                    total[1] += g * a
                    total[2] += b * a
                    total[3] += a
                    count += 1
            alpha = total[3]
            colour = [round(total[c] / alpha) if alpha else 0 for c in range(3)]
            row.append((*colour, round(alpha / count)))
        out.append(row)
    return out


def write_png(pixels):
    size = len(pixels)
    raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in pixels)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def write_ico(images):
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, bodies = b"", b""
    for size, png in images:
        dimension = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dimension, dimension, 0, 0, 1, 32, len(png), offset)
        bodies += png
        offset += len(png)
    return header + entries + bodies


def write_icns(images):
    body = b"".join(kind + struct.pack(">I", len(png) + 8) + png for kind, png in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    width, height, pixels = read_png(sys.argv[1])
    if width != height:
        raise SystemExit("the logo must be square")
    out = Path(sys.argv[2])
    out.mkdir(parents=True, exist_ok=True)
    png = {size: write_png(reduce(pixels, size)) for size in (16, 32, 64, 128, 256)}
    (out / "32x32.png").write_bytes(png[32])
    (out / "128x128.png").write_bytes(png[128])
    (out / "128x128@2x.png").write_bytes(png[256])
    (out / "icon.ico").write_bytes(write_ico([(s, png[s]) for s in (16, 32, 64, 128, 256)]))
    (out / "icon.icns").write_bytes(write_icns([(b"icp4", png[16]), (b"icp5", png[32]), (b"icp6", png[64]),
                                                (b"ic07", png[128]), (b"ic08", png[256])]))


if __name__ == "__main__":
    main()
