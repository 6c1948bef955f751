"""save(): the tool's writers and files for any float32 array, read back;
refused outputs and failed writes leave the old files as they were."""

import concurrent.futures
import json
import os
import pathlib
import subprocess
import sys
import warnings

import numpy
import pytest

import fractal_terrain
from conftest import read_png, run_tool

# The spacing of the files comes from the entries when save() is given none.
ENTRIES = {"size": 65, "spacing": "2.5", "seed": 12, "roughness": 30, "max_height": 800, "glaciation": 40}
TOOL_OPTIONS = ["--size", "65", "--spacing", "2.5", "--seed", "12", "--roughness", "30", "--max-height", "800",
                "--glaciation", "40"]


def tool_and_save(folder, name, entries=ENTRIES, tool_options=TOOL_OPTIONS, **save_options):
    """The tool's file of the entries and save()'s file of generate(entries), both named name."""
    (folder / "tool").mkdir()
    (folder / "save").mkdir()
    result = run_tool(*tool_options, "-o", folder / "tool" / name, "--preview", folder / "tool" / "preview.png")
    assert result.returncode == 0, result.stderr
    fractal_terrain.save(folder / "save" / name, fractal_terrain.generate(**entries), entries=entries,
                         preview=folder / "save" / "preview.png", **save_options)
    return folder / "tool", folder / "save"


def without_software(record):
    return {key: value for key, value in record.items() if key.lower() != "software"}


ERODED = {"size": 65, "spacing": "2.5", "erosion": 30, "talus_angle": 25, "erosion_rain": None}
ERODED_OPTIONS = ["--size", "65", "--spacing", "2.5", "--erosion", "30", "--talus-angle", "25"]


@pytest.mark.parametrize("name, entries, tool_options", [
    ("map.r32", ENTRIES, TOOL_OPTIONS),
    ("map.r16", ENTRIES, TOOL_OPTIONS),
    ("map.r32", ERODED, ERODED_OPTIONS),
], ids=["r32", "r16", "eroded r32"])
def test_raw_heightmaps_and_sidecars_are_the_tools(tmp_path, name, entries, tool_options):
    tool, save = tool_and_save(tmp_path, name, entries, tool_options)
    assert (save / name).read_bytes() == (tool / name).read_bytes()
    tool_sidecar = json.loads((tool / (name + ".json")).read_text())
    save_sidecar = json.loads((save / (name + ".json")).read_text())
    assert without_software(save_sidecar) == without_software(tool_sidecar)
    assert save_sidecar["software"].startswith("fractal_terrain ")


def test_format_names_the_format_whatever_the_extension(tmp_path):
    heights = fractal_terrain.generate(size=65)
    fractal_terrain.save(tmp_path / "map.bin", heights, format="R32")
    assert (tmp_path / "map.bin").read_bytes() == heights.astype("<f4").tobytes()
    assert json.loads((tmp_path / "map.bin.json").read_text())["file"] == "map.bin"


def test_png_and_preview_decode_to_the_tools_pictures(tmp_path):
    tool, save = tool_and_save(tmp_path, "map.png")
    for name in ["map.png", "preview.png"]:
        tool_samples, tool_texts = read_png(tool / name)
        save_samples, save_texts = read_png(save / name)
        assert save_samples.tobytes() == tool_samples.tobytes(), name
        assert without_software(save_texts) == without_software(tool_texts), name


def test_exr_is_the_tools_file_but_for_the_software_name(tmp_path):
    # No EXR reader comes with Debian's Python here; the tool's EXR is read
    # back with OpenEXR by the heightmap tests, and both names have one length.
    tool, save = tool_and_save(tmp_path, "map.exr")
    written = (save / "map.exr").read_bytes().replace(b"fractal_terrain 1", b"fractal-terrain 1")
    assert written == (tool / "map.exr").read_bytes()


@pytest.mark.parametrize("shape", [(1, 1), (3, 5), (40, 7)])
def test_any_float32_array_round_trips(tmp_path, shape):
    generator = numpy.random.default_rng(5)
    heights = (generator.standard_normal(shape) * 1e4).astype(numpy.float32)
    heights.flat[0] = -0.0
    fractal_terrain.save(tmp_path / "a.r32", heights, spacing=2.5)
    assert numpy.fromfile(tmp_path / "a.r32", "<f4").reshape(shape).view(numpy.uint32).tobytes() == \
        heights.view(numpy.uint32).tobytes()
    sidecar = json.loads((tmp_path / "a.r32.json").read_text())
    assert (sidecar["columns"], sidecar["rows"], sidecar["spacing"]) == (shape[1], shape[0], 2.5)
    assert "entries" not in sidecar

    fractal_terrain.save(tmp_path / "a.png", heights[::-1, ::-1])  # a view is written as its values
    samples, texts = read_png(tmp_path / "a.png")
    view = heights[::-1, ::-1]
    assert samples.shape == shape
    assert samples.flat[numpy.argmin(view)] == 0 and samples.flat[numpy.argmax(view)] == 65535 or shape == (1, 1)
    assert numpy.float32(texts["HeightMin"]) == view.min() and numpy.float32(texts["HeightMax"]) == view.max()


def test_a_preview_alone(tmp_path):
    fractal_terrain.save(None, fractal_terrain.generate(size=65), preview=str(tmp_path / "p.png"))
    assert sorted(os.listdir(tmp_path)) == ["p.png"]
    assert read_png(tmp_path / "p.png")[0].shape == (65, 65, 3)


heights = numpy.zeros((65, 65), numpy.float32)

# (name, save's arguments relative to the folder, exception, part of the message)
REFUSED_SAVES = [
    ("no extension", ("old", heights), {}, ValueError, "cannot tell the format of"),
    ("unknown format", ("old.r32", heights), {"format": "bmp"}, ValueError, "format: 'bmp' is not accepted"),
    ("format not a text", ("old.r32", heights), {"format": 32}, TypeError, "format: give png, r16, r32, exr or tif"),
    ("nothing to write", (None, heights), {}, ValueError, "nothing to write"),
    ("written twice", ("old.r32", heights), {"preview": "./old.r32"}, ValueError, "would be written twice"),
    ("a new file written twice", ("new.r32", heights), {"preview": "./new.r32"}, ValueError, "written twice"),
    ("the sidecar as the preview", ("old.r32", heights), {"preview": "folder.r32/../old.r32.json"}, ValueError,
     "written twice"),
    ("a directory", ("folder.r32", heights), {}, ValueError, "is a directory"),
    ("float64", ("old.r32", heights.astype(numpy.float64)), {}, TypeError, "the dtype is float64"),
    ("one dimension", ("old.r32", heights[0]), {}, ValueError, "give a 2-D array"),
    ("no rows", ("old.r32", heights[:0]), {}, ValueError, "give a 2-D array"),
    ("bad spacing", ("old.r32", heights), {"spacing": "far"}, ValueError, "spacing: 'far' is not accepted"),
    ("entries of another shape", ("old.r32", heights), {"entries": {"size": 129}}, ValueError, "make 129 x 129"),
    ("unknown entry", ("old.r32", heights), {"entries": {"colour": 1}}, ValueError, "'colour' is not an entry"),
    ("raw not a truth value", ("old.r32", heights), {"entries": {"size": 65, "raw": "yes"}}, TypeError,
     "raw: give True or False"),
    ("refused entry", ("old.r32", heights), {"entries": {"size": 65, "roughness": 101}}, ValueError,
     "roughness: '101' is not accepted"),
    ("expert option without erosion", ("old.r32", heights), {"entries": {"size": 65, "erosion_rain": 0.1}},
     ValueError, "erosion_rain: erosion is off; give erosion=N"),
    ("raw None in the entries", ("old.r32", heights), {"entries": {"size": 65, "raw": None}}, TypeError,
     "raw: give True or False, not None"),
    ("entries of other heights", ("old.r32", numpy.arange(65 * 65, dtype=numpy.float32).reshape(65, 65)),
     {"entries": {"size": 65}}, ValueError, "these heights do not, so they are not that map"),
    # The system would end these names at the NUL: old.r32 would be replaced.
    ("a NUL in the path", ("old.r32\0.png", heights), {}, ValueError, "^path: embedded null byte$"),
    ("a NUL in a bytes path", (b"old.r32\0", heights), {}, ValueError, "^path: embedded null byte$"),
    ("a NUL in a pathlib path", (pathlib.Path("old.r32\0"), heights), {}, ValueError, "^path: embedded null byte$"),
    ("a NUL in the preview", ("new.r32", heights), {"preview": "old.r32\0.png"}, ValueError,
     "^preview: embedded null byte$"),
    ("GeoTIFF without a pixel size", ("old.tif", heights), {"spacing": 0}, ValueError,
     "spacing: '0.0' is not accepted for a GeoTIFF"),
    ("too many threads", ("old.r32", heights), {"threads": 257}, ValueError, "threads: 257 is not accepted"),
    ("preview folder missing", ("old.r32", heights), {"preview": "missing/p.png"}, OSError,
     "cannot write 'missing/p.png'"),
    # The tool's own check and message: degrees are no metres.
    ("geographic coordinates", ("old.tif", heights), {"epsg": 4326}, ValueError,
     "^epsg: '4326' is not accepted; give the code of a projected coordinate system in metres: 32601-32660"),
    ("a coordinate system in no GeoTIFF", ("old.r32", heights), {"epsg": 32633}, ValueError,
     "^epsg: only a GeoTIFF records a coordinate system"),
    ("a cloud-optimized PNG", ("old.png", heights), {"cog": True}, ValueError,
     "^cog: only a GeoTIFF can be cloud-optimized"),
    ("a compression of no GeoTIFF", ("old.exr", heights), {"compression": "zstd"}, ValueError,
     "^compression: only a GeoTIFF's compression can be chosen"),
    ("an unknown compression", ("old.tif", heights), {"compression": "lzw"}, ValueError,
     "^compression: 'lzw' is not accepted; give deflate or zstd$"),
]


@pytest.mark.parametrize("arguments, options, exception, message", [r[1:] for r in REFUSED_SAVES],
                         ids=[r[0] for r in REFUSED_SAVES])
def test_a_refused_or_failed_save_leaves_the_old_files(tmp_path, monkeypatch, arguments, options, exception, message):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "folder.r32").mkdir()
    old = numpy.arange(4, dtype=numpy.float32).reshape(2, 2)
    fractal_terrain.save("old.r32", old)
    before = {name: (tmp_path / name).read_bytes() for name in ["old.r32", "old.r32.json"]}
    with pytest.raises(exception, match=message):
        fractal_terrain.save(*arguments, **options)
    assert sorted(os.listdir(tmp_path)) == ["folder.r32", "old.r32", "old.r32.json"]
    assert {name: (tmp_path / name).read_bytes() for name in before} == before


def test_entries_are_recorded_for_heights_changed_point_by_point(tmp_path):
    """A change to each height alone (a sea level here) keeps the edges a whole map repeats."""
    heights = numpy.maximum(fractal_terrain.generate(**ENTRIES), numpy.float32(300))
    fractal_terrain.save(tmp_path / "sea.r32", heights, entries=ENTRIES)
    assert json.loads((tmp_path / "sea.r32.json").read_text())["entries"]["seed"] == 12
    # A corner of a map repeats nothing: only its shape is checked.
    corner = numpy.arange(30 * 40, dtype=numpy.float32).reshape(30, 40)
    fractal_terrain.save(tmp_path / "corner.r32", corner, entries={"size": "40x30"})
    assert (tmp_path / "corner.r32").read_bytes() == corner.tobytes()


@pytest.mark.parametrize("name", ["map.png", "map.exr"])
def test_the_bytes_are_the_same_whatever_the_threads(tmp_path, name):
    # 1025 points per side: several blocks of rows in each compressed file.
    heights = fractal_terrain.generate(size=1025, seed=3)
    written = []
    for threads in [1, 2]:
        folder = tmp_path / str(threads)
        folder.mkdir()
        fractal_terrain.save(folder / name, heights, preview=folder / "preview.png", threads=threads)
        written.append({path.name: path.read_bytes() for path in folder.iterdir()})
    assert sorted(written[0]) == sorted([name, "preview.png"])
    assert written[0] == written[1]


def test_a_save_replaces_the_old_files(tmp_path):
    fractal_terrain.save(tmp_path / "m.r16", numpy.ones((2, 2), numpy.float32))
    new = fractal_terrain.generate(size=65)
    fractal_terrain.save(tmp_path / "m.r16", new, spacing=4)
    assert json.loads((tmp_path / "m.r16.json").read_text())["rows"] == 65
    assert os.path.getsize(tmp_path / "m.r16") == 65 * 65 * 2
    assert sorted(os.listdir(tmp_path)) == ["m.r16", "m.r16.json"]


def test_a_geotiff_records_the_coordinate_system_of_epsg(tmp_path):
    gdal = pytest.importorskip("osgeo.gdal")
    osr = pytest.importorskip("osgeo.osr")
    fractal_terrain.save(tmp_path / "dem.tif", fractal_terrain.generate(**ENTRIES), entries=ENTRIES, epsg="25832",
                         origin=(500000, 5500000))
    dataset = gdal.Open(str(tmp_path / "dem.tif"))
    system = osr.SpatialReference(wkt=dataset.GetProjection())
    assert system.GetAuthorityCode(None) == "25832" and system.GetLinearUnitsName() in ("metre", "meter")
    # Heights in metres at the points (not over areas), as GDAL reads them.
    assert dataset.GetRasterBand(1).GetUnitType() == "metre"
    assert dataset.GetMetadataItem("AREA_OR_POINT") == "Point"


def test_a_cloud_optimized_geotiff_is_the_tools_and_passes_gdals_validator(tmp_path):
    validator = pytest.importorskip("osgeo_utils.samples.validate_cloud_optimized_geotiff")
    entries = dict(ENTRIES, size=513)
    options = [*TOOL_OPTIONS[:1], "513", *TOOL_OPTIONS[2:], "--cog", "--compression", "zstd"]
    tool, save = tool_and_save(tmp_path, "dem.tif", entries, options, cog=True, compression="zstd", threads=2)
    assert (save / "dem.tif").read_bytes() == (tool / "dem.tif").read_bytes().replace(
        b"fractal-terrain", b"fractal_terrain")
    warnings, errors, _ = validator.validate(str(save / "dem.tif"), full_check=True)
    assert warnings == [] and errors == []


def test_a_placed_geotiff_is_the_tools_and_lies_at_its_origin(tmp_path):
    gdal = pytest.importorskip("osgeo.gdal")
    # Beyond a float's precision at these magnitudes.
    origin = (500000.25, 5000000.125)
    tool, save = tool_and_save(tmp_path, "dem.tif", ENTRIES,
                               [*TOOL_OPTIONS, "--epsg", "32633", "--origin", "500000.25,5000000.125"],
                               epsg=32633, origin=origin)
    assert (save / "dem.tif").read_bytes() == (tool / "dem.tif").read_bytes().replace(
        b"fractal-terrain", b"fractal_terrain")
    # GDAL shows the pixels' corner half a spacing beyond the first point.
    dataset = gdal.Open(str(save / "dem.tif"))
    assert dataset.GetGeoTransform() == (origin[0] - 1.25, 2.5, 0, origin[1] + 1.25, 0, -2.5)
    assert dataset.GetMetadataItem("AREA_OR_POINT") == "Point"


@pytest.mark.parametrize("options, exception, message", [
    ({"origin": (float("nan"), 0.0)}, ValueError, "^origin: 'nan,0.0' is not accepted; give the easting"),
    ({"origin": (1, float("inf"))}, ValueError, "^origin: '1,inf' is not accepted"),
    ({"origin": "1;2"}, ValueError, "^origin: '1;2' is not accepted"),
    ({"origin": (1, 2, 3)}, TypeError, "^origin: give \\(x, y\\)"),
    ({"origin": (True, 2)}, TypeError, "^origin: give two numbers, not a bool"),
    ({"origin": ("a", 2)}, ValueError, "^origin: 'a,2' is not accepted"),
])
def test_an_origin_that_places_nothing_is_refused(tmp_path, options, exception, message):
    with pytest.raises(exception, match=message):
        fractal_terrain.save(tmp_path / "m.tif", numpy.zeros((2, 2), numpy.float32), **options)
    with pytest.raises(ValueError, match="^origin: only a GeoTIFF \\(and its tiles. mosaic\\) places the map"):
        fractal_terrain.save(tmp_path / "m.png", numpy.zeros((2, 2), numpy.float32), origin=(1, 2))
    assert list(tmp_path.iterdir()) == []


def test_a_map_beyond_its_systems_area_of_use_is_written_with_the_tools_warning(tmp_path):
    heights = fractal_terrain.generate(**ENTRIES)
    tool = run_tool(*TOOL_OPTIONS, "--epsg", "32633", "-o", tmp_path / "tool.tif")
    assert tool.returncode == 0, tool.stderr
    expected = tool.stderr.strip().removeprefix("fractal-terrain: warning: ").split("; give")[0]
    assert expected.startswith("the map's points span x 0 to 160 m, y 0 to 160 m, beyond the area of use of "
                               "EPSG:32633 (WGS 84 / UTM zone 33N)")
    with pytest.warns(UserWarning) as caught:
        fractal_terrain.save(tmp_path / "m.tif", heights, entries=ENTRIES, epsg=32633)
    assert [str(warning.message) for warning in caught] == [
        expected + "; give origin=(x, y) to place the map's first point"]
    assert (tmp_path / "m.tif").exists()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        fractal_terrain.save(tmp_path / "m.tif", heights, entries=ENTRIES, epsg=32633, origin=(500000, 5000000))


def test_a_heightmap_named_as_a_tile_sets_map_replaces_the_set(tmp_path):
    assert run_tool("--size", "65", "--tiles", "2", "-o", tmp_path / "m.r16").returncode == 0
    (tmp_path / "m_x7_y7.r16").write_bytes(b"named like a tile, of no set")
    fractal_terrain.save(tmp_path / "m.png", fractal_terrain.generate(size=65))
    assert sorted(os.listdir(tmp_path)) == ["m.png", "m_x7_y7.r16"]


def test_saves_from_threads_at_once_each_write_their_own_files(tmp_path):
    maps = {seed: fractal_terrain.generate(size=129, seed=seed) for seed in range(6)}
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        list(pool.map(lambda seed: fractal_terrain.save(tmp_path / f"{seed}.r32", maps[seed],
                                                        preview=tmp_path / f"{seed}.png"), maps))
    for seed, heights in maps.items():
        assert (tmp_path / f"{seed}.r32").read_bytes() == heights.tobytes()
    assert len(os.listdir(tmp_path)) == 3 * len(maps)


@pytest.mark.parametrize("name", ["big.r32", "big.png", "big.exr"])
def test_a_write_that_fails_midway_leaves_the_old_files(tmp_path, name):
    # A file size limit makes the writer fail partway through (EFBIG), as a
    # full disk would; a process of its own keeps the limit away from pytest.
    old = fractal_terrain.generate(size=65)
    fractal_terrain.save(tmp_path / name, old, preview=tmp_path / "old-preview.png")
    before = {path.name: path.read_bytes() for path in tmp_path.iterdir()}
    script = (
        "import resource, signal, sys, fractal_terrain\n"
        "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
        "resource.setrlimit(resource.RLIMIT_FSIZE, (20000, 20000))\n"
        "try:\n"
        f"    fractal_terrain.save({str(tmp_path / name)!r}, fractal_terrain.generate(size=257))\n"
        "except OSError as error:\n"
        "    print(error)\n"
        "    sys.exit(3)\n")
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert result.returncode == 3, result.stderr
    assert result.stdout.startswith("cannot write"), result.stdout
    assert {path.name: path.read_bytes() for path in tmp_path.iterdir()} == before
