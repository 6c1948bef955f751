"""Shared helpers: the tool run as a program, and a small PNG reader (zlib
and the five row filters) so that the pictures are read without a library
of their own."""

import json
import os
import struct
import subprocess
import zlib

import numpy
import pytest

TOOL = os.environ.get("FRACTAL_TERRAIN_PROGRAM")


def run_tool(*args):
    if not TOOL:
        pytest.skip("FRACTAL_TERRAIN_PROGRAM names no fractal-terrain program")
    return subprocess.run([TOOL, *map(str, args)], capture_output=True, text=True)


def tool_heights(folder, *options):
    """The heights fractal-terrain writes as .r32 for the options, as (rows, columns) float32."""
    path = os.path.join(folder, "tool.r32")
    result = run_tool(*options, "-o", path)
    assert result.returncode == 0, result.stderr
    with open(path + ".json") as sidecar:
        shape = json.load(sidecar)
    return numpy.fromfile(path, dtype="<f4").reshape(shape["rows"], shape["columns"])


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def read_png(path):
    """(samples, texts): samples as a (rows, columns[, channels]) array of
    uint8 or uint16, texts the tEXt chunks as a dict."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    position, idat, texts = 8, b"", {}
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        crc = struct.unpack(">I", data[position + 8 + length:position + 12 + length])[0]
        assert zlib.crc32(kind + body) == crc, f"bad CRC in {kind}"
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert interlace == 0
        elif kind == b"IDAT":
            idat += body
        elif kind == b"tEXt":
            key, value = body.split(b"\0", 1)
            texts[key.decode("latin-1")] = value.decode("latin-1")
        position += 12 + length
    channels = {0: 1, 2: 3, 6: 4}[colour]
    bpp = channels * depth // 8
    stride = width * bpp
    raw = zlib.decompress(idat)
    rows, previous = [], bytearray(stride)
    for r in range(height):
        kind = raw[r * (stride + 1)]
        line = bytearray(raw[r * (stride + 1) + 1:(r + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = previous[i]
            c = previous[i - bpp] if i >= bpp else 0
            predictor = (0, a, b, (a + b) // 2, _paeth(a, b, c))[kind]
            line[i] = (line[i] + predictor) & 0xFF
        rows.append(bytes(line))
        previous = line
    samples = numpy.frombuffer(b"".join(rows), dtype=">u2" if depth == 16 else "u1")
    shape = (height, width) if channels == 1 else (height, width, channels)
    return samples.reshape(shape).astype(numpy.uint16 if depth == 16 else numpy.uint8), texts
