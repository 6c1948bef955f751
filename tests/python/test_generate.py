"""generate() and convert_entries(): the tool's heights bit for bit, its
conversions and its refusals, and generation from several threads."""

import concurrent.futures

import numpy
import pytest

import fractal_terrain
from conftest import run_tool, tool_heights

# (name, generate's keywords, the tool's options for the same map)
SAME_MAPS = [
    ("defaults", {}, []),
    ("raw field", {"raw": True}, ["--raw"]),
    ("numbers cut off as the tool cuts texts",
     {"size": 129, "seed": 12.7, "roughness": 0, "max_height": 999.9, "glaciation": 100},
     ["--size", "129", "--seed", "12.7", "--roughness", "0", "--max-height", "999.9", "--glaciation", "100"]),
    ("negative and exponent texts",
     {"size": "65", "seed": "-3.9", "roughness": "100", "max_height": "1E4", "glaciation": "1"},
     ["--size", "65", "--seed", "-3.9", "--roughness", "100", "--max-height", "1E4", "--glaciation", "1"]),
    ("seed beyond 32 bits keeps its low bits", {"size": 65, "seed": 2**32 + 346}, ["--size", "65"]),
    ("negative maximum height, NumPy numbers",
     {"size": numpy.int64(65), "seed": numpy.float32(7.5), "max_height": numpy.int32(-250)},
     ["--size", "65", "--seed", "7", "--max-height", "-250"]),
    ("threads do not change the bits", {"size": 513, "threads": 3}, ["--size", "513", "--threads", "1"]),
]


@pytest.mark.parametrize("keywords, options", [case[1:] for case in SAME_MAPS], ids=[c[0] for c in SAME_MAPS])
def test_generate_gives_the_tools_heights_bit_for_bit(tmp_path, keywords, options):
    heights = fractal_terrain.generate(**keywords)
    expected = tool_heights(tmp_path, *options)
    assert heights.dtype == numpy.float32
    assert heights.flags["C_CONTIGUOUS"] and heights.flags["OWNDATA"] and heights.flags["WRITEABLE"]
    assert heights.shape == expected.shape
    assert heights.view(numpy.uint32).tobytes() == expected.view(numpy.uint32).tobytes()


# (generate's keyword, value, the tool's option and text for the same refusal)
REFUSALS = [
    ("size", 256, "--size", "256"),
    ("size", 33, "--size", "33"),
    ("size", 65537, "--size", "65537"),
    ("size", 257.0, "--size", "257.0"),
    ("spacing", 1e39, "--spacing", "1e+39"),
    ("spacing", float("nan"), "--spacing", "nan"),
    ("spacing", "thirty", "--spacing", "thirty"),
    ("seed", 2**64, "--seed", str(2**64)),
    ("roughness", 101, "--roughness", "101"),
    ("roughness", -1, "--roughness", "-1"),
    ("max_height", 2**31, "--max-height", str(2**31)),
    ("glaciation", 0, "--glaciation", "0"),
    ("threads", 257, "--threads", "257"),
]


@pytest.mark.parametrize("keyword, value, option, text", REFUSALS, ids=[f"{r[0]}={r[1]!r}" for r in REFUSALS])
def test_a_refused_entry_raises_the_tools_message(tmp_path, keyword, value, option, text):
    with pytest.raises(ValueError) as refusal:
        fractal_terrain.generate(**{keyword: value})
    with pytest.raises(ValueError) as converted:
        fractal_terrain.convert_entries(**{keyword: value})
    tool = run_tool(option, text, "-o", tmp_path / "map.r32")
    assert tool.returncode == 2
    assert tool.stderr == f"fractal-terrain: {refusal.value}\n"
    assert str(converted.value) == str(refusal.value)
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("value", [None, [257], b"257", object()])
def test_an_entry_that_is_neither_number_nor_text_raises_type_error(value):
    with pytest.raises(TypeError, match="size: give a number or its text"):
        fractal_terrain.generate(size=value)


def test_convert_entries_gives_the_values_the_map_is_made_from():
    assert fractal_terrain.convert_entries(size="1025", spacing=0.1, seed=-3.9, max_height="1E3", raw=True) == {
        "size": 1025, "spacing": float(numpy.float32(0.1)), "seed": -3, "roughness": 10,
        "max_height": 1000, "glaciation": 20, "raw": True, "threads": 0}
    assert fractal_terrain.convert_entries(seed=3000000000)["seed"] == -1294967296


def test_threads_generate_at_once_with_the_serial_bits():
    seeds = [1, 2, 3, 4, 5, 6]
    serial = [fractal_terrain.generate(size=257, seed=seed, threads=1) for seed in seeds]
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        parallel = list(pool.map(lambda seed: fractal_terrain.generate(size=257, seed=seed, threads=2), seeds))
    for seed, one, other in zip(seeds, serial, parallel):
        assert one.tobytes() == other.tobytes(), f"seed {seed}"
    assert len({heights.tobytes() for heights in serial}) == len(seeds)
