"""Seamless fractal terrains as NumPy arrays, bit for bit the heights that the
fractal-terrain tool writes, and the tool's heightmap writers.

The functions are plain Python functions over the compiled module
fractal_terrain._native: they have real signatures and pickle by name, so a
cluster's workers (Dask, multiprocessing) can be handed them. Their errors
name these keywords, as the tool's name its options.

One map larger than a machine (up to 262145 points per side) spreads over a
Dask cluster window by window: to_dask() and to_xarray() give it as lazy
chunked arrays, write_tiles() writes the tool's tile sets from the workers
and open_tiles() reads a tile set back as one lazy array (these need dask,
distributed, xarray).
"""

import os
from typing import Dict, Literal, Mapping, Optional, Tuple, Union

import numpy
import numpy.typing

from . import _native
from ._lazy import to_dask, to_xarray
from ._open import open_tiles
from ._tiles import write_tiles
from ._windows import wrapped_window

__version__: str = _native.__version__

__all__ = ["generate", "convert_entries", "save", "generate_height_field", "rescale_and_flatten", "mesh",
           "splat",
           "to_dask", "to_xarray", "write_tiles", "open_tiles"]

Number = Union[int, float, str]
PathLike = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
Float32Array = numpy.typing.NDArray[numpy.float32]
# generate(..., masks=True): the heights and the erosion's masks by name.
HeightsAndMasks = Tuple[Float32Array, Dict[str, Float32Array]]

# Each function hands all of its own arguments (locals() before anything else
# is bound) to its compiled counterpart, which takes the same keywords: a new
# keyword is added to the signature alone.


def generate(
    size: Number = 257,
    spacing: Number = 30.0,
    seed: Number = 346,
    roughness: Number = 10,
    max_height: Number = 1000,
    glaciation: Number = 20,
    raw: bool = False,
    threads: Number = 0,
    erosion: Number = 0,
    erosion_iterations: Optional[Number] = None,
    erosion_rain: Optional[Number] = None,
    erosion_capacity: Optional[Number] = None,
    talus_angle: Optional[Number] = None,
    masks: bool = False,
    window: Optional[Tuple[int, int, int, int]] = None,
) -> Union[Float32Array, HeightsAndMasks]:
    """The terrain of the entries: a new C-contiguous float32 array of shape
    (rows, columns), row 0 first, bit for bit the heights that fractal-terrain
    writes for the same entries.

    Each entry is a number or its text, read as the tool reads its options
    (through the same conversions): size is 2^k + 1 from 65 to 32769 points per
    side for a whole, seamless map, or any other side from 2 to 32769, or
    "COLUMNSxROWS", for the corner of the next whole map (the same heights, bit
    for bit); spacing is kept as the nearest float; seed is read as the nearest
    double, cut off toward zero, and keeps the low 32 bits of that whole number
    (12.7 gives 12, 2**32 + 5 gives 5; above 2**53 the nearest double may be a
    neighbour, 2**53 + 1 gives the seed of 2**53); roughness is 0 to 100;
    max_height is cut off toward zero within the 32-bit range; glaciation
    (valley flattening) is 1 to 100; raw (True or False) gives the fractal
    field before the flattening; threads is 0 to 256, 0 meaning one per core
    (the heights are the same whatever the number). erosion is 0 to 100: 0
    none, above it the whole map becomes land shaped by rivers (branching
    valleys, sharp ridges, even hillsides; 50 a clear effect, 100 near the
    steady state); it still tiles and keeps its height range. Its expert
    options need an erosion above 0: erosion_iterations (rounds, default
    strength / 3 rounded up) is 1 to 100000, erosion_rain 0 to 1 (rain per
    point and round), erosion_capacity 0 to 1000 (how fast the rivers cut and
    the map nears its steady state each round), talus_angle 0 to 89 degrees
    (the steepest slope loose rock holds), each kept as the nearest float.

    masks=True (it needs an erosion above 0) returns a tuple (heights, masks)
    in place of the heights alone: masks is a dict of three new float32 arrays
    of the heights' shape, laid out as they are, from the same run (the
    heights are the same bits with or without): "flow", the points each point
    drains in the erosion's last round, itself included (1 or more);
    "deposition", the height laid down where rivers run (valley floors, fans,
    silted hollows); "wear", the height taken away where rivers run and the
    rock that fell from ground above its talus slope (channels and cliffs;
    both beyond the uplift, over all rounds, 0 or more, in the heights'
    units). A whole map's masks repeat their first row
    and column as their last ones, as its heights do. These are the values
    that fractal-terrain's --erosion-masks pictures scale: flow as ln(flow),
    each over its range from 0 onto 0..65535.

    None means "not given" only for the four expert options (the strength's
    defaults apply); for every other entry, raw and masks included, None is
    refused with TypeError rather than read as some value.

    Raises ValueError with the tool's message, naming these keywords, for an
    entry it refuses (also masks=True without erosion); TypeError for a value
    that is neither a number nor a text; MemoryError when the machine lacks the memory for the grid. The GIL
    is released while the heights are made, so several threads may generate
    at once. Ctrl-C raises KeyboardInterrupt (in the main thread, where Python
    handles signals): the synthesis, whole or in a window, stops within a
    tenth of a second, an erosion within that plus the round under way, and
    during an eroded map's synthesis the erosion never starts. Only a rescaled
    window's pass for the raw extremes runs to its end (a few seconds at
    262145 points per side, a minute at roughness=100).

    window: (row0, col0, rows, cols) gives only those rows and columns of the
    map, bit for bit the same heights, computed without the rest of it (a
    corner map's window is that of the corner); without erosion it needs
    memory for the window alone, and a rescaled map's window first finds the
    raw field's extremes, in a few MB, by a pass that skips what cannot change
    them (a few percent of a generation on smooth maps, about one at
    roughness=100); the extremes of the last 16 fields are kept, so a loop
    over one map's windows pays for that pass once. With a window, size goes up to the tool's streamed limit, 262145
    points per side (2^k + 1 to 262145 whole, any other side to 262145 the
    corner of the next whole map), since the map is never held: a window of a
    65537-point map costs its own points, whatever its place. With erosion
    the window is cut from the whole eroded map, which is built first (so the
    size keeps the limit of 32769): the erosion moves water and sediment
    across the whole map; with masks=True the masks are cut to the same
    window. A window of a whole (2^k + 1, seamless) map may run past its
    last row or column: its rows and columns go on from the map's first
    ones, as the map tiles, its period size - 1 points (the last row and
    column repeat the first), so that window[i, j] is the map's point
    ((row0 + i) % (size - 1), (col0 + j) % (size - 1)); row0 and col0 stay
    inside the map, and rows and cols may exceed it (the map repeats). Such
    a window is made from at most four windows inside the map (an eroded
    one cut from the whole eroded map, its masks too). Any other window
    that leaves the map (of a corner map, or starting outside it) raises
    ValueError.
    """
    entries = dict(locals())
    window = entries.pop("window")
    if window is None:
        return _native.generate(**entries)
    wrapped = wrapped_window(window, entries)
    if wrapped is not None:
        return wrapped
    return _native.generate_window(window=window, **entries)


def convert_entries(
    size: Number = 257,
    spacing: Number = 30.0,
    seed: Number = 346,
    roughness: Number = 10,
    max_height: Number = 1000,
    glaciation: Number = 20,
    raw: bool = False,
    threads: Number = 0,
    erosion: Number = 0,
    erosion_iterations: Optional[Number] = None,
    erosion_rain: Optional[Number] = None,
    erosion_capacity: Optional[Number] = None,
    talus_angle: Optional[Number] = None,
) -> Dict[str, Union[int, float, bool, str, None]]:
    """The entries as generate() reads them, without generating: a dict with
    the same keys holding the values the terrain is made from. size, seed,
    roughness, max_height, glaciation, threads, erosion and erosion_iterations
    are int (size is "COLUMNSxROWS" for a rectangle); raw is bool; spacing,
    erosion_rain, erosion_capacity and talus_angle are floats holding the text
    the tool prints for the float kept, the shortest that reads back to it
    (spacing=0.02 gives 0.02, not the float's widening 0.019999999552965164).
    With an erosion above 0 its expert options are the ones used, the
    strength's defaults where not given; with none they are None. Given back
    to generate(), the dict makes the same map.

    Raises ValueError with the tool's message for an entry it refuses, and
    TypeError, as generate() does.
    """
    return _native.convert_entries(**locals())


def save(
    path: Optional[PathLike],
    heights: Float32Array,
    *,
    spacing: Optional[Number] = None,
    format: Optional[Literal["png", "r16", "r32", "exr", "tif"]] = None,
    preview: Optional[PathLike] = None,
    entries: Optional[Mapping[str, Union[Number, bool, None]]] = None,
    threads: Number = 0,
    epsg: Optional[Number] = None,
    origin: Optional[Union[Tuple[Number, Number], str]] = None,
    cog: bool = False,
    compression: Optional[Literal["deflate", "zstd"]] = None,
    ignore_free_space: bool = False,
) -> None:
    """Writes a float32 array of shape (rows, columns) with the tool's writers.

    path: the heightmap (str, bytes or os.PathLike), or None for a preview
    alone; its extension (.png, .r16, .r32, .exr, .tif) gives the format unless
    format names one ("png", "r16", "r32", "exr" or "tif"). A .r16 or .r32 gets
    its JSON sidecar path + ".json". preview: an optional shaded-relief picture
    (8-bit RGB PNG). A path holding a NUL byte is refused (ValueError
    "embedded null byte"), as open() refuses it. spacing: the distance between
    points, as generate() reads it (default: the entries' spacing, else 30).
    threads: 0 to 256 threads for the writers that compress blocks of rows in
    parallel (PNG, EXR, the preview), 0 meaning one per core; the bytes are the
    same whatever the number. epsg: a projected coordinate system in metres
    recorded in a GeoTIFF, checked as the tool's --epsg checks it (ValueError
    for another format or code), with a UserWarning, as the tool warns, when
    the map's points leave the system's area of use. origin: (x, y), where a
    GeoTIFF puts the map's first point (row 0, column 0: its north-west one),
    in the system's metres, as the tool's --origin (ValueError for a value
    that is not finite, or another format); by default the first column lies
    on x = 0 and the last row on y = 0. cog: a GeoTIFF cloud-optimized whatever its
    size (tiles, overviews, the directories first), as the tool's --cog; maps
    above 4097 points a side always are. compression: a GeoTIFF's "deflate"
    (the default) or "zstd", as the tool's --compression. The GeoTIFF's
    strips or tiles are compressed on the threads too.

    entries: an optional dict with generate()'s keywords (missing ones take
    its defaults), recorded in the files as the tool records its entries. The
    heights are not made again to compare, which would cost what generate()
    costs; what is checked is what is cheap: the entries must make an array
    of this shape, and when they make a whole map (2^k + 1 points per side)
    its last row and column must repeat its first ones bit for bit, as those
    of every map generate() makes do. Entries of another seed or roughness
    with the same shape pass: record the ones the heights were made from.

    The files are written as the tool writes its own: complete before any
    takes its name, then replacing their targets all together, keeping a
    replaced file's permissions and writing through a symlink to the file it
    names. On a failure no new file appears and every file it would have
    replaced keeps its contents. Raises ValueError for an output or entry the
    tool would refuse (also an output that is not a regular file, or two
    outputs that are one file), TypeError for a heights array that is not
    float32, and OSError with the tool's message when a file cannot be
    written. The GIL is released while the files are written.

    Before anything is written, the free space of each file system is checked
    against what the files may take (exact for r16 and r32, the uncompressed
    size for the compressed formats): OSError with both numbers when they
    cannot fit; ignore_free_space=True goes on regardless. A heightmap named
    as a tile set's map (STEM.tiles.json beside it, written by the tool or
    write_tiles) replaces that set: its tiles and manifest go with the
    commit.
    """
    return _native.save(**locals())


def generate_height_field(
    n: int,
    seed: int,
    amplitude: float,
    H: float,
    *,
    out: Optional[Float32Array] = None,
    threads: int = 0,
) -> Float32Array:
    """The periodic fractal field of the core, before any rescaling: an
    (n + 1, n + 1) float32 array whose last row and column repeat the first
    ones and whose corners are 0. n is a power of two from 2 to 32768; seed a
    whole number within the 32-bit range; amplitude and H (the roughness
    exponent) are taken as the nearest floats. generate() uses amplitude =
    float(max_height // 2 rounded toward zero) and H = 1 - roughness / 100.

    out: an existing C-contiguous, writeable float32 array of that shape to
    fill instead of a new one (it is returned). threads as in generate().
    Raises ValueError for a bad n, seed, amplitude, H or out (shape,
    contiguity), and TypeError when out is not a float32 numpy.ndarray.
    """
    return _native.generate_height_field(**locals())


def rescale_and_flatten(
    heights: Float32Array,
    max_height: int,
    flattening: int,
    *,
    threads: int = 0,
) -> None:
    """Rescales a field in place as generate() does after
    generate_height_field(): the lowest points become max_height and the
    highest max_height * e^-k with k = flattening / 10, along the
    valley-flattening curve. heights is a C-contiguous, writeable float32
    array of any shape holding at most 2147483647 heights; max_height and
    flattening are whole numbers within the 32-bit range. Raises TypeError for
    another type or dtype (no copy is made, since the caller's array would
    stay unchanged) and ValueError for a non-contiguous or read-only array or
    a value out of range.
    """
    return _native.rescale_and_flatten(**locals())


def mesh(
    heights: Float32Array,
    spacing: float,
    max_error: float,
    *,
    max_triangles: Optional[int] = None,
) -> Tuple[numpy.typing.NDArray[numpy.float64], numpy.typing.NDArray[numpy.uint32]]:
    """The mesh of a square grid of heights whose every point lies within
    max_error of the mesh surface (vertically, in the heights' unit), as the
    tool's --mesh makes it: a right-triangulated irregular network with no
    point that error does not need (0 keeps the points off the planes around
    them, so a plane gives 2 triangles).

    heights: a float32 array of 2^k + 1 by 2^k + 1 points (3 to 32769), row 0
    first; spacing: the distance between neighbouring points, above 0;
    max_triangles: in place of max_error, the finest mesh of at most that
    many triangles (2 or more).

    Returns (vertices, triangles): vertices an (n, 3) float64 array of
    (column * spacing, row * spacing, height) of the grid points kept,
    triangles an (m, 3) uint32 array of indices into it, counter-clockwise
    seen from +z. Raises TypeError for heights of another dtype and
    ValueError for another shape, a spacing not above 0, a negative or NaN
    max_error, a max_triangles below 2, or a height that is not finite.
    """
    return _native.mesh(**locals())


def splat(
    heights: Float32Array,
    spacing: float,
    *,
    seamless: Optional[bool] = None,
    masks: Optional[Mapping[str, Float32Array]] = None,
    rules: Optional[str] = None,
) -> numpy.typing.NDArray[numpy.uint8]:
    """The splat (weight) map of a grid of heights, as the tool's --splat
    writes it: a new uint8 array of shape (rows, columns, 4), the pixels of
    the tool's RGBA PNG byte for byte for the same heights, masks and rules.
    Each point's four weights sum to exactly 255 (largest remainders).

    heights: a float32 array (rows, columns), row 0 first, in metres;
    spacing: the distance in metres between neighbouring points, above 0
    (kept as the nearest float32, as the tool keeps it), which sets the
    slopes and curvatures; seamless: whether the map wraps (its last row and
    column repeating its first), so slope and curvature at its edges read
    the points across the wrap and the splat map tiles; None takes a square
    of 2^k + 1 points (3 or more) as seamless, as the tool's whole maps are.
    masks: the erosion's masks of the same shape by name, "flow" (points
    drained, as generate(..., masks=True) gives it), "deposition" and/or
    "wear"; rules that look at a missing mask weigh 0. rules: the rules'
    text, as in a --splat-rules file (docs/engines.md); None gives the
    defaults: rock (R) on slopes steeper than 30 to 40 degrees, grass (G)
    where nothing else is, sediment (B) in low gentle hollows, on flat
    valley floors and where the erosion laid sediment down or rivers run,
    snow (A) on high ground (from 0.65 of the height range, full from 0.8)
    where the slope is below 30 to 40 degrees.

    The height fractions and the masks' fractions are of the arrays given:
    for the pixels of one of the tool's tiles, give the whole map and cut
    the tile out of the result, as the tool does.

    Raises TypeError for arrays of another dtype and ValueError for another
    shape, a spacing not above 0, an unknown mask, or rules that cannot be
    used (naming the line).
    """
    return _native.splat(**locals())

