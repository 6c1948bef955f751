"""A tile set on disk, the tool's or write_tiles', as one lazy xarray
DataArray through its manifest: one chunk per tile, each read from its file
only when computed, the edges that neighbouring tiles share taken once."""

import contextlib
import functools
import json
import os
from typing import Any, Dict, Iterator, List, Optional, Tuple, Union

import numpy

from . import _native
from ._lazy import labelled_heights

# The formats read, and how: raw samples with numpy, the others through GDAL.
_RAW_TYPES = {"r16": "<u2", "r32": "<f4"}
_RASTER_FORMATS = ("tif", "png")
_MAPPED_16 = ("r16", "png")
# The manifest's entries by generate()'s keywords.
_ENTRY_NAMES = {"size": "size", "spacing": "spacing", "seed": "seed", "roughness": "roughness",
                "maxHeight": "max_height", "glaciation": "glaciation", "raw": "raw"}
_EROSION_NAMES = {"strength": "erosion", "iterations": "erosion_iterations", "rain": "erosion_rain",
                  "capacity": "erosion_capacity", "talusAngle": "talus_angle"}
# As the tool bounds the manifests it reads before replacing a set.
_LARGEST_MANIFEST = 16 << 20


class _Tile:
    """Where a tile's points are and which of them the mosaic keeps."""

    def __init__(self, path: str, rows: int, columns: int, keep_rows: int, keep_columns: int) -> None:
        self.path, self.rows, self.columns = path, rows, columns
        self.keep_rows, self.keep_columns = keep_rows, keep_columns


def _problem(manifest: str, why: str) -> ValueError:
    return ValueError(f"path: '{manifest}' is not accepted: {why}")


@contextlib.contextmanager
def _gdal_errors_kept() -> Iterator[Any]:
    """GDAL, its messages kept for the exception rather than printed (the
    handler is this thread's alone, so the tiles' threads do not meet)."""
    from osgeo import gdal

    gdal.PushErrorHandler("CPLQuietErrorHandler")
    try:
        yield gdal
    finally:
        gdal.PopErrorHandler()


def _open_raster(gdal: Any, path: str) -> Any:
    dataset = gdal.Open(path)
    if dataset is None:
        raise OSError(f"cannot read '{path}': {gdal.GetLastErrorMsg() or 'GDAL cannot open it'}")
    return dataset


def _read_raster(tile: _Tile) -> numpy.ndarray:
    with _gdal_errors_kept() as gdal:
        dataset = _open_raster(gdal, tile.path)
        if (dataset.RasterYSize, dataset.RasterXSize) != (tile.rows, tile.columns) or dataset.RasterCount != 1:
            raise OSError(f"'{tile.path}' has {dataset.RasterCount} band(s) of {dataset.RasterYSize} x "
                          f"{dataset.RasterXSize} points where its manifest has one of {tile.rows} x {tile.columns}")
        samples = dataset.GetRasterBand(1).ReadAsArray()
        if samples is None:
            raise OSError(f"cannot read '{tile.path}': {gdal.GetLastErrorMsg()}")
        return samples


def _epsg_of(path: str) -> Optional[int]:
    """The EPSG code of a GeoTIFF's coordinate system, or None."""
    from osgeo import osr

    with _gdal_errors_kept() as gdal:
        projection = _open_raster(gdal, path).GetProjection()
        if not projection:
            return None
        system = osr.SpatialReference(wkt=projection)
        code = system.GetAuthorityCode(None) if system.GetAuthorityName(None) == "EPSG" else None
        return int(code) if code else None


def _read_tile(format: str, mapping: Optional[Tuple[float, float]], tile: _Tile) -> numpy.ndarray:
    """The heights of the tile that the mosaic keeps (its last row and column
    are the next tiles' first, but at the map's edges)."""
    count = tile.rows * tile.columns
    if format in _RAW_TYPES:
        samples = numpy.fromfile(tile.path, dtype=_RAW_TYPES[format], count=count + 1)
        if samples.size != count:
            raise OSError(f"'{tile.path}' holds {samples.size} samples where its manifest has "
                          f"{tile.rows} x {tile.columns}")
        samples = samples.reshape(tile.rows, tile.columns)
    else:
        samples = _read_raster(tile)
    samples = samples[:tile.keep_rows, :tile.keep_columns]
    if mapping is not None:
        # As the manifest says: min + value * (max - min) / 65535, in double, kept as float32.
        low, high = mapping
        samples = low + samples.astype(numpy.float64) * ((high - low) / 65535.0)
    return numpy.ascontiguousarray(samples, dtype=numpy.float32)


def _entry_keywords(entries: Dict[str, Any]) -> Dict[str, Any]:
    keywords = {_ENTRY_NAMES[name]: value for name, value in entries.items() if name in _ENTRY_NAMES}
    for name, value in (entries.get("erosion") or {}).items():
        if name in _EROSION_NAMES:
            keywords[_EROSION_NAMES[name]] = value
    return keywords


def _attrs_of(manifest: Dict[str, Any], spacing: float) -> Dict[str, Any]:
    """to_xarray()'s attrs for the entries the manifest records."""
    attrs: Dict[str, Any] = {"units": "m", "long_name": "height"}
    entries = manifest.get("entries")
    if not isinstance(entries, dict):
        attrs["spacing"] = spacing
        return attrs
    converted = _native.convert_window_entries(**_entry_keywords(entries))
    attrs.update((key, int(value) if isinstance(value, bool) else value)
                 for key, value in converted.items() if value is not None and key != "threads")
    return attrs


def _read_manifest(manifest: str) -> Dict[str, Any]:
    if not os.path.isfile(manifest):
        raise FileNotFoundError(f"path: no tile manifest '{manifest}' (a tile set's STEM.tiles.json)")
    if os.path.getsize(manifest) > _LARGEST_MANIFEST:
        raise _problem(manifest, "it is larger than any tile manifest")
    try:
        with open(manifest, "rb") as file:
            data = json.load(file)
    except (ValueError, UnicodeDecodeError) as error:
        raise _problem(manifest, f"it is no JSON ({error})") from None
    software = data.get("software", "") if isinstance(data, dict) else ""
    if not isinstance(software, str) or not software.startswith(("fractal-terrain ", "fractal_terrain ")):
        raise _problem(manifest, "it is no tile manifest of this program")
    return data


def _whole_number(data: Dict[str, Any], manifest: str, *keys: str) -> int:
    value: Any = data
    for key in keys:
        value = value.get(key) if isinstance(value, dict) else None
    if not isinstance(value, int) or isinstance(value, bool) or value < 1:
        raise _problem(manifest, f"its {'.'.join(keys)} is {value!r}, not a whole number from 1")
    return value


def _tiles_of(data: Dict[str, Any], manifest: str) -> Tuple[int, int, int, int, List[List[_Tile]]]:
    """(map rows, map columns, tile rows, tile columns, tiles[y][x])."""
    count = _whole_number(data, manifest, "tiles", "columns")
    if _whole_number(data, manifest, "tiles", "rows") != count:
        raise _problem(manifest, "its tiles are not as many per column as per row")
    tile_rows = _whole_number(data, manifest, "pointsPerTile", "rows")
    tile_columns = _whole_number(data, manifest, "pointsPerTile", "columns")
    rows = _whole_number(data, manifest, "map", "rows")
    columns = _whole_number(data, manifest, "map", "columns")
    if (tile_rows - 1) * count + 1 != rows or (tile_columns - 1) * count + 1 != columns:
        raise _problem(manifest, f"{count} x {count} tiles of {tile_columns} x {tile_rows} points sharing their "
                                 f"edges do not make its {columns} x {rows} map")
    folder = os.path.dirname(manifest)
    found: Dict[Tuple[int, int], _Tile] = {}
    listed = data.get("tileFiles")
    if not isinstance(listed, list):
        raise _problem(manifest, "it lists no tileFiles")
    for entry in listed:
        x, y, name = (entry.get(key) if isinstance(entry, dict) else None for key in ("x", "y", "file"))
        if not (isinstance(x, int) and isinstance(y, int) and 0 <= x < count and 0 <= y < count) or (x, y) in found:
            raise _problem(manifest, f"it lists {entry!r}, which is no tile of its {count} x {count}")
        # Its own folder's files alone, as the tool reads its manifests.
        if not isinstance(name, str) or name in ("", ".", "..") or "/" in name or "\0" in name:
            raise _problem(manifest, f"it lists {name!r}, which is not a file in its folder")
        path = os.path.join(folder, name)
        if not os.path.isfile(path):
            raise FileNotFoundError(f"path: the tile '{path}' that '{manifest}' lists is missing")
        found[(x, y)] = _Tile(path, tile_rows, tile_columns, tile_rows if y == count - 1 else tile_rows - 1,
                              tile_columns if x == count - 1 else tile_columns - 1)
    if len(found) != count * count:
        raise _problem(manifest, f"it lists {len(found)} tiles of its {count} x {count}")
    return rows, columns, tile_rows, tile_columns, [[found[(x, y)] for x in range(count)] for y in range(count)]


def _origin_of(data: Dict[str, Any], manifest: str) -> Optional[Tuple[float, float]]:
    origin = data.get("origin")
    if origin is None:
        return None
    try:
        return _native.check_origin((origin["x"], origin["y"]))
    except (KeyError, TypeError, ValueError):
        raise _problem(manifest, f"its origin {origin!r} is no point (x, y)") from None


def _manifest_path(path: str) -> str:
    """The manifest of the set: STEM.tiles.json itself, or beside the map's name STEM.EXT."""
    if path.endswith(".tiles.json"):
        return path
    folder, name = os.path.split(path)
    stem = name.rsplit(".", 1)[0] if "." in name else name
    return os.path.join(folder, stem + ".tiles.json")


def open_tiles(path: Union[str, os.PathLike], chunks: Optional[Any] = None):
    """The tile set at path (the name given to fractal-terrain --tiles or to
    write_tiles, STEM.EXT, or its manifest STEM.tiles.json) as a lazy
    xarray.DataArray of float32 over the whole map, read through the
    manifest: one dask chunk per tile, each read from its file when computed
    (never the whole map at once), the edge row and column that neighbouring
    tiles share taken once, so that the mosaic is the whole map that the
    same run writes as one file. The name, dims, coordinates and attrs are
    to_xarray()'s for the entries the manifest records (origin among them
    where the set was placed; epsg, and the CRS through rioxarray, from a
    GeoTIFF set's first tile); an eroded set's attrs hold its resolved
    erosion settings.

    Formats: .r32 (the heights), .r16 and .png (16-bit samples taken to
    heights as the manifest's mapping16 says, min + value * (max - min) /
    65535, in double and kept as float32), and .tif (float32); the last two
    are read through GDAL's Python bindings (osgeo.gdal). A set written south-up (rows flipped)
    is turned back to the map's order. chunks, when given, rechunks the
    array (dask's chunks), which then reads several tiles per chunk.

    Raises FileNotFoundError for a missing manifest or tile, ValueError for
    a manifest that is not one of this program's tile sets or does not
    describe its tiles (a tile outside the set, a file outside its folder)
    or a format it cannot read (.exr); reading a tile whose size differs
    from the manifest's raises OSError when it is computed. The set is not
    locked: a run that replaces it meanwhile changes what later reads find.
    """
    import dask.array
    import xarray  # noqa: F401  (missing, it fails before any file is read)
    from dask.base import tokenize
    from dask.highlevelgraph import HighLevelGraph

    manifest = _manifest_path(os.fsdecode(os.fspath(path)))
    data = _read_manifest(manifest)
    format = data.get("format")
    if format not in _RAW_TYPES and format not in _RASTER_FORMATS:
        raise _problem(manifest, f"its tiles are {format!r}; open_tiles reads r16, r32, png and tif sets")
    rows, columns, tile_rows, tile_columns, tiles = _tiles_of(data, manifest)
    mapping = None
    if format in _MAPPED_16:
        bounds = data.get("mapping16")
        if not (isinstance(bounds, dict) and all(isinstance(bounds.get(key), (int, float)) for key in ("min", "max"))):
            raise _problem(manifest, "its 16-bit tiles have no mapping16 (min, max)")
        mapping = (float(bounds["min"]), float(bounds["max"]))
    spacing = data.get("spacing")
    if not isinstance(spacing, (int, float)) or isinstance(spacing, bool) or not spacing > 0:
        raise _problem(manifest, f"its spacing {spacing!r} is no positive number")
    origin = _origin_of(data, manifest)
    south_up = str(data.get("rowOrder", "")).startswith("the map's last row first")

    count = len(tiles)
    row_chunks = tuple(tile.keep_rows for tile in (line[0] for line in tiles))
    column_chunks = tuple(tile.keep_columns for tile in tiles[0])
    stamps = [(tile.path, os.stat(tile.path).st_mtime_ns) for line in tiles for tile in line]
    name = "fractal-terrain-tiles-" + tokenize(os.path.abspath(manifest), os.stat(manifest).st_mtime_ns, stamps)
    read = functools.partial(_read_tile, format, mapping)
    graph = {(name, y, x): (read, tiles[y][x]) for y in range(count) for x in range(count)}
    heights = dask.array.Array(HighLevelGraph.from_collections(name, graph, dependencies=()), name,
                               (row_chunks, column_chunks), dtype=numpy.float32,
                               meta=numpy.empty((0, 0), dtype=numpy.float32))
    if south_up:
        heights = heights[::-1]
    if chunks is not None:
        heights = heights.rechunk(chunks)

    attrs = _attrs_of(data, float(spacing))
    epsg = _epsg_of(tiles[0][0].path) if format == "tif" else None
    return labelled_heights(heights, attrs, float(spacing), origin, epsg)
