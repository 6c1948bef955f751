"""The tool's tile sets written by the workers of a Dask cluster, each tile a
task that computes its window of the map and writes its files, byte for
byte what fractal-terrain --tiles writes."""

import contextlib
import os
import uuid
from typing import Any, Dict, List, Optional, Sequence, Tuple, Union

from . import _native
from ._lazy import _whole_map

Range = Tuple[float, float]


def _remove(*paths: Optional[str]) -> None:
    for path in paths:
        if path is not None:
            with contextlib.suppress(FileNotFoundError):
                os.remove(path)


def _flush(*paths: Optional[str]) -> None:
    """Puts the files' contents on disk before they take their names, as the
    tool does: a crash after the commit finds complete files."""
    for path in paths:
        if path is not None and os.path.exists(path):
            descriptor = os.open(path, os.O_RDONLY)
            try:
                os.fsync(descriptor)
            finally:
                os.close(descriptor)


def _tile_heights(entries: Dict[str, Any], extremes: Optional[Sequence[int]], window: Sequence[int],
                  whole=None):
    if whole is not None:
        row0, col0, rows, cols = window
        return whole[row0:row0 + rows, col0:col0 + cols]
    return _native.generate_window(window=tuple(window), extremes=extremes, **entries)


# The compiled functions do not pickle: tasks call them through these.
def _height_range(heights) -> Range:
    return _native.height_range(heights)


def _extremes_and_range(entries: Dict[str, Any]) -> Tuple[Optional[Tuple[int, int]], Range]:
    return _native.extremes_and_range(**entries)


def _fold_ranges(found: List[Range]) -> Range:
    return min(low for low, _ in found), max(high for _, high in found)


def _write_tile(entries: Dict[str, Any], extremes: Optional[Sequence[int]], whole, plan: Dict[str, Any],
                tile: Tuple[Any, ...], height_range: Optional[Range], temporary: str,
                sidecar_temporary: Optional[str]) -> Range:
    """Writes a tile's heightmap, and its sidecar when height_range is known;
    returns the tile's own height range."""
    x, y, _, _, window = tile
    # A task run again (a retry, a worker lost) starts afresh; a failed one leaves nothing.
    _remove(temporary, sidecar_temporary)
    try:
        heights = _tile_heights(entries, extremes, window, whole)
        _native.write_tile(plan["path"], plan["tiles"], x, y, heights, height_range or (0.0, 0.0), temporary,
                           sidecar_temporary if height_range else None, plan["format"], plan["epsg"], **entries)
        _flush(temporary, sidecar_temporary if height_range else None)
        return _native.height_range(heights)
    except BaseException:
        _remove(temporary, sidecar_temporary)
        raise


def _temporary(path: str, token: str) -> str:
    """A hidden name beside the file that path names (through a symlink, the
    file it points to, which is the one replaced)."""
    target = os.path.realpath(path) if os.path.islink(path) else path
    folder, name = os.path.split(target)
    return os.path.join(folder, f".{name}.{token}.part")


@contextlib.contextmanager
def _client_or_local(client):
    if client is not None:
        yield client
        return
    import distributed

    with distributed.LocalCluster(dashboard_address=None) as cluster, distributed.Client(cluster) as local:
        yield local


def write_tiles(path: Union[str, os.PathLike], size: Union[int, str] = 257, tiles: int = 2, client=None,
                format: Optional[str] = None, epsg: Optional[int] = None, progress: bool = False,
                **entries: Any) -> List[str]:
    """Writes the map of the entries as the tile set that
    fractal-terrain --size SIZE ... --tiles TILES -o PATH writes, byte for
    byte: TILES x TILES tiles named STEM_x{x}_y{y} beside PATH in PATH's
    format (or format: png, r16, r32, exr, tif), their sidecars for .r16 and
    .r32, the manifest STEM.tiles.json and, for a GeoTIFF set, its mosaic
    STEM.vrt (one GDAL dataset over the tiles). epsg records a coordinate
    system in a GeoTIFF set, as --epsg does. entries are generate()'s
    keywords. Returns the paths written in the tool's order: the tiles, the
    manifest, then the mosaic where there is one. progress=True shows Dask's
    progress bar of the tasks on the terminal while they run.

    size goes up to 262145 points per side, in every format (the tool writes
    only .r16 and .r32 above 32769): no task holds more than a tile, and a
    tile is made in memory, so it may have at most 32769 points per side
    (65537 needs tiles=2 or more; with 16 tiles of 4097, 64 MiB of heights
    each, a worker process peaks at about 170 MiB). An eroded map is made
    whole, so it keeps 32769.

    The tasks run on the workers of client (a dask.distributed Client; by
    default a LocalCluster of this machine, closed afterwards), which must
    reach PATH's folder (a shared file system for a real cluster). Every tile
    is computed once, as its own window of the map, never the whole map,
    spread over the workers, each needing memory for about two tiles. First
    one task finds the raw field's extremes and, for the formats that map
    heights to 16 bits (png, r16) and exr, which records it, the map's
    height range, in a pass that skips what cannot change them (a few
    percent of a generation on smooth maps, about one at roughness=100; on
    every core of its worker unless threads is given). With erosion one task
    makes the whole eroded map (the memory generate() needs, on one worker)
    and the tiles are cut from it.

    All or nothing: the files are written under hidden temporary names in
    PATH's folder and take their names only when every tile is written;
    should a task fail, or the job be interrupted, the temporary files are
    removed and every existing file keeps its contents. The files take
    their names through the tool's commit, under the same lock against a
    concurrent run; a set replaces an old one whole, removing the old set's
    files that it does not overwrite, as the old manifest lists them (a file
    there that is no manifest of this program is refused with OSError
    before any task is submitted). Tasks are retried
    (retries=2) when a worker is lost. The entries, tiles and paths are
    checked before any task is submitted: ValueError or TypeError with the
    tool's message, as generate() raises them.
    """
    threads_given = "threads" in entries
    converted = _native.convert_window_entries(size=size, **entries)
    path = os.fsdecode(os.fspath(path))
    files, manifest, heights_need_range = _native.tile_plan(path, tiles, format=format, epsg=epsg, **converted)
    mosaic = _native.tile_mosaic(path, tiles, format=format, epsg=epsg, **converted)
    plan = {"path": path, "tiles": tiles, "format": format, "epsg": epsg}
    task_entries = dict(converted, threads=converted["threads"] if threads_given else 1)
    token = uuid.uuid4().hex[:12]
    temporaries = [(_temporary(tile[2], token), None if tile[3] is None else _temporary(tile[3], token))
                   for tile in files]
    manifest_temporary = _temporary(manifest, token)
    mosaic_temporary = None if mosaic is None else _temporary(mosaic, token)
    with _client_or_local(client) as cluster:
        import distributed

        futures = []
        try:
            whole = extremes = height_range = None
            # The few numbers every tile needs come back to the client and go
            # to the tiles as values: a worker lost later then costs only its
            # own tiles, never a result that others wait for.
            if converted["erosion"] > 0:
                whole = cluster.submit(_whole_map, converted, pure=False, retries=2)
                ranged = cluster.submit(_height_range, whole, pure=False, retries=2)
                futures += [whole, ranged]
                height_range = ranged.result()
            elif not converted["raw"] or heights_need_range:
                # The extremes, and the range where the heightmaps need it, in one
                # task: a pass that skips what cannot change them costs a small
                # part of a generation (on every core of its worker unless threads
                # is given; nothing else runs until it is done).
                pass_entries = dict(converted, threads=converted["threads"] if threads_given else 0)
                prepared = cluster.submit(_extremes_and_range, pass_entries, pure=False, retries=2)
                futures.append(prepared)
                extremes, found_range = prepared.result()
                if heights_need_range:
                    height_range = found_range
            # Where the heightmaps do not need the range, they are written
            # first and their ranges make the map's, which the sidecars take.
            writes = [cluster.submit(_write_tile, task_entries, extremes, whole, plan, tile,
                                     height_range if heights_need_range else None, temporary, sidecar,
                                     pure=False, retries=2)
                      for tile, (temporary, sidecar) in zip(files, temporaries)]
            futures += writes
            if progress:
                distributed.progress(futures, notebook=False)
            distributed.wait(writes)
            tile_ranges = cluster.gather(writes)
            map_range = height_range if height_range is not None else _fold_ranges(tile_ranges)
            if not heights_need_range:
                for tile, (_, sidecar) in zip(files, temporaries):
                    if sidecar is not None:
                        _native.write_tile(path, tiles, tile[0], tile[1], None, map_range, None, sidecar,
                                           format=format, epsg=epsg, **converted)
                        _flush(sidecar)
            _native.write_tile_manifest(path, tiles, map_range, manifest_temporary, format=format,
                                        epsg=epsg, **converted)
            _flush(manifest_temporary)
            if mosaic is not None:
                _native.write_tile_mosaic(path, tiles, mosaic_temporary, format=format, epsg=epsg, **converted)
                _flush(mosaic_temporary)
        except BaseException:
            cluster.cancel(futures)
            with contextlib.suppress(Exception):
                distributed.wait(futures)
            for temporary, sidecar in temporaries:
                _remove(temporary, sidecar)
            _remove(manifest_temporary, mosaic_temporary)
            raise
    # Every file is complete: now they take their names, as the tool's do.
    outputs = []
    for tile, (temporary, sidecar) in zip(files, temporaries):
        outputs.append((tile[2], temporary))
        if sidecar is not None:
            outputs.append((tile[3], sidecar))
    outputs.append((manifest, manifest_temporary))
    if mosaic is not None:
        outputs.append((mosaic, mosaic_temporary))
    # The tool's own commit: under the directories' locks, all or nothing,
    # the old set's files that this one does not overwrite removed with it.
    try:
        _native.commit_tile_set(path, tiles, outputs, format=format, epsg=epsg, **converted)
    finally:
        for _, temporary in outputs:
            _remove(temporary)
    return [final for final, _ in outputs]
