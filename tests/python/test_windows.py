"""generate(window=...): any rectangle of the map, bit for bit the whole
map's, made without the rest of it; the extremes pass it rests on."""

import time

import numpy
import pytest

import fractal_terrain
from fractal_terrain import _native
from conftest import run_tool

# (entries, windows as (row0, col0, rows, cols)): corners, edges, the last
# row and column (the copies of the first ones), one point, odd rectangles
# across the bands of rows that the threads share.
WINDOWS = [
    ({"size": 513}, [(0, 0, 513, 513), (0, 0, 1, 1), (512, 512, 1, 1), (0, 500, 300, 13), (511, 0, 2, 513),
                     (7, 3, 301, 257), (100, 0, 1, 513)]),
    ({"size": 513, "raw": True, "seed": -5, "roughness": 60}, [(0, 0, 513, 513), (512, 0, 1, 513), (3, 509, 510, 4)]),
    ({"size": 65, "max_height": -250, "glaciation": 100}, [(0, 0, 65, 65), (64, 1, 1, 63)]),
    # A corner map: the window of the corner, rescaled with the whole map's extremes.
    ({"size": "300x200", "seed": 5}, [(0, 0, 200, 300), (199, 299, 1, 1), (10, 250, 190, 50)]),
    # Eroded: the window is cut from the whole eroded map.
    ({"size": 65, "erosion": 30}, [(0, 0, 65, 65), (5, 60, 20, 5)]),
]


@pytest.mark.parametrize("entries, windows", WINDOWS, ids=[str(case[0]) for case in WINDOWS])
def test_a_window_is_the_whole_maps_rectangle_bit_for_bit(entries, windows):
    whole = fractal_terrain.generate(**entries)
    for threads in (1, 3):
        for row0, col0, rows, cols in windows:
            window = fractal_terrain.generate(window=(row0, col0, rows, cols), threads=threads, **entries)
            assert window.dtype == numpy.float32 and window.flags.c_contiguous
            assert window.tobytes() == whole[row0:row0 + rows, col0:col0 + cols].tobytes(), (threads, row0, col0)


def test_the_extremes_are_the_whole_synthesised_maps():
    entries = {"size": "700x300", "seed": 3}  # the corner of a 1025-point map
    rows, columns, size = _native.map_shape(**entries)
    assert (rows, columns, size) == (300, 700, 1025)
    extremes = _native.raw_extremes(**entries)
    # Past the corner's edge, truncated toward zero as the rescaling takes them,
    # whatever the threads.
    raw = fractal_terrain.generate(size=1025, seed=3, raw=True)
    assert extremes == (int(raw.min()), int(raw.max()))
    assert _native.raw_extremes(threads=3, **entries) == extremes
    # Given extremes are the ones used: the rescaled window of the map.
    window = _native.generate_window(window=(0, 0, 300, 700), extremes=extremes, **entries)
    assert window.tobytes() == fractal_terrain.generate(**entries).tobytes()


def test_a_maps_extremes_are_found_once_for_all_its_windows():
    # The roughest map: its extremes pass skips nothing, the work of a generation.
    entries = {"size": 32769, "roughness": 100, "seed": 21}
    start = time.perf_counter()
    first = fractal_terrain.generate(window=(5, 7, 2, 3), **entries)
    first_time = time.perf_counter() - start
    start = time.perf_counter()
    again = fractal_terrain.generate(window=(30000, 7, 2, 3), **entries)
    again_time = time.perf_counter() - start
    assert again_time < first_time / 4, (first_time, again_time)
    # Every field has its own: another seed, then the first one's window again.
    other = fractal_terrain.generate(window=(5, 7, 2, 3), **dict(entries, seed=22))
    assert other.tobytes() != first.tobytes()
    assert fractal_terrain.generate(window=(5, 7, 2, 3), **entries).tobytes() == first.tobytes()
    assert again.tobytes() == _native.generate_window(window=(30000, 7, 2, 3), extremes=_native.raw_extremes(
        **entries), **entries).tobytes()


# (size, window, error): a whole map refuses windows that start outside it
# or are no rectangle; a corner map, which does not tile, any that leaves it.
@pytest.mark.parametrize("size, window, error", [
    (64, (0, 0, 65, 64), ValueError),
    (64, (63, 63, 2, 1), ValueError),
    ("65x33", (0, 60, 1, 6), ValueError),
    (65, (-1, 0, 2, 2), ValueError),
    (65, (0, -3, 2, 2), ValueError),
    (65, (65, 0, 1, 1), ValueError),
    (65, (0, 0, 0, 5), ValueError),
    (65, (60, 60, 10, 0), ValueError),
    (65, (0, 0, 5), ValueError),
    (65, "0000", ValueError),
    (65, (0, 0, 2.5, 2), TypeError),
    (65, (60, 0, 10.0, 2), TypeError),
    (65, (0, 2**40, 1, 1), ValueError),
    (65, (60, 60, 2**31, 10), ValueError),
])
def test_a_window_outside_the_map_is_refused(size, window, error):
    with pytest.raises(error, match="^window: "):
        fractal_terrain.generate(size=size, window=window)


# (entries, windows): across the seam of a whole map, its rows, its columns
# or both; starting on the last row or column (the first one's copy); wider
# and taller than the map (it repeats); rescaled, raw and eroded maps.
WRAPPED_WINDOWS = [
    ({"size": 65, "seed": 7}, [(0, 60, 65, 10), (60, 0, 10, 65), (50, 55, 30, 20), (64, 64, 3, 2),
                               (10, 20, 65, 65), (3, 5, 150, 131)]),
    ({"size": 129, "raw": True, "roughness": 70}, [(120, 100, 20, 60), (128, 0, 2, 129)]),
    ({"size": 65, "erosion": 30, "seed": 2}, [(40, 50, 40, 30), (64, 0, 1, 65)]),
]


@pytest.mark.parametrize("entries, windows", WRAPPED_WINDOWS, ids=[str(case[0]) for case in WRAPPED_WINDOWS])
def test_a_window_across_the_seam_is_the_map_taken_periodically(entries, windows):
    whole = fractal_terrain.generate(**entries)
    period = whole.shape[0] - 1
    # The last row and column repeat the first: the map is a torus of the period.
    assert whole[-1].tobytes() == whole[0].tobytes() and whole[:, -1].tobytes() == whole[:, 0].tobytes()
    torus = whole[:period, :period]
    for threads in (1, 3):
        for row0, col0, rows, cols in windows:
            window = fractal_terrain.generate(window=(row0, col0, rows, cols), threads=threads, **entries)
            expected = numpy.take(numpy.take(torus, range(row0, row0 + rows), axis=0, mode="wrap"),
                                  range(col0, col0 + cols), axis=1, mode="wrap")
            assert window.dtype == numpy.float32 and window.flags.c_contiguous and window.shape == (rows, cols)
            assert window.tobytes() == expected.tobytes(), (threads, row0, col0, rows, cols)


def test_an_eroded_window_across_the_seam_takes_its_masks_with_it():
    entries = {"size": 65, "erosion": 40, "seed": 3}
    heights, masks = fractal_terrain.generate(masks=True, **entries)
    window, window_masks = fractal_terrain.generate(masks=True, window=(50, 60, 30, 9), **entries)
    rows, cols = numpy.arange(50, 80) % 64, numpy.arange(60, 69) % 64
    assert window.tobytes() == heights[numpy.ix_(rows, cols)].tobytes()
    assert sorted(window_masks) == sorted(masks)
    for name, mask in masks.items():
        assert window_masks[name].tobytes() == mask[numpy.ix_(rows, cols)].tobytes(), name


def test_a_window_across_the_seam_of_a_map_beyond_memory_joins_its_first_and_last_points():
    # 65537 points, raw (no extremes pass): the window around the corner is
    # the four corners' windows, made alone.
    entries = {"size": 65537, "raw": True, "seed": 4}
    window = fractal_terrain.generate(window=(65530, 65533, 12, 9), **entries)
    corner = lambda row0, col0, rows, cols: fractal_terrain.generate(window=(row0, col0, rows, cols), **entries)
    expected = numpy.block([[corner(65530, 65533, 6, 3), corner(65530, 0, 6, 6)],
                            [corner(0, 65533, 6, 3), corner(0, 0, 6, 6)]])
    assert window.tobytes() == expected.tobytes()


def test_a_window_is_refused_for_a_rectangles_other_side():
    # 300 columns by 200 rows: row 200 lies outside though column 200 does not.
    with pytest.raises(ValueError, match=r"inside the 200 x 300 map"):
        fractal_terrain.generate(size="300x200", window=(200, 0, 1, 1))
    assert fractal_terrain.generate(size="300x200", window=(0, 200, 1, 1)).shape == (1, 1)


def test_extremes_given_where_none_is_used_are_refused():
    for entries in [{"raw": True}, {"erosion": 10}]:
        with pytest.raises(ValueError, match="^extremes: "):
            _native.generate_window(window=(0, 0, 1, 1), extremes=(0, 1), size=65, **entries)
    with pytest.raises(ValueError, match="^extremes: "):
        _native.generate_window(window=(0, 0, 1, 1), extremes=(0,), size=65)


# Maps beyond memory, up to the tool's streamed limit, are made window by
# window. What the whole map promises can be checked on small windows far
# from the origin, where a 32-bit count or offset would wrap: its last row
# and column repeat the first ones, its corners are 0 in the raw field, and
# a window holds the smaller windows inside it, whichever threads made its bands.
@pytest.mark.parametrize("size", [65537, 262145])
@pytest.mark.parametrize("rescaled", [False, True], ids=["raw", "rescaled"])
def test_windows_of_maps_beyond_memory_agree_with_the_whole_map(size, rescaled):
    last = size - 1
    # The extremes pass of a map this large costs a minute: these windows take given extremes.
    entries = {"size": size, "seed": 11, "raw": not rescaled}
    extremes = (-700, 900) if rescaled else None

    def window(row0, col0, rows, cols, threads=1):
        return _native.generate_window(window=(row0, col0, rows, cols), extremes=extremes, threads=threads,
                                       **entries)

    assert window(last, 0, 1, 700).tobytes() == window(0, 0, 1, 700).tobytes()
    assert window(0, last, 700, 1).tobytes() == window(0, 0, 700, 1).tobytes()
    if not rescaled:
        assert window(0, 0, 1, 1)[0, 0] == 0 and window(last, last, 1, 1)[0, 0] == 0
        far = window(last - 299, last - 299, 300, 300)
        assert far.any()
    row0, col0 = last - 600, last - 500
    big = window(row0, col0, 601, 501, threads=3)
    assert big.shape == (601, 501)
    for r, c, rows, cols in [(0, 0, 1, 1), (255, 17, 3, 40), (250, 0, 300, 501), (600, 499, 1, 2)]:
        assert window(row0 + r, col0 + c, rows, cols).tobytes() == big[r:r + rows, c:c + cols].tobytes(), (r, c)
    # Its last row and column are the first row's and column's points.
    assert big[-1].tobytes() == window(0, col0, 1, 501).tobytes()
    assert big[:, -1:].tobytes() == window(row0, 0, 601, 1).tobytes()
    # generate(window=...) is the same function.
    if not rescaled:
        assert fractal_terrain.generate(window=(row0, col0, 2, 3), **entries).tobytes() == big[:2, :3].tobytes()


# (keywords, the start of the message): the window functions take sizes up
# to 262145 without erosion; the whole map in memory keeps 32769.
LARGE_REFUSALS = [
    ({"size": 65537}, r"^size: '65537' is not accepted; give points per side from 2 to 32769,"),
    ({"size": 262146, "window": (0, 0, 1, 1)}, r"^size: '262146' is not accepted; give points per side from 2 to 262145,"),
    ({"size": "40000x300", "erosion": 5, "window": (0, 0, 1, 1)},
     r"^size: '40000x300' is not accepted for erosion, which needs the whole map in memory\. "),
    ({"size": 65537, "masks": True, "window": (0, 0, 1, 1)}, r"^masks: erosion is off"),
]


@pytest.mark.parametrize("keywords, message", LARGE_REFUSALS, ids=[str(case[0]) for case in LARGE_REFUSALS])
def test_sizes_beyond_memory_are_refused_where_the_whole_map_is_made(keywords, message):
    with pytest.raises(ValueError, match=message):
        fractal_terrain.generate(**keywords)
    if "window" not in keywords:
        with pytest.raises(ValueError, match=message):
            fractal_terrain.convert_entries(**keywords)


def test_an_eroded_map_beyond_memory_is_refused_in_the_tools_words(tmp_path):
    tool = run_tool("--size", "65537", "--erosion", "5", "-o", tmp_path / "map.r16")
    assert tool.returncode == 2
    first_sentence = tool.stderr.removeprefix("fractal-terrain: --").split(". ")[0]
    assert first_sentence == "size: '65537' is not accepted for erosion, which needs the whole map in memory"
    with pytest.raises(ValueError) as refusal:
        fractal_terrain.generate(size=65537, erosion=5, window=(0, 0, 1, 1))
    assert str(refusal.value).startswith(first_sentence + ". Maps above 32769 points per side are made window by "
                                         "window, without erosion, up to 262145 points per side")
