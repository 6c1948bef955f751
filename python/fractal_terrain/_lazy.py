"""The map as a lazy Dask array and an xarray DataArray: every chunk a window
of the map computed on its own, after one task that finds the raw field's
extremes. Dask and xarray are imported only when used."""

import functools
from typing import Any, Dict, List, Optional, Sequence, Tuple, Union

import numpy

from . import _native
from ._entries import check_entry_keywords

Chunks = Union[int, str, Tuple[Any, ...]]

def _window(entries: Dict[str, Any], extremes: Optional[Sequence[int]], row0: int, col0: int, rows: int,
            cols: int) -> numpy.ndarray:
    return _native.generate_window(window=(row0, col0, rows, cols), extremes=extremes, **entries)


# The compiled functions do not pickle: tasks call them through these.
def _raw_extremes(entries: Dict[str, Any]) -> Tuple[int, int]:
    return _native.raw_extremes(**entries)


def _whole_map(entries: Dict[str, Any]) -> numpy.ndarray:
    return _native.generate(**entries)


def _cut(whole: numpy.ndarray, row0: int, col0: int, rows: int, cols: int) -> numpy.ndarray:
    return numpy.ascontiguousarray(whole[row0:row0 + rows, col0:col0 + cols])


def _starts(sizes: Sequence[int]) -> List[int]:
    starts, position = [], 0
    for size in sizes:
        starts.append(position)
        position += size
    return starts


def _blocks(chunks: Tuple[Tuple[int, ...], Tuple[int, ...]]):
    """(i, j, row0, col0, rows, cols) of every block of the chunks."""
    for i, (row0, rows) in enumerate(zip(_starts(chunks[0]), chunks[0])):
        for j, (col0, cols) in enumerate(zip(_starts(chunks[1]), chunks[1])):
            yield i, j, row0, col0, rows, cols


def to_dask(size: Union[int, str] = 257, chunks: Chunks = 4096, **entries: Any):
    """The map of the entries as a lazy dask.array.Array of float32, shape
    (rows, columns): computed, it holds bit for bit what
    generate(size=size, **entries) returns. entries are generate()'s keywords;
    size goes up to 262145 points per side, as with generate(window=...),
    since no task holds the whole map (a 65537-point map is 16 GiB).

    chunks: as dask.array takes them (4096: blocks of 4096 x 4096 points). Each
    chunk is a window of the map computed on its own, without the rest of the
    map. A rescaled map (raw=False) first needs the raw field's extremes: one
    task of the graph, on which every chunk waits, finds them in a pass that
    skips what cannot change them (a few percent of a generation on smooth
    maps, about one at roughness=100; a few MB, on every core of its worker
    unless threads is given). Nothing is computed until asked (compute(),
    persist(), store(), to_zarr(), ...); the entries are checked at once, and
    a bad one raises generate()'s ValueError or TypeError before any task
    exists; a keyword that is none of generate()'s entries (a misspelling,
    masks, window, epsg) raises TypeError naming it.

    threads: each window task runs on one thread unless threads is given,
    since Dask runs many tasks side by side; the bits do not depend on it.

    Erosion needs the whole map: with erosion above 0 one task makes the whole
    eroded map on one worker (threads, default every core there) and the
    chunks are cut from it. That worker needs the memory that generate() needs
    for it (4 bytes a point for the heights, plus the erosion's working
    arrays), and holds the whole map until every chunk is cut; so an eroded
    map keeps generate()'s limit of 32769 points per side (ValueError above).
    """
    import dask.array
    from dask.base import tokenize
    from dask.highlevelgraph import HighLevelGraph

    check_entry_keywords("to_dask", entries)
    threads_given = "threads" in entries
    converted = _native.convert_window_entries(size=size, **entries)
    rows, columns, _ = _native.map_shape(**converted)
    chunks = dask.array.core.normalize_chunks(chunks, (rows, columns), dtype=numpy.float32)
    token = tokenize("fractal-terrain", __name__, _native.__version__, sorted(converted.items()), chunks)
    name = "fractal-terrain-" + token
    graph: Dict[Any, Any] = {}
    if converted["erosion"] > 0:
        whole = ("fractal-terrain-eroded-" + token,)
        graph[whole] = (functools.partial(_whole_map, converted),)
        for i, j, row0, col0, block_rows, block_cols in _blocks(chunks):
            graph[(name, i, j)] = (_cut, whole, row0, col0, block_rows, block_cols)
    else:
        window_entries = dict(converted, threads=converted["threads"] if threads_given else 1)
        extremes = None
        if not converted["raw"]:
            extremes = ("fractal-terrain-extremes-" + token,)
            pass_entries = dict(converted, threads=converted["threads"] if threads_given else 0)
            graph[extremes] = (functools.partial(_raw_extremes, pass_entries),)
        generate_window = functools.partial(_window, window_entries)
        for i, j, row0, col0, block_rows, block_cols in _blocks(chunks):
            graph[(name, i, j)] = (generate_window, extremes, row0, col0, block_rows, block_cols)
    layers = HighLevelGraph.from_collections(name, graph, dependencies=())
    return dask.array.Array(layers, name, chunks, dtype=numpy.float32,
                            meta=numpy.empty((0, 0), dtype=numpy.float32))


def labelled_heights(heights: Any, attrs: Dict[str, Any], spacing: float,
                     origin: Optional[Tuple[float, float]], epsg: Optional[int]) -> Any:
    """The heights (rows x columns, NumPy or Dask) as the DataArray "height"
    with the coordinates of coordinates(), attrs with epsg and origin added
    where given, and the CRS written where rioxarray is installed."""
    import xarray

    if epsg is not None:
        attrs["epsg"] = int(epsg)
    if origin is not None:
        attrs["origin"] = tuple(origin)
    y, x = coordinates(heights.shape[0], heights.shape[1], spacing, origin)
    array = xarray.DataArray(heights, dims=("y", "x"), name="height", attrs=attrs,
                             coords={"y": ("y", y, {"units": "m"}), "x": ("x", x, {"units": "m"})})
    if epsg is not None:
        try:
            import rioxarray  # noqa: F401  (registers the .rio accessor)
        except ImportError:
            return array
        array = array.rio.write_crs(f"EPSG:{int(epsg)}")
    return array


def coordinates(rows: int, columns: int, spacing: float,
                origin: Optional[Tuple[float, float]] = None) -> Tuple[numpy.ndarray, numpy.ndarray]:
    """(y, x) in metres of the points of a rows x columns map, as its GeoTIFF
    places them: point centres, y growing towards row 0; the first point
    (row 0, column 0) on origin = (x, y), or else the first column on x = 0
    and the last row on y = 0."""
    step = float(numpy.float32(spacing))  # the spacing as the files keep it
    if origin is None:
        x = numpy.arange(columns, dtype=numpy.float64) * step
        y = numpy.arange(rows - 1, -1, -1, dtype=numpy.float64) * step
    else:
        # As the GeoTIFF's tie points and the tiles' are computed.
        x = origin[0] + numpy.arange(columns, dtype=numpy.float64) * step
        y = origin[1] - numpy.arange(rows, dtype=numpy.float64) * step
    return y, x


def to_xarray(size: Union[int, str] = 257, chunks: Chunks = 4096, epsg: Optional[int] = None,
              origin: Optional[Union[Tuple[float, float], str]] = None, **entries: Any):
    """The map of to_dask(size, chunks, **entries) as a lazy xarray.DataArray
    named "height", dims ("y", "x"), with coordinates in metres placed as the
    tool's GeoTIFF places the points (centres; x = column * spacing, the first
    column on x = 0; y = (rows - 1 - row) * spacing, the last row on y = 0),
    its attrs: units "m" and long_name "height" (as CF names them), and the
    entries, as convert_entries() reads them (those that are None left out,
    raw as 0 or 1, so that netCDF can store them; threads, which changes no
    height, left out).

    epsg: the code of a projected coordinate system in metres, checked as the
    tool's --epsg checks it (the UTM zones and the common national grids;
    ValueError with the accepted codes otherwise, e.g. for 4326, whose
    coordinates are degrees): recorded in attrs["epsg"], and set as the
    array's CRS through rioxarray when it can be imported (array.rio.crs).
    A map whose points leave the system's area of use gets a UserWarning
    naming both, as the tool warns.

    origin: (x, y) in metres of the map's first point (row 0, column 0, the
    north-west one), as the tool's --origin takes it (ValueError for a value
    that is not finite): the coordinates are x = origin[0] + column *
    spacing and y = origin[1] - row * spacing, recorded in attrs["origin"],
    and a GeoTIFF of the array written through rioxarray lies where the
    tool's does.

    Stored as Zarr (array.to_dataset().to_zarr(store), with the zarr
    package), each chunk is made once and written as one Zarr chunk: the
    chunks are the same size but for the last, as Zarr needs, and with
    compute=False nothing is made until the returned task is computed.
    """
    import xarray  # noqa: F401  (missing, it fails before any map is made)

    check_entry_keywords("to_xarray", entries)
    if epsg is not None:
        epsg = _native.check_epsg(epsg)
    if origin is not None:
        origin = _native.check_origin(origin)
    heights = to_dask(size, chunks, **entries)
    converted = _native.convert_window_entries(size=size, **entries)
    if epsg is not None:
        warning = _native.area_of_use_warning(epsg, heights.shape[1], heights.shape[0], converted["spacing"], origin)
        if warning:
            import warnings

            hint = "" if origin is not None else "; give origin=(x, y) to place the map's first point"
            warnings.warn(warning + hint, UserWarning, stacklevel=2)
    attrs = {"units": "m", "long_name": "height"}
    attrs.update((key, int(value) if isinstance(value, bool) else value)
                 for key, value in converted.items() if value is not None and key != "threads")
    return labelled_heights(heights, attrs, converted["spacing"], origin, epsg)
