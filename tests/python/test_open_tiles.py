"""open_tiles(): a tile set read back through its manifest as one lazy
DataArray, a chunk per tile, whose mosaic is the map the same run writes
as one file, labelled as to_xarray() labels the map."""

import importlib.util
import json
import os

import numpy
import pytest

import fractal_terrain
from conftest import read_png, run_tool

dask = pytest.importorskip("dask")
xarray = pytest.importorskip("xarray")

pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")


def tool(folder, name, *options):
    folder.mkdir(exist_ok=True)
    result = run_tool(*options, "-o", folder / name)
    assert result.returncode == 0, result.stderr
    return folder / name


def whole_heights(path, mapping):
    """The heights of a whole-map file the tool wrote, as open_tiles gives a
    set's: 16-bit samples through the set's mapping (the whole map's range)."""
    extension = path.suffix[1:]
    if extension == "tif":
        rasterio = pytest.importorskip("rasterio")
        with rasterio.open(path) as dataset:
            return dataset.read(1)
    if extension == "png":
        samples, _ = read_png(path)
    else:
        sidecar = json.loads((path.parent / (path.name + ".json")).read_text())
        samples = numpy.fromfile(path, dtype="<u2" if extension == "r16" else "<f4")
        samples = samples.reshape(sidecar["rows"], sidecar["columns"])
    if extension in ("r16", "png"):
        low, high = mapping["min"], mapping["max"]
        return (low + samples.astype(numpy.float64) * ((high - low) / 65535.0)).astype(numpy.float32)
    return samples


# (file, the tool's options): every format read, a corner map of other
# columns than rows, a set written south-up, a placed GeoTIFF set.
SETS = [
    ("land.r32", ["--size", "257", "--tiles", "4", "--seed", "3"]),
    ("land.r32", ["--size", "385x257", "--tiles", "2", "--seed", "5", "--roughness", "70"]),
    ("land.r16", ["--size", "129", "--tiles", "8", "--max-height", "-300", "--flip-rows"]),
    ("land.png", ["--size", "257", "--tiles", "2", "--seed", "9"]),
    ("dem.tif", ["--size", "257", "--tiles", "4", "--epsg", "32633", "--origin", "500000,5000000"]),
]


@pytest.mark.parametrize("name, options", SETS, ids=[f"{c[0]} {' '.join(c[1])}" for c in SETS])
def test_a_tile_sets_mosaic_is_the_whole_map_one_chunk_per_tile(tmp_path, name, options):
    tiled = tool(tmp_path / "tiles", name, *options)
    untiled = [option for i, option in enumerate(options) if option != "--tiles" and options[i - 1] != "--tiles"]
    manifest = json.loads((tiled.parent / (tiled.stem + ".tiles.json")).read_text())
    whole = whole_heights(tool(tmp_path / "whole", name, *untiled), manifest.get("mapping16"))
    if "--flip-rows" in options:  # the file's rows run from the map's last: the array's from its first
        whole = numpy.ascontiguousarray(whole[::-1])
    array = fractal_terrain.open_tiles(tiled)
    count = int(options[options.index("--tiles") + 1])
    assert array.dtype == numpy.float32 and array.shape == whole.shape
    # A chunk per tile, each the tile less the edges it shares with the next ones.
    rows, columns = manifest["pointsPerTile"]["rows"], manifest["pointsPerTile"]["columns"]
    assert sorted(array.chunks[0]) == [rows - 1] * (count - 1) + [rows]
    assert array.chunks[1] == (columns - 1,) * (count - 1) + (columns,)
    assert array.values.tobytes() == whole.tobytes()
    # The manifest's own name opens the same set; chunks of other sizes read the same heights.
    assert fractal_terrain.open_tiles(tiled.parent / (tiled.stem + ".tiles.json")).values.tobytes() == whole.tobytes()
    rechunked = fractal_terrain.open_tiles(tiled, chunks=100)
    assert rechunked.chunks[1][0] == 100 and rechunked.values.tobytes() == whole.tobytes()


def test_the_heights_are_read_only_from_the_tiles_a_computation_touches(tmp_path, monkeypatch):
    tiled = tool(tmp_path / "tiles", "land.r32", "--size", "257", "--tiles", "8")
    reads = []
    real = fractal_terrain._open._read_tile
    monkeypatch.setattr(fractal_terrain._open, "_read_tile", lambda *arguments: reads.append(arguments[-1].path)
                        or real(*arguments))
    array = fractal_terrain.open_tiles(tiled)
    assert reads == []
    # Rows 30..33 and columns 60..65 straddle tiles (0, 0) .. (2, 1): edges of 33 points, 32 apart.
    part = array[30:34, 60:66].values
    assert sorted(os.path.basename(path) for path in reads) == ["land_x1_y0.r32", "land_x1_y1.r32",
                                                                "land_x2_y0.r32", "land_x2_y1.r32"]
    assert part.tobytes() == fractal_terrain.generate(size=257)[30:34, 60:66].tobytes()


@pytest.mark.parametrize("keywords", [{"seed": 4}, {"size": "200x150", "raw": True},
                                      {"epsg": 32633, "origin": (300000.5, 4000000.25), "spacing": 2.5}],
                         ids=["whole", "corner, raw", "placed"])
def test_coordinates_and_attrs_are_to_xarrays(tmp_path, keywords):
    distributed = pytest.importorskip("distributed")
    size = keywords.pop("size", 257)
    extension = "tif" if "epsg" in keywords else "r32"
    tiles = 2 if size == 257 else 1  # 199 x 149: no other count divides both
    with distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=False,
                                  **fractal_terrain._tiles.LOCAL_ONLY) as cluster, \
            distributed.Client(cluster) as client:
        fractal_terrain.write_tiles(tmp_path / f"map.{extension}", size=size, tiles=tiles, client=client, **keywords)
    opened = fractal_terrain.open_tiles(tmp_path / f"map.{extension}")
    expected = fractal_terrain.to_xarray(size=size, **keywords)
    assert opened.name == expected.name and opened.dims == expected.dims
    assert opened.attrs == expected.attrs
    for axis in ("x", "y"):
        assert opened[axis].values.tobytes() == expected[axis].values.tobytes()
        assert opened[axis].attrs == expected[axis].attrs
    if extension == "r32":
        assert opened.values.tobytes() == expected.values.tobytes()
    if "epsg" in keywords and importlib.util.find_spec("rioxarray") is not None:
        assert opened.rio.crs == expected.rio.crs and opened.rio.transform() == expected.rio.transform()


# (what is done to a good r32 set of 2 x 2, the error): open_tiles refuses
# what is not a set of this program before reading any heights.
def _edit_manifest(change):
    def edit(folder):
        path = folder / "land.tiles.json"
        data = json.loads(path.read_text())
        change(data)
        path.write_text(json.dumps(data))
    return edit


BROKEN = [
    (lambda folder: (folder / "land.tiles.json").unlink(), FileNotFoundError, "no tile manifest"),
    (lambda folder: (folder / "land_x1_y1.r32").unlink(), FileNotFoundError, "land_x1_y1.r32' that .* is missing"),
    (lambda folder: (folder / "land.tiles.json").write_text("{}"), ValueError, "no tile manifest of this program"),
    (lambda folder: (folder / "land.tiles.json").write_text("[1, "), ValueError, "no JSON"),
    (_edit_manifest(lambda data: data["tileFiles"][3].update(file="../land_x1_y1.r32")), ValueError,
     "not a file in its folder"),
    (_edit_manifest(lambda data: data["tileFiles"][3].update(x=2)), ValueError, "no tile of its 2 x 2"),
    (_edit_manifest(lambda data: data["tileFiles"].pop()), ValueError, "it lists 3 tiles of its 2 x 2"),
    (_edit_manifest(lambda data: data["pointsPerTile"].update(rows=100)), ValueError, "do not make its"),
    (_edit_manifest(lambda data: data.update(format="exr")), ValueError, "reads r16, r32, png and tif sets"),
]


@pytest.mark.parametrize("damage, error, message", BROKEN, ids=[case[2] for case in BROKEN])
def test_a_broken_set_is_refused_naming_what_is_wrong(tmp_path, damage, error, message):
    tool(tmp_path, "land.r32", "--size", "129", "--tiles", "2")
    damage(tmp_path)
    with pytest.raises(error, match=message):
        fractal_terrain.open_tiles(tmp_path / "land.r32")


# (the set, what its tile x0 y1 becomes, the error when it is read).
DAMAGED_TILES = [
    ("land.r32", lambda path: os.truncate(path, 100),
     "land_x0_y1.r32' holds 25 samples where its manifest has 65 x 65"),
    ("land.tif", lambda path: path.write_bytes(b"II*\0 not a tiff"), "cannot read '.*land_x0_y1.tif'"),
    ("land.png", lambda path: path.write_bytes((path.parent / "land_x1_y1.png").read_bytes()[:200]),
     "cannot read '.*land_x0_y1.png'"),
]


@pytest.mark.parametrize("name, damage, message", DAMAGED_TILES, ids=[case[0] for case in DAMAGED_TILES])
def test_a_damaged_tile_raises_when_it_is_read(tmp_path, name, damage, message):
    tool(tmp_path, name, "--size", "129", "--tiles", "2")
    damage(tmp_path / name.replace("land", "land_x0_y1"))
    array = fractal_terrain.open_tiles(tmp_path / name)
    assert array[:10, :10].values.shape == (10, 10)
    with pytest.raises(OSError, match=message):
        array.values
