"""One map on a Dask cluster: to_dask() and to_xarray() lazy and bit for
bit generate(), placed as the tool's GeoTIFF, and write_tiles() writing the
tool's tile sets from the workers, all or nothing."""

import importlib.util
import inspect
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import warnings

import numpy
import pytest

import fractal_terrain
from conftest import run_tool

dask = pytest.importorskip("dask")
distributed = pytest.importorskip("distributed")

pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")


@pytest.fixture(scope="module")
def client():
    # Workers in this process (two, a thread each): they start in a fraction
    # of the time of new processes and run the same tasks.
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=False,
                                  **fractal_terrain._tiles.LOCAL_ONLY) as cluster, \
            distributed.Client(cluster) as connected:
        yield connected


class NoTasks:
    """A client that fails any test that gets as far as using it."""

    def __getattr__(self, name):
        raise AssertionError(f"client.{name} was used")


# (entries, chunks): a whole map in chunks that leave a last row and column
# of their own, a raw field, a corner map, an eroded map (one task makes it).
ARRAYS = [
    ({"size": 2049}, 512),
    ({"size": 2049, "raw": True, "seed": 77, "roughness": 45}, 512),
    ({"size": "700x300", "seed": 3, "max_height": -400}, (128, 256)),
    ({"size": 257, "erosion": 30, "seed": 4}, 100),
]


@pytest.mark.parametrize("entries, chunks", ARRAYS, ids=[str(case[0]) for case in ARRAYS])
def test_to_dask_computes_generates_map_bit_for_bit(client, entries, chunks):
    array = fractal_terrain.to_dask(chunks=chunks, **entries)
    expected = fractal_terrain.generate(**entries)
    assert array.dtype == numpy.float32 and array.shape == expected.shape
    computed = client.compute(array).result()
    assert computed.tobytes() == expected.tobytes()
    # A block alone computes only what it needs, with the same bits.
    assert array[-5:, 3:40].compute().tobytes() == expected[-5:, 3:40].tobytes()


def test_to_dask_computes_nothing_until_asked(monkeypatch):
    class NothingComputed:
        convert_entries = staticmethod(fractal_terrain._native.convert_entries)
        convert_window_entries = staticmethod(fractal_terrain._native.convert_window_entries)
        map_shape = staticmethod(fractal_terrain._native.map_shape)
        __version__ = fractal_terrain._native.__version__

        def __getattr__(self, name):
            raise AssertionError(f"{name} ran while the graph was made")

    monkeypatch.setattr(fractal_terrain._lazy, "_native", NothingComputed())
    for entries in [{}, {"raw": True}, {"erosion": 10}]:
        array = fractal_terrain.to_dask(size=4097, chunks=1024, **entries)
        assert array.numblocks == (5, 5)
    # The extremes pass is one task, on which every chunk waits.
    graph = dict(fractal_terrain.to_dask(size=4097, chunks=1024).__dask_graph__())
    assert sum(1 for key in graph if "extremes" in key[0]) == 1
    assert len(graph) == 26


def test_bad_entries_raise_the_tools_error_before_a_graph_or_task_exists(tmp_path):
    class NoTasks:
        def __getattr__(self, name):
            raise AssertionError(f"client.{name} was used")

    refusal = "roughness: '101' is not accepted; give a whole number from 0 to 100"
    with pytest.raises(ValueError, match=f"^{refusal}$"):
        fractal_terrain.to_dask(roughness=101)
    if importlib.util.find_spec("xarray"):
        with pytest.raises(ValueError, match=f"^{refusal}$"):
            fractal_terrain.to_xarray(roughness=101)
    calls = [
        ({"roughness": 101}, f"^{refusal}$"),
        ({"size": 257, "tiles": 3}, "^tiles: 3 is not accepted"),
        ({"size": 257, "format": "jpg"}, "^format: 'jpg' is not accepted"),
        ({"size": 257, "epsg": 1000}, "^epsg: .1000. is not accepted"),
        ({"size": 257, "seed": 1, "erosion_rain": 0.1}, "^erosion_rain: erosion is off"),
    ]
    for keywords, message in calls:
        with pytest.raises(ValueError, match=message):
            fractal_terrain.write_tiles(tmp_path / "map.tif", client=NoTasks(), **keywords)
    assert list(tmp_path.iterdir()) == []


def test_to_xarray_places_the_points_as_the_tools_geotiff(tmp_path):
    pytest.importorskip("xarray")
    gdal = pytest.importorskip("osgeo.gdal")
    # A rectangle, so that rows and columns cannot be swapped unseen; a spacing
    # that is not a float exactly.
    options = ["--size", "97x65", "--spacing", "2.7", "--seed", "8"]
    result = run_tool(*options, "-o", tmp_path / "dem.tif")
    assert result.returncode == 0, result.stderr
    dataset = gdal.Open(str(tmp_path / "dem.tif"))
    origin_x, step_x, _, origin_y, _, step_y = dataset.GetGeoTransform()
    band = dataset.GetRasterBand(1).ReadAsArray()

    array = fractal_terrain.to_xarray(size="97x65", spacing=2.7, seed=8, chunks=32)
    assert array.dims == ("y", "x") and array.shape == band.shape == (65, 97)
    # GDAL reports the pixels' corners: the centres lie half a step inside.
    numpy.testing.assert_allclose(array.x.values, origin_x + (numpy.arange(97) + 0.5) * step_x, rtol=0, atol=1e-9)
    numpy.testing.assert_allclose(array.y.values, origin_y + (numpy.arange(65) + 0.5) * step_y, rtol=0, atol=1e-9)
    assert array.x.values[0] == 0 and array.y.values[-1] == 0
    assert array.values.tobytes() == band.astype(numpy.float32).tobytes()
    # CF's units and name, and the entries that make the heights (not threads, which changes none).
    assert array.attrs == {"units": "m", "long_name": "height",
                           **{key: int(value) if isinstance(value, bool) else value
                              for key, value in fractal_terrain.convert_entries(size="97x65", spacing=2.7,
                                                                                seed=8).items()
                              if value is not None and key != "threads"}}


def test_to_xarray_places_the_points_at_the_origin_as_the_tools_geotiff(tmp_path):
    pytest.importorskip("xarray")
    gdal = pytest.importorskip("osgeo.gdal")
    options = ["--size", "97x65", "--spacing", "2.7", "--epsg", "32633", "--origin", "500000.3,4999999.9"]
    result = run_tool(*options, "-o", tmp_path / "dem.tif")
    assert result.returncode == 0, result.stderr
    origin_x, step_x, _, origin_y, _, step_y = gdal.Open(str(tmp_path / "dem.tif")).GetGeoTransform()

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        array = fractal_terrain.to_xarray(size="97x65", spacing=2.7, epsg=32633, origin=(500000.3, 4999999.9))
    assert not [w for w in caught if "area of use" in str(w.message)]  # inside the zone
    assert array.x.values[0] == 500000.3 and array.y.values[0] == 4999999.9
    numpy.testing.assert_allclose(array.x.values, origin_x + (numpy.arange(97) + 0.5) * step_x, rtol=0, atol=1e-6)
    numpy.testing.assert_allclose(array.y.values, origin_y + (numpy.arange(65) + 0.5) * step_y, rtol=0, atol=1e-6)
    assert array.attrs["origin"] == (500000.3, 4999999.9)
    if importlib.util.find_spec("rioxarray"):
        # rioxarray writes it where the tool's file lies.
        array.rio.to_raster(tmp_path / "rio.tif")
        assert gdal.Open(str(tmp_path / "rio.tif")).GetGeoTransform() == (origin_x, step_x, 0, origin_y, 0, step_y)
    # The text as the tool takes it, too.
    local = fractal_terrain.to_xarray(size=65, origin="-10,20")
    assert local.x.values[0] == -10 and local.y.values[0] == 20 and local.y.values[-1] == 20 - 64 * 30
    with pytest.raises(ValueError, match="^origin: 'inf,0' is not accepted"):
        fractal_terrain.to_xarray(size=65, origin=(float("inf"), 0))
    with pytest.warns(UserWarning, match="beyond the area of use of EPSG:32633 .* give origin=\\(x, y\\)"):
        fractal_terrain.to_xarray(size=65, epsg=32633)


def test_to_xarray_sets_the_crs_of_epsg():
    pytest.importorskip("rioxarray")
    array = fractal_terrain.to_xarray(size=65, epsg=32633)
    assert array.rio.crs.to_epsg() == 32633 and array.attrs["epsg"] == 32633
    with pytest.raises(ValueError, match="^epsg: "):
        fractal_terrain.to_xarray(size=65, epsg=1000)


def tree(folder):
    """{name: bytes} of every file in folder, hidden ones included."""
    return {name: (folder / name).read_bytes() for name in sorted(os.listdir(folder))}


# (name, the tool's options, write_tiles' keywords): every format, sidecars,
# a GeoTIFF's coordinate system, a raw and an eroded map, and corner maps
# whose 16-bit samples take the range of the corner, not of the whole map.
TILE_SETS = [
    ("r16", ["--size", "513", "--tiles", "4", "--seed", "11"], {"size": 513, "tiles": 4, "seed": 11}),
    ("png", ["--size", "257", "--tiles", "2", "--max-height", "-300"], {"size": 257, "tiles": 2, "max_height": -300}),
    ("r32", ["--size", "129", "--tiles", "2", "--raw"], {"size": 129, "tiles": 2, "raw": True}),
    ("exr", ["--size", "257", "--tiles", "1"], {"size": 257, "tiles": 1}),
    ("tif", ["--size", "257", "--tiles", "2", "--epsg", "32633", "--spacing", "2.5"],
     {"size": 257, "tiles": 2, "epsg": 32633, "spacing": 2.5}),
    # Placed, cloud-optimized, Zstandard: every tile and the mosaic where the tool puts them.
    ("tif", ["--size", "257", "--tiles", "2", "--epsg", "32633", "--origin", "500000.5,5000000.25", "--cog",
             "--compression", "zstd"],
     {"size": 257, "tiles": 2, "epsg": 32633, "origin": (500000.5, 5000000.25), "cog": True, "compression": "zstd"}),
    ("r16", ["--size", "129", "--tiles", "2", "--erosion", "25"], {"size": 129, "tiles": 2, "erosion": 25}),
    ("r16", ["--size", "641x385", "--tiles", "2", "--raw", "--seed", "5"],
     {"size": "641x385", "tiles": 2, "raw": True, "seed": 5}),
    ("png", ["--size", "385x257", "--tiles", "2", "--roughness", "100", "--seed", "8"],
     {"size": "385x257", "tiles": 2, "roughness": 100, "seed": 8}),
    # Beyond the in-memory sets' 16 tiles per side, as the tool writes them in bands.
    ("r16", ["--size", "257", "--tiles", "64", "--stream", "--seed", "12"], {"size": 257, "tiles": 64, "seed": 12}),
    ("tif", ["--size", "385x193", "--tiles", "32", "--stream", "--epsg", "32633"],
     {"size": "385x193", "tiles": 32, "epsg": 32633}),
]


@pytest.mark.parametrize("extension, options, keywords", TILE_SETS, ids=[f"{c[0]} {c[2]}" for c in TILE_SETS])
def test_write_tiles_writes_the_tools_files_byte_for_byte(tmp_path, client, extension, options, keywords):
    (tmp_path / "tool").mkdir()
    (tmp_path / "cluster").mkdir()
    result = run_tool(*options, "-o", tmp_path / "tool" / f"land.{extension}")
    assert result.returncode == 0, result.stderr
    written = fractal_terrain.write_tiles(tmp_path / "cluster" / f"land.{extension}", client=client, **keywords)
    expected = tree(tmp_path / "tool")
    assert tree(tmp_path / "cluster") == expected
    assert sorted(os.path.basename(path) for path in written) == sorted(expected)
    # The manifest after the tiles, then a GeoTIFF set's mosaic over them.
    last = ["land.tiles.json", "land.vrt"] if extension == "tif" else ["land.tiles.json"]
    assert [os.path.basename(path) for path in written[-len(last):]] == last


def test_a_new_set_replaces_the_old_one_keeping_its_permissions(tmp_path, client):
    folder, tool = tmp_path / "cluster", tmp_path / "tool"
    folder.mkdir()
    tool.mkdir()
    fractal_terrain.write_tiles(folder / "land.r32", size=129, tiles=2, seed=1, client=client)
    os.chmod(folder / "land_x1_y0.r32", 0o640)
    fractal_terrain.write_tiles(folder / "land.r32", size=129, tiles=2, seed=2, client=client)
    assert (os.stat(folder / "land_x1_y0.r32").st_mode & 0o777) == 0o640
    assert run_tool("--size", "129", "--tiles", "2", "--seed", "2", "-o", tool / "land.r32").returncode == 0
    assert tree(folder) == tree(tool)


@pytest.mark.parametrize("extension", ["r16", "tif"])
def test_a_smaller_set_removes_the_old_sets_other_files_as_the_tool_does(tmp_path, client, extension):
    # 4 x 4 tiles replaced by 2 x 2: the old tiles beyond x1 y1, their
    # sidecars, and the old mosaic go; a file of no set stays.
    folder, tool = tmp_path / "cluster", tmp_path / "tool"
    for where in (folder, tool):
        where.mkdir()
        (where / "notes.txt").write_text("mine")
    fractal_terrain.write_tiles(folder / f"land.{extension}", size=129, tiles=4, seed=1, client=client)
    fractal_terrain.write_tiles(folder / f"land.{extension}", size=129, tiles=2, seed=2, client=client)
    for tiles, seed in (("4", "1"), ("2", "2")):
        result = run_tool("--size", "129", "--tiles", tiles, "--seed", seed, "-o", tool / f"land.{extension}")
        assert result.returncode == 0, result.stderr
    assert tree(folder) == tree(tool)
    assert "land_x3_y3." + extension not in tree(folder)


def test_a_file_that_is_no_manifest_of_ours_is_refused_before_any_task(tmp_path):
    (tmp_path / "land.tiles.json").write_text('{"tiles": "someone else\'s"}')
    before = tree(tmp_path)

    class NoTasks:
        def submit(self, *arguments, **keywords):
            raise AssertionError("a task was submitted")

    with pytest.raises(OSError, match="no tile manifest of this program"):
        fractal_terrain.write_tiles(tmp_path / "land.r16", size=129, tiles=2, client=NoTasks())
    assert tree(tmp_path) == before


class FailingWriter:
    """The compiled module, but for its writer `name`, which writes its file
    and then fails like a full disk where fails(its arguments) says so."""

    def __init__(self, real, name, fails):
        self.real, self.name, self.fails = real, name, fails

    def __getattr__(self, attribute):
        found = getattr(self.real, attribute)
        if attribute != self.name:
            return found

        def failing(*arguments, **keywords):
            found(*arguments, **keywords)  # the file exists, then the disk fails
            if self.fails(*arguments):
                raise OSError("no space left on device")

        return failing


# (the set's file, the new set's tiles per side, the writer that fails and
# where, how many files the old set has, one of them): the last tile,
# written by a worker; the mosaic, written by the client after every tile;
# one tile of 64 x 64 among 8,000 other files.
FAILED_WRITES = [
    ("land.r16", 2, "write_tile", lambda path, tiles, x, y, *rest: (x, y) == (1, 1), 9, "land_x1_y1.r16"),
    ("dem.tif", 2, "write_tile_mosaic", lambda *arguments: True, 6, "dem.vrt"),
    ("land.r16", 64, "write_tile", lambda path, tiles, x, y, *rest: (x, y) == (40, 63), 9, "land_x1_y1.r16"),
]


@pytest.mark.parametrize("name, tiles, writer, fails, count, kept", FAILED_WRITES,
                         ids=["a tile", "the mosaic", "a tile of 64 x 64"])
def test_a_failed_write_leaves_the_old_set_and_no_temporary_file(tmp_path, client, monkeypatch, name, tiles, writer,
                                                                fails, count, kept):
    old = fractal_terrain.write_tiles(tmp_path / name, size=129, tiles=2, seed=1, client=client)
    before = tree(tmp_path)
    # The workers run in this process: they call the failing writer.
    monkeypatch.setattr(fractal_terrain._tiles, "_native", FailingWriter(fractal_terrain._native, writer, fails))
    with pytest.raises(OSError, match="no space left"):
        fractal_terrain.write_tiles(tmp_path / name, size=257, tiles=tiles, seed=2, client=client)
    assert tree(tmp_path) == before and len(old) == count and kept in before


@pytest.mark.parametrize("keywords, most", [
    ({"size": 257, "tiles": 128}, r"64$"),
    ({"size": 257, "tiles": 32, "erosion": 10}, r"16 \(64 without erosion\)$"),
])
def test_tiles_per_side_beyond_the_tools_limit_are_refused(tmp_path, keywords, most):
    with pytest.raises(ValueError, match=r"^tiles: \d+ is not accepted; .* and be at most " + most):
        fractal_terrain.write_tiles(tmp_path / "map.r16", client=NoTasks(), **keywords)
    assert list(tmp_path.iterdir()) == []


class KillFirstTileWriter(distributed.WorkerPlugin):
    """Kills its worker's process in the middle of the first tile write of
    the whole cluster (a marker file says it happened), as a machine lost."""

    def __init__(self, marker):
        self.marker = marker

    def transition(self, key, start, finish, **kwargs):
        name = key if isinstance(key, str) else key[0]
        if finish == "executing" and name.startswith("_write_tile") and not os.path.exists(self.marker):
            open(self.marker, "w").close()
            import signal
            import threading

            threading.Timer(0.02, os.kill, (os.getpid(), signal.SIGKILL)).start()


def test_a_worker_killed_while_writing_tiles_costs_only_a_retry(tmp_path):
    cloudpickle = pytest.importorskip("cloudpickle")
    cloudpickle.register_pickle_by_value(__import__(__name__))
    (tmp_path / "tool").mkdir()
    (tmp_path / "cluster").mkdir()
    options = ["--size", "1025", "--tiles", "4", "--seed", "6"]
    assert run_tool(*options, "-o", tmp_path / "tool" / "land.r16").returncode == 0
    # Worker processes under nannies, which start a killed one again.
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  **fractal_terrain._tiles.LOCAL_ONLY) as cluster, \
            distributed.Client(cluster) as client:
        client.register_worker_plugin(KillFirstTileWriter(str(tmp_path / "killed")))
        fractal_terrain.write_tiles(tmp_path / "cluster" / "land.r16", size=1025, tiles=4, seed=6, client=client)
    assert (tmp_path / "killed").exists()
    assert tree(tmp_path / "cluster") == tree(tmp_path / "tool")


def test_maps_beyond_memory_are_lazy_windows_up_to_the_streamed_limit():
    # Raw: a rescaled map this large would first need a minute's extremes pass.
    array = fractal_terrain.to_dask(size=65537, chunks=4096, raw=True, seed=2)
    assert array.shape == (65537, 65537) and array.numblocks == (17, 17)
    # The last rows straddle the last two chunks; a row of one point ends the map.
    corner = array[-3:, 61000:61010].compute()
    assert corner.tobytes() == fractal_terrain.generate(size=65537, raw=True, seed=2,
                                                        window=(65534, 61000, 3, 10)).tobytes()
    assert corner[-1].tobytes() == array[0, 61000:61010].compute().tobytes()
    assert fractal_terrain.to_dask(size=262145, chunks=16384).numblocks == (17, 17)
    if importlib.util.find_spec("xarray"):
        dem = fractal_terrain.to_xarray(size="262145x70000", spacing=2, chunks=8192)
        assert dem.shape == (70000, 262145) and dem.x.values[-1] == 524288 and dem.y.values[0] == 139998


# (keywords, the start of the message): the map beyond memory is refused for
# erosion, which needs it whole, and in tiles too large to make in memory.
LARGE_REFUSALS = [
    ({"size": 65537, "erosion": 5}, r"^size: '65537' is not accepted for erosion, which needs the whole map in memory"),
    ({"size": 262146}, r"^size: '262146' is not accepted; give points per side from 2 to 262145,"),
]


@pytest.mark.parametrize("keywords, message", LARGE_REFUSALS, ids=[str(case[0]) for case in LARGE_REFUSALS])
def test_lazy_functions_refuse_what_they_cannot_make_window_by_window(tmp_path, keywords, message):
    class NoTasks:
        def __getattr__(self, name):
            raise AssertionError(f"client.{name} was used")

    with pytest.raises(ValueError, match=message):
        fractal_terrain.to_dask(**keywords)
    if importlib.util.find_spec("xarray"):
        with pytest.raises(ValueError, match=message):
            fractal_terrain.to_xarray(**keywords)
    with pytest.raises(ValueError, match=message):
        fractal_terrain.write_tiles(tmp_path / "map.r16", tiles=16, client=NoTasks(), **keywords)
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("size, tiles, advice", [
    (65537, 1, "e.g. tiles=2"),
    ("65537x129", 1, "e.g. tiles=2"),
    (262145, 4, "e.g. tiles=8"),
    # 262144 columns: no count up to 16 divides 262143 into tiles of at most 32769.
    ("262144x65", 1, "no number of tiles per side does that for this size"),
])
def test_tiles_too_large_to_make_in_memory_are_refused(tmp_path, size, tiles, advice):
    with pytest.raises(ValueError, match=r"^tiles: \d+ is not accepted for the .* map, whose tiles of \d+ x \d+ "
                                         r"points would each be made in memory; give tiles of at most 32769 points "
                                         r"per side[,;] " + advice + "$"):
        fractal_terrain.write_tiles(tmp_path / "map.r16", size=size, tiles=tiles)
    assert list(tmp_path.iterdir()) == []


def test_a_tile_far_into_a_map_beyond_memory_is_its_window_placed_in_the_map(tmp_path):
    from fractal_terrain import _native

    entries = {"size": 65537, "raw": True, "seed": 9}
    # One tile is written: the set's free space is not needed.
    files, manifest, _ = _native.tile_plan(str(tmp_path / "land.r32"), 16, ignore_free_space=True, **entries)
    x, y, path, sidecar, window = files[-1]
    assert (x, y, window) == (15, 15, (61440, 61440, 4097, 4097))
    heights = fractal_terrain.generate(window=window, **entries)
    _native.write_tile(str(tmp_path / "land.r32"), 16, x, y, heights, (-9.0, 9.0), path, sidecar, **entries)
    _native.write_tile_manifest(str(tmp_path / "land.r32"), 16, (-9.0, 9.0), manifest, **entries)
    assert (tmp_path / "land_x15_y15.r32").read_bytes() == heights.astype("<f4").tobytes()
    with open(sidecar) as file:
        placed = json.load(file)
    assert placed["tile"] == {"firstColumn": 61440, "firstRow": 61440, "mapColumns": 65537, "mapRows": 65537}
    with open(manifest) as file:
        listed = json.load(file)
    assert listed["map"] == {"columns": 65537, "rows": 65537} and len(listed["tileFiles"]) == 256
    assert listed["tileFiles"][-1]["firstColumn"] == 61440
    # A GeoTIFF tile, placed by its offsets in metres.
    gdal = pytest.importorskip("osgeo.gdal")
    entries["spacing"] = 2.5
    files, _, _ = _native.tile_plan(str(tmp_path / "dem.tif"), 16, epsg=32633, ignore_free_space=True, **entries)
    heights = fractal_terrain.generate(window=files[-1][4], **entries)
    _native.write_tile(str(tmp_path / "dem.tif"), 16, 15, 15, heights, (-9.0, 9.0), files[-1][2], epsg=32633,
                       **entries)
    dataset = gdal.Open(files[-1][2])
    # The corners of the pixels: the first column's centre at 61440 * 2.5 m, the first row's at (65536 - 61440) * 2.5 m.
    assert dataset.GetGeoTransform() == (153600 - 1.25, 2.5, 0, 10240 + 1.25, 0, -2.5)
    assert dataset.GetRasterBand(1).ReadAsArray().tobytes() == heights.tobytes()


# (function, keywords, what the message says): a misspelt entry, and
# generate()'s keywords that the functions of the whole map do not take, are
# named as Python names them, never pybind11's dump of the signatures.
MISPLACED_KEYWORDS = [
    ("to_dask", {"sed": 3}, r"'sed' \(did you mean 'seed'\?\); it takes generate\(\)'s entries: size, spacing"),
    ("to_dask", {"masks": True}, "'masks': the erosion's masks come from generate"),
    ("to_dask", {"window": (0, 0, 8, 8)}, "'window': it covers the whole map"),
    ("to_dask", {"epsg": 32633}, "'epsg': a plain array has no coordinates; to_xarray"),
    ("to_dask", {"origin": (0, 0)}, "'origin': a plain array has no coordinates; to_xarray\\(origin=...\\) places"),
    ("to_xarray", {"sed": 3}, "'sed' \\(did you mean 'seed'"),
    ("to_xarray", {"masks": True}, "'masks'"),
    ("to_xarray", {"window": (0, 0, 8, 8)}, "'window'"),
    ("write_tiles", {"sed": 3}, "'sed' \\(did you mean 'seed'"),
    ("write_tiles", {"masks": True}, "'masks'"),
    ("write_tiles", {"window": (0, 0, 8, 8)}, "'window'"),
    ("write_tiles", {"colour": "green"}, "'colour'; it takes"),
]


@pytest.mark.parametrize("function, keywords, message", MISPLACED_KEYWORDS,
                         ids=[f"{case[0]} {list(case[1])[0]}" for case in MISPLACED_KEYWORDS])
def test_a_keyword_that_is_no_entry_is_named(tmp_path, function, keywords, message):
    if function == "to_xarray":
        pytest.importorskip("xarray")
    arguments = [tmp_path / "m.r16"] if function == "write_tiles" else []
    if function == "write_tiles":
        keywords = dict(keywords, client=NoTasks())
    with pytest.raises(TypeError, match=rf"^{function}\(\) got an unexpected keyword argument {message}"):
        getattr(fractal_terrain, function)(*arguments, size=65, **keywords)
    assert list(tmp_path.iterdir()) == []


def test_the_checked_entries_are_generates_keywords():
    from fractal_terrain._entries import ENTRY_KEYWORDS

    keywords = list(inspect.signature(fractal_terrain.convert_entries).parameters)
    assert sorted(ENTRY_KEYWORDS) == sorted(keywords)


def test_every_function_checks_the_coordinate_system_as_the_tool_does(tmp_path):
    tool = run_tool("--size", "65", "--epsg", "4326", "-o", tmp_path / "m.tif")
    assert tool.returncode == 2 and list(tmp_path.iterdir()) == []
    refusal = tool.stderr.strip().removeprefix("fractal-terrain: ").replace("--epsg", "epsg")
    assert refusal.startswith("epsg: '4326' is not accepted; give the code of a projected coordinate system in metres")
    calls = [lambda: fractal_terrain.write_tiles(tmp_path / "m.tif", size=65, tiles=2, epsg=4326, client=NoTasks()),
             lambda: fractal_terrain.save(tmp_path / "m.tif", numpy.zeros((2, 2), numpy.float32), epsg=4326)]
    if importlib.util.find_spec("xarray"):
        calls.append(lambda: fractal_terrain.to_xarray(size=65, epsg=4326))
    for call in calls:
        with pytest.raises(ValueError) as raised:
            call()
        assert str(raised.value) == refusal
    assert list(tmp_path.iterdir()) == []
    if importlib.util.find_spec("xarray"):
        # A code the tool takes, as a number or its text.
        assert fractal_terrain.to_xarray(size=65, epsg="27700").attrs["epsg"] == 27700


def test_a_scheduler_that_cannot_be_reached_raises_its_own_error_and_leaves_nothing(tmp_path):
    with dask.config.set({"distributed.comm.timeouts.connect": "2s"}):
        with pytest.raises(OSError, match="127.0.0.1:1") as raised:
            fractal_terrain.write_tiles(tmp_path / "m.r16", size=65, tiles=2, client="tcp://127.0.0.1:1")
    assert "cancel" not in str(raised.value)
    assert list(tmp_path.iterdir()) == []
    with pytest.raises(TypeError, match="^client: give a dask.distributed Client, a scheduler's address"):
        fractal_terrain.write_tiles(tmp_path / "m.r16", size=65, tiles=2, client=42)
    assert list(tmp_path.iterdir()) == []


LISTENING = """
import sys, psutil
sys.path[:0] = {path!r}
import fractal_terrain, bigmap, distributed
if __name__ == "__main__":
    if sys.argv[1] == "write_tiles":
        clusters = fractal_terrain._tiles._local_cluster(n_workers=1, threads_per_worker=1)
    else:
        clusters = bigmap.local_cluster(1)
    with clusters:
        me = psutil.Process()
        print(sorted({{c.laddr.ip for p in [me] + me.children(recursive=True) for c in p.connections("tcp")
                      if c.status == psutil.CONN_LISTEN}}))
"""


@pytest.mark.parametrize("cluster", ["write_tiles", "bigmap"])
def test_local_clusters_listen_on_this_machine_alone(tmp_path, cluster):
    pytest.importorskip("psutil")
    script = tmp_path / "listening.py"
    script.write_text(LISTENING.format(path=sys.path))
    result = subprocess.run([sys.executable, str(script), cluster], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "['127.0.0.1']"


def test_bigmap_refuses_no_workers_and_names_the_manifest(tmp_path, capsys):
    bigmap = pytest.importorskip("bigmap")
    for workers in ["0", "-1", "two"]:
        with pytest.raises(SystemExit) as ended:
            bigmap.main([str(tmp_path / "dem.tif"), "--workers", workers])
        assert ended.value.code == 2
        assert f"--workers: '{workers}' is not accepted; give a whole number of at least 1" in capsys.readouterr().err
    assert list(tmp_path.iterdir()) == []
    result = subprocess.run([sys.executable, bigmap.__file__, str(tmp_path / "dem.tif"), "--size", "129",
                             "--tiles", "2", "--epsg", "32633", "--origin", "500000,5000000", "--workers", "1"],
                            capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    assert result.stdout.rstrip().endswith(f"6 files in {result.stdout.split(' in ')[1].split(' s,')[0]} s, "
                                           f"manifest {tmp_path / 'dem.tiles.json'}"), result.stdout
    assert json.loads((tmp_path / "dem.tiles.json").read_text())["origin"]["x"] == 500000


# A client of its own in a process that the test ends while the tiles are
# being written (workers in that process, as threads).
TERMINATED_CLIENT = """
import sys
sys.path[:0] = {path!r}
import distributed, fractal_terrain
if __name__ == "__main__":
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=False,
                                  **fractal_terrain._tiles.LOCAL_ONLY) as cluster, distributed.Client(cluster) as client:
        fractal_terrain.write_tiles(sys.argv[1], size=16385, tiles=8, raw=True, client=client)
"""


def end_while_writing(tmp_path, signal_number):
    """Runs TERMINATED_CLIENT into tmp_path/out and sends it signal_number
    once its first part file exists; returns its exit status."""
    script = tmp_path / "client.py"
    script.write_text(TERMINATED_CLIENT.format(path=sys.path))
    (tmp_path / "out").mkdir()
    process = subprocess.Popen([sys.executable, str(script), str(tmp_path / "out" / "land.r32")],
                               stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 120
    while not any(name.endswith(".part") for name in os.listdir(tmp_path / "out")):
        assert process.poll() is None, process.stderr.read()
        assert time.monotonic() < deadline, "no part file within two minutes"
        time.sleep(0.01)
    process.send_signal(signal_number)
    process.communicate(timeout=120)
    return process.returncode


def test_sigterm_ends_a_write_as_ctrl_c_does_leaving_no_file(tmp_path):
    assert end_while_writing(tmp_path, signal.SIGTERM) == -signal.SIGTERM
    assert os.listdir(tmp_path / "out") == []


def test_the_next_commit_removes_what_a_killed_client_left(tmp_path, client):
    assert end_while_writing(tmp_path, signal.SIGKILL) == -signal.SIGKILL
    left = os.listdir(tmp_path / "out")
    assert any(name.endswith(".part") for name in left) and any(name.startswith(".fractal-writer.") for name in left)
    written = fractal_terrain.write_tiles(tmp_path / "out" / "other.r16", size=65, tiles=2, client=client)
    assert sorted(os.listdir(tmp_path / "out")) == sorted(os.path.basename(path) for path in written)


def test_files_that_cannot_fit_are_refused_before_any_task(tmp_path):
    need = 262145 ** 2 * 4
    if shutil.disk_usage(tmp_path).free >= need:
        pytest.skip("this file system has room for a 262145-point map of floats")
    with pytest.raises(OSError, match=r"^cannot write '.*huge_x0_y0.r32': the files need up to 256.1 GiB on the "
                                      r"file system of '.*', but only .* is free there; .*ignore_free_space=True\)$"):
        fractal_terrain.write_tiles(tmp_path / "huge.r32", size=262145, tiles=16, raw=True, client=NoTasks())
    assert list(tmp_path.iterdir()) == []
    # Told to go on, it gets as far as the tasks.
    with pytest.raises(AssertionError, match="client.submit was used"):
        fractal_terrain.write_tiles(tmp_path / "huge.r32", size=262145, tiles=16, raw=True, client=NoTasks(),
                                    ignore_free_space=True)
    assert list(tmp_path.iterdir()) == []


def test_a_geotiff_sets_tiles_and_mosaic_say_metres_at_points(tmp_path, client):
    gdal = pytest.importorskip("osgeo.gdal")
    written = fractal_terrain.write_tiles(tmp_path / "dem.tif", size=129, tiles=2, epsg=32633, client=client)
    for path in [written[0], written[-1]]:  # a tile, the mosaic
        dataset = gdal.Open(path)
        assert dataset.GetRasterBand(1).GetUnitType() == "metre", path
        assert dataset.GetMetadataItem("AREA_OR_POINT") == "Point", path
