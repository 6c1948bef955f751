"""generate() and convert_entries(): the tool's heights bit for bit, its
conversions and its refusals, and generation from several threads."""

import concurrent.futures

import numpy
import pytest

import fractal_terrain
from conftest import read_png, run_tool, tool_heights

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
    ("a corner of the next whole map", {"size": 253}, ["--size", "253"]),
    ("a rectangle", {"size": "300x200", "seed": 5}, ["--size", "300x200", "--seed", "5"]),
    ("eroded", {"size": 65, "erosion": 20, "threads": 2}, ["--size", "65", "--erosion", "20"]),
    ("an eroded rectangle with expert options",
     {"size": "40x30", "seed": 9, "erosion": "35", "erosion_iterations": 7, "erosion_rain": 0.02,
      "erosion_capacity": "3.5", "talus_angle": 30.25},
     ["--size", "40x30", "--seed", "9", "--erosion", "35", "--erosion-iterations", "7", "--erosion-rain", "0.02",
      "--erosion-capacity", "3.5", "--talus-angle", "30.25"]),
    ("experts left out by None", {"size": 65, "erosion": 50, "erosion_rain": None, "talus_angle": None},
     ["--size", "65", "--erosion", "50"]),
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
    ("size", 1, "--size", "1"),
    ("size", "300x1", "--size", "300x1"),
    ("size", 262146, "--size", "262146"),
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
    ("erosion", 101, "--erosion", "101"),
    ("erosion", 2.5, "--erosion", "2.5"),
    ("erosion_iterations", 5, "--erosion-iterations", "5"),
    ("talus_angle", "30", "--talus-angle", "30"),
]

# The erosion's expert options are checked only with an erosion above 0:
# (generate's keywords, the tool's options).
ERODED_REFUSALS = [
    ({"erosion": 10, "erosion_iterations": 0}, ["--erosion", "10", "--erosion-iterations", "0"]),
    ({"erosion": 10, "erosion_iterations": 100001}, ["--erosion", "10", "--erosion-iterations", "100001"]),
    ({"erosion": 10, "erosion_rain": 1.5}, ["--erosion", "10", "--erosion-rain", "1.5"]),
    ({"erosion": 10, "erosion_capacity": -1}, ["--erosion", "10", "--erosion-capacity", "-1"]),
    ({"erosion": 10, "talus_angle": 90}, ["--erosion", "10", "--talus-angle", "90"]),
    ({"erosion": 10, "talus_angle": float("nan")}, ["--erosion", "10", "--talus-angle", "nan"]),
    ({"erosion": 10, "spacing": 1e-7}, ["--erosion", "10", "--spacing", "1e-07"]),
]
REFUSED_ENTRIES = [({keyword: value}, [option, text]) for keyword, value, option, text in REFUSALS] + ERODED_REFUSALS


@pytest.mark.parametrize("keywords, options", REFUSED_ENTRIES,
                         ids=[",".join(f"{k}={v!r}" for k, v in r[0].items()) for r in REFUSED_ENTRIES])
def test_a_refused_entry_raises_the_tools_message(tmp_path, keywords, options):
    with pytest.raises(ValueError) as refusal:
        fractal_terrain.generate(**keywords)
    with pytest.raises(ValueError) as converted:
        fractal_terrain.convert_entries(**keywords)
    tool = run_tool(*options, "-o", tmp_path / "map.r32")
    assert tool.returncode == 2
    # The tool's message, with the keywords where the tool names its options.
    option, rest = tool.stderr.removeprefix("fractal-terrain: ").rstrip("\n").split(":", 1)
    keyword = option.removeprefix("--").replace("-", "_")
    assert keyword in keywords
    # The tool writes maps above 32769 points per side in bands of rows;
    # Python holds the map whole, so its largest size is the in-memory one.
    rest = rest.replace("to 262145,", "to 32769,").replace("..., 262145)", "..., 32769)")
    assert str(refusal.value) == keyword + ":" + rest.replace("--spacing", "spacing").replace("--erosion N", "erosion=N")
    assert str(converted.value) == str(refusal.value)
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("value", [None, [257], b"257", object()])
def test_an_entry_that_is_neither_number_nor_text_raises_type_error(value):
    with pytest.raises(TypeError, match="size: give a number or its text"):
        fractal_terrain.generate(size=value)


def test_raw_none_is_refused_not_read_as_false():
    for function in [fractal_terrain.generate, fractal_terrain.convert_entries]:
        with pytest.raises(TypeError, match="raw: give True or False, not None"):
            function(size=65, raw=None)


# Messages that name other options than the refused one, and texts of the
# caller's that look like options: (keywords, the whole message).
KEYWORD_MESSAGES = [
    ({"erosion_rain": 0.1}, "erosion_rain: erosion is off; give erosion=N (1 to 100) as well"),
    ({"talus_angle": "--erosion N"}, "talus_angle: erosion is off; give erosion=N (1 to 100) as well"),
    ({"erosion": 5, "spacing": "1e-9"}, "erosion: needs a spacing from 0.000001 to 1E12, not '1e-09'"),
    ({"size": "--seed N"}, "size: '--seed N' is not accepted; give points per side from 2"),
    ({"erosion": 5, "erosion_rain": "' -o FILE '"}, "erosion_rain: '' -o FILE '' is not accepted; give a decimal"),
]


@pytest.mark.parametrize("keywords, message", KEYWORD_MESSAGES)
def test_refusals_name_the_keywords_and_keep_the_callers_texts(keywords, message):
    with pytest.raises(ValueError) as refusal:
        fractal_terrain.generate(**keywords)
    assert str(refusal.value).startswith(message)


def test_convert_entries_gives_the_values_the_map_is_made_from():
    assert fractal_terrain.convert_entries(size="1025", spacing=0.1, seed=-3.9, max_height="1E3", raw=True) == {
        "size": 1025, "spacing": 0.1, "seed": -3, "roughness": 10,
        "max_height": 1000, "glaciation": 20, "raw": True, "threads": 0, "erosion": 0,
        "erosion_iterations": None, "erosion_rain": None, "erosion_capacity": None, "talus_angle": None}
    assert fractal_terrain.convert_entries(seed=3000000000)["seed"] == -1294967296


def test_converted_erosion_names_every_option_used_and_makes_the_same_map():
    keywords = {"size": 65, "erosion": "20", "erosion_rain": 0.1, "talus_angle": "30.3"}
    converted = fractal_terrain.convert_entries(**keywords)
    assert converted["erosion"] == 20
    assert type(converted["erosion_iterations"]) is int and converted["erosion_iterations"] >= 1
    assert converted["erosion_rain"] == 0.1
    assert converted["talus_angle"] == 30.3
    assert type(converted["erosion_capacity"]) is float
    eroded = fractal_terrain.generate(**keywords)
    assert fractal_terrain.generate(**converted).tobytes() == eroded.tobytes()
    assert fractal_terrain.generate(size=65).tobytes() != eroded.tobytes()


@pytest.mark.parametrize("keywords", [
    {"spacing": 0.02, "erosion": 10, "erosion_rain": "0.3", "erosion_capacity": 1e-5, "talus_angle": 33.3},
    {"spacing": "3.4e38"},
    {"spacing": 1 / 3, "erosion": 1},
])
def test_converted_floats_are_the_texts_the_tool_prints(tmp_path, keywords):
    """The tool prints its entries as options, the shortest text of each kept float:
    the same number, not the float widened (0.019999999552965164)."""
    options = [part for key, value in keywords.items() for part in ("--" + key.replace("_", "-"), str(value))]
    tool = run_tool("--size", 65, *options, "-o", tmp_path / "m.r32")
    assert tool.returncode == 0, tool.stderr
    printed = tool.stdout.split("\n")[0].removeprefix("entries: ").split(" ")
    printed = dict(zip(printed[0::2], printed[1::2]))
    converted = fractal_terrain.convert_entries(size=65, **keywords)
    for key in ["spacing", "erosion_rain", "erosion_capacity", "talus_angle"]:
        if converted[key] is not None:
            assert converted[key] == float(printed["--" + key.replace("_", "-")]), key


def test_threads_generate_at_once_with_the_serial_bits():
    seeds = [1, 2, 3, 4, 5, 6]
    serial = [fractal_terrain.generate(size=257, seed=seed, threads=1) for seed in seeds]
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        parallel = list(pool.map(lambda seed: fractal_terrain.generate(size=257, seed=seed, threads=2), seeds))
    for seed, one, other in zip(seeds, serial, parallel):
        assert one.tobytes() == other.tobytes(), f"seed {seed}"
    assert len({heights.tobytes() for heights in serial}) == len(seeds)


def mask_samples(values, low, high):
    """The tool's 16-bit mapping of values over [low, high], rounded half up."""
    scaled = (values.astype(numpy.float64) - low) / (numpy.float64(high) - low) * 65535.0
    whole = numpy.floor(scaled)
    return numpy.clip(whole + (scaled - whole >= 0.5), 0, 65535).astype(numpy.uint16)


# (name, generate's keywords, the tool's options for the same masks)
SAME_MASKS = [
    ("a whole map", {"size": 129, "seed": 7, "erosion": 30, "threads": 3},
     ["--size", "129", "--seed", "7", "--erosion", "30", "--threads", "1"]),
    ("a rectangle, the corner of the whole map's masks", {"size": "100x70", "seed": 7, "erosion": "30"},
     ["--size", "100x70", "--seed", "7", "--erosion", "30"]),
]


@pytest.mark.parametrize("keywords, options", [case[1:] for case in SAME_MASKS], ids=[c[0] for c in SAME_MASKS])
def test_masks_are_the_values_of_the_tools_mask_pictures(tmp_path, keywords, options):
    heights, masks = fractal_terrain.generate(masks=True, **keywords)
    assert heights.tobytes() == fractal_terrain.generate(**keywords).tobytes()
    assert sorted(masks) == ["deposition", "flow", "wear"]
    for name, values in masks.items():
        assert values.dtype == numpy.float32 and values.shape == heights.shape, name
        assert values.flags["C_CONTIGUOUS"] and values.flags["OWNDATA"], name
    assert masks["flow"].min() >= 1 and masks["deposition"].min() >= 0 and masks["wear"].min() >= 0
    # The same run, at another thread count, gives the same bits.
    again = fractal_terrain.generate(masks=True, **{**keywords, "threads": 1})[1]
    assert all(again[name].tobytes() == masks[name].tobytes() for name in masks)

    result = run_tool(*options, "--erosion-masks", tmp_path / "m")
    assert result.returncode == 0, result.stderr
    for name, values in masks.items():
        samples, texts = read_png(tmp_path / f"m_{name}.png")
        assert texts["Mask"] == name
        if name == "flow":
            assert float(texts["FlowMax"]) == values.max()
            values = numpy.log(values.astype(numpy.float64)).astype(numpy.float32)
        assert numpy.float32(texts["MaskMax"]) == values.max(), name
        expected = mask_samples(values, numpy.float32(texts["MaskMin"]), numpy.float32(texts["MaskMax"]))
        assert numpy.array_equal(samples, expected), name


def test_masks_of_a_whole_map_repeat_their_first_row_and_column():
    heights, masks = fractal_terrain.generate(size=65, erosion=50, masks=True)
    for name, values in masks.items():
        assert values[-1].tobytes() == values[0].tobytes(), name
        assert values[:, -1].tobytes() == values[:, 0].tobytes(), name


def test_masks_need_erosion_and_a_truth_value():
    with pytest.raises(ValueError, match=r"^masks: erosion is off; give erosion=N \(1 to 100\) as well$"):
        fractal_terrain.generate(size=65, masks=True)
    for value in [None, "yes"]:
        with pytest.raises(TypeError, match="masks: give True or False"):
            fractal_terrain.generate(size=65, erosion=10, masks=value)
    assert isinstance(fractal_terrain.generate(size=65, erosion=10, masks=False), numpy.ndarray)


def test_a_window_of_an_eroded_map_cuts_its_masks_too():
    keywords = {"size": 65, "seed": 3, "erosion": 20}
    heights, masks = fractal_terrain.generate(masks=True, **keywords)
    part, part_masks = fractal_terrain.generate(masks=True, window=(3, 5, 10, 20), **keywords)
    assert part.tobytes() == heights[3:13, 5:25].tobytes()
    assert sorted(part_masks) == sorted(masks)
    for name, values in masks.items():
        assert part_masks[name].tobytes() == numpy.ascontiguousarray(values[3:13, 5:25]).tobytes(), name
    with pytest.raises(ValueError, match="masks: erosion is off"):
        fractal_terrain.generate(size=65, masks=True, window=(0, 0, 2, 2))
