"""Readers of the images the render tool and the viewer write, for tests.

PFM and PNG as in the render tool's tests; OpenEXR scanline files with
uncompressed, ZIPS or ZIP blocks and half or float channels (what the
engine's writer produces), decoded here so that a test checks the pixels
and not only that the OpenEXR library accepts the file.
"""
import struct
import subprocess
import zlib


def read_pfm(path):
    """(header, width, height, scale, RGB floats with row 0 at the bottom)."""
    with open(path, "rb") as f:
        data = f.read()
    header, rest = data.split(b"\n", 1)
    size, rest = rest.split(b"\n", 1)
    scale, pixels = rest.split(b"\n", 1)
    width, height = (int(v) for v in size.split())
    return header, width, height, float(scale), struct.unpack("<%df" % (len(pixels) // 4), pixels)


def read_png_rgb(path):
    """(width, height, RGB bytes with rows top first, as PNG stores them)."""
    data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], capture_output=True,
                          check=True, timeout=60).stdout
    parts = data.split(maxsplit=4)
    width, height = int(parts[1]), int(parts[2])
    return width, height, parts[4]


_PIXEL_TYPES = {1: ("e", 2), 2: ("f", 4)}  # HALF, FLOAT
_LINES_PER_BLOCK = {0: 1, 2: 1, 3: 16}  # NO, ZIPS, ZIP compression


def _attributes(data):
    """The header's attributes as {name: (type, bytes)} and the offset after it."""
    if data[:4] != b"\x76\x2f\x31\x01":
        raise ValueError("not an OpenEXR file")
    pos = 8
    attributes = {}
    while data[pos] != 0:
        name_end = data.index(b"\0", pos)
        type_end = data.index(b"\0", name_end + 1)
        name = data[pos:name_end].decode()
        kind = data[name_end + 1:type_end].decode()
        (size,) = struct.unpack_from("<i", data, type_end + 1)
        value_at = type_end + 5
        attributes[name] = (kind, data[value_at:value_at + size])
        pos = value_at + size
    return attributes, pos + 1


def _channels(value):
    out = []
    pos = 0
    while value[pos] != 0:
        end = value.index(b"\0", pos)
        name = value[pos:end].decode()
        (pixel_type,) = struct.unpack_from("<i", value, end + 1)
        out.append((name, pixel_type))
        pos = end + 17  # type, pLinear and reserved, x and y sampling
    return out


def _unzip(block):
    """Inverse of the ZIP filter: inflate, undo the byte predictor, then the
    split of even and odd bytes into two halves."""
    raw = bytearray(zlib.decompress(block))
    for i in range(1, len(raw)):
        raw[i] = (raw[i - 1] + raw[i] - 128) & 0xFF
    half = (len(raw) + 1) // 2
    out = bytearray(len(raw))
    out[0::2] = raw[:half]
    out[1::2] = raw[half:]
    return bytes(out)


def read_exr(path):
    """(width, height, {channel: pixel type name}, {channel: floats, top row first})."""
    with open(path, "rb") as f:
        data = f.read()
    attributes, pos = _attributes(data)
    channels = _channels(attributes["channels"][1])
    (compression,) = attributes["compression"][1]
    x0, y0, x1, y1 = struct.unpack("<4i", attributes["dataWindow"][1])
    width, height = x1 - x0 + 1, y1 - y0 + 1
    lines = _LINES_PER_BLOCK[compression]
    blocks = (height + lines - 1) // lines
    offsets = struct.unpack_from("<%dQ" % blocks, data, pos)
    values = {name: [] for name, _ in channels}
    for offset in offsets:
        y, size = struct.unpack_from("<2i", data, offset)
        block = data[offset + 8:offset + 8 + size]
        rows = min(lines, y1 + 1 - y)
        raw_size = rows * width * sum(_PIXEL_TYPES[t][1] for _, t in channels)
        if size < raw_size:
            block = _unzip(block)
        at = 0
        for _ in range(rows):
            for name, pixel_type in channels:
                code, bytes_each = _PIXEL_TYPES[pixel_type]
                values[name].extend(struct.unpack_from("<%d%s" % (width, code), block, at))
                at += width * bytes_each
    kinds = {name: {1: "half", 2: "float"}[t] for name, t in channels}
    return width, height, kinds, values
