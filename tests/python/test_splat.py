"""splat(): the tool's --splat pixels byte for byte, its rules and masks,
and the arguments it refuses."""

import os

import numpy
import pytest

import fractal_terrain
from conftest import read_png, run_tool


@pytest.mark.parametrize("options", [
    {"size": 65},
    {"size": 65, "erosion": 30},
    {"size": "70x40", "roughness": 40},
])
def test_the_tools_splat_map_byte_for_byte(tmp_path, options):
    eroded = options.get("erosion", 0) > 0
    made = fractal_terrain.generate(masks=eroded, **options)
    heights, masks = made if eroded else (made, None)
    arguments = [item for key, value in options.items() for item in ("--" + key, value)]
    result = run_tool(*arguments, "--splat", tmp_path / "s.png")
    assert result.returncode == 0, result.stderr
    pixels, texts = read_png(tmp_path / "s.png")
    ours = fractal_terrain.splat(heights, 30.0, masks=masks)
    assert ours.dtype == numpy.uint8 and ours.shape == heights.shape + (4,)
    assert (ours.sum(axis=2, dtype=int) == 255).all()
    numpy.testing.assert_array_equal(ours, pixels)
    assert texts["SplatLayers"] == "R=rock G=grass B=sediment A=snow"


def test_the_rules_text_is_the_tools_rules_file(tmp_path):
    rules = "[low]\n[high]\nheight = 0.4 0.6 inf inf\n[steep]\nslope = 20 30 inf inf\n"
    (tmp_path / "rules.txt").write_text(rules)
    result = run_tool("--size", 65, "--splat", tmp_path / "s.png", "--splat-rules", tmp_path / "rules.txt")
    assert result.returncode == 0, result.stderr
    pixels, _ = read_png(tmp_path / "s.png")
    ours = fractal_terrain.splat(fractal_terrain.generate(size=65), 30, rules=rules)
    numpy.testing.assert_array_equal(ours, pixels)
    assert (ours[:, :, 3] == 0).all() and (ours[:, :, 0] > 0).any() and (ours[:, :, 1] > 0).any()


def test_seamless_maps_wrap_and_others_do_not():
    heights = fractal_terrain.generate(size=65)
    wrapped = fractal_terrain.splat(heights, 30)
    numpy.testing.assert_array_equal(wrapped[:, 0], wrapped[:, -1])
    numpy.testing.assert_array_equal(wrapped[0], wrapped[-1])
    clamped = fractal_terrain.splat(heights, 30, seamless=False)
    numpy.testing.assert_array_equal(clamped[1:-1, 1:-1], wrapped[1:-1, 1:-1])
    assert not numpy.array_equal(clamped, wrapped)


@pytest.mark.parametrize("arguments, error, message", [
    ({"heights": numpy.zeros((5, 5))}, TypeError, "heights: give a float32"),
    ({"heights": numpy.zeros(5, numpy.float32)}, ValueError, "2-D array"),
    ({"spacing": 0}, ValueError, "spacing: give the distance"),
    ({"rules": "[rock]\nslope = 1 2\n"}, ValueError, "rules: line 2: slope takes four numbers"),
    ({"rules": "[rock]\nslope = 1 2 3 4\n"}, ValueError, "rules: no fill layer"),
    ({"masks": {"snow": numpy.zeros((5, 5), numpy.float32)}}, ValueError, "'snow' is no mask"),
    ({"masks": {"flow": numpy.ones((4, 5), numpy.float32)}}, ValueError, "masks['flow']: give the heights' shape"),
    ({"seamless": "yes"}, TypeError, "seamless"),
])
def test_refusals(arguments, error, message):
    given = {"heights": numpy.zeros((5, 5), numpy.float32), "spacing": 10.0, **arguments}
    with pytest.raises(error, match=message.replace("[", r"\[").replace("]", r"\]").replace("(", r"\(")):
        fractal_terrain.splat(**given)
