"""The tool's tile sets written by the workers of a Dask cluster, each tile a
task that computes its window of the map and writes its files, byte for
byte what fractal-terrain --tiles writes."""

import contextlib
import os
import signal
import threading
import time
from typing import Any, Dict, Iterator, List, Optional, Sequence, Tuple, Union

from . import _native
from ._entries import check_entry_keywords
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
                sidecar_temporary: Optional[str], lock: str) -> Range:
    """Writes a tile's heightmap, and its sidecar when height_range is known;
    returns the tile's own height range. Where the client has given up its
    files meanwhile (its lock file is gone), the tile's files go too."""
    x, y, _, _, window = tile
    # A task run again (a retry, a worker lost) starts afresh; a failed one leaves nothing.
    _remove(temporary, sidecar_temporary)
    try:
        heights = _tile_heights(entries, extremes, window, whole)
        _native.write_tile(plan["path"], plan["tiles"], x, y, heights, height_range or (0.0, 0.0), temporary,
                           sidecar_temporary if height_range else None, plan["format"], **plan["geotiff"], **entries)
        _flush(temporary, sidecar_temporary if height_range else None)
        # The client removes the lock file before the files it gave up: a
        # tile that it may have missed removes its own.
        if not os.path.exists(lock):
            _remove(temporary, sidecar_temporary)
        return _native.height_range(heights)
    except BaseException:
        _remove(temporary, sidecar_temporary)
        raise


class _PartFiles:
    """The hidden names the workers write the files under, beside the files
    that paths name (through a symlink, the file it points to, which is the
    one replaced), and the claim on them in each folder: while this process
    lives it holds their lock, and once it is gone (even killed outright)
    the next commit in the folder, the tool's or write_tiles', removes what
    it left."""

    def __init__(self) -> None:
        self._owners: Dict[str, Any] = {}

    def temporary(self, path: str) -> str:
        target = os.path.realpath(path) if os.path.islink(path) else path
        folder, name = os.path.split(target)
        owner = self._owners.get(folder)
        if owner is None:
            owner = self._owners[folder] = _native.PartFileOwner(folder or ".")
        return os.path.join(folder, _native.part_file_name(name, owner.token))

    def lock(self, temporary: str) -> str:
        """The lock file that says temporary is still wanted."""
        return self._owners[os.path.dirname(temporary)].lock_path

    def release(self) -> None:
        for owner in self._owners.values():
            owner.release()


async def _tasks_ended(keys: List[str], dask_worker=None) -> None:
    """Waits, on a worker, until none of keys runs there any more (a minute
    at most): a cancelled task runs on to its end in its thread."""
    import asyncio

    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and set(keys) & set(dask_worker.active_threads.values()):
        await asyncio.sleep(0.02)


# Options of a LocalCluster that keep every port it opens on this machine:
# distributed 2022.12 still serves the scheduler's and the workers' HTTP
# routes on every interface when dashboard_address is None.
LOCAL_ONLY = {"dashboard_address": "127.0.0.1:0", "worker_dashboard_address": "127.0.0.1:0",
              "scheduler_kwargs": {"dashboard": False}}


@contextlib.contextmanager
def _local_cluster(**options: Any) -> Iterator[Any]:
    """A LocalCluster of this machine with a Client, listening on 127.0.0.1 alone."""
    import distributed

    with distributed.LocalCluster(**options, **LOCAL_ONLY) as cluster, distributed.Client(cluster) as local:
        yield local


@contextlib.contextmanager
def _client_or_local(client) -> Iterator[Any]:
    if client is None:
        with _local_cluster() as local:
            yield local
        return
    if isinstance(client, (str, bytes, os.PathLike)):
        # A scheduler's address: connected to for this call alone.
        import distributed

        with distributed.Client(os.fsdecode(client)) as connected:
            yield connected
        return
    if not all(hasattr(client, name) for name in ("submit", "cancel", "gather")):
        raise TypeError("client: give a dask.distributed Client, a scheduler's address (tcp://HOST:PORT) or None, "
                        f"not {type(client).__name__}")
    yield client


class _Terminated(BaseException):
    """SIGTERM or SIGHUP arrived: the files are removed, then the signal ends the process."""

    def __init__(self, signal_number: int) -> None:
        super().__init__(signal_number)
        self.signal_number = signal_number


@contextlib.contextmanager
def _terminating_signals_clean_up() -> Iterator[None]:
    """SIGTERM and SIGHUP end a write as Ctrl-C does, its temporary files
    removed, and then end the process as they would have; where Python
    handles them (the main thread) and nobody else has taken them."""
    taken = {}
    if threading.current_thread() is threading.main_thread():
        for number in (signal.SIGTERM, signal.SIGHUP):
            if signal.getsignal(number) == signal.SIG_DFL:
                def terminate(signal_number, _frame):
                    raise _Terminated(signal_number)

                taken[number] = signal.signal(number, terminate)
    try:
        yield
    except _Terminated as terminated:
        for number, previous in taken.items():
            signal.signal(number, previous)
        taken = {}
        os.kill(os.getpid(), terminated.signal_number)
        raise
    finally:
        for number, previous in taken.items():
            signal.signal(number, previous)


def write_tiles(path: Union[str, os.PathLike], size: Union[int, str] = 257, tiles: int = 2, client=None,
                format: Optional[str] = None, epsg: Optional[int] = None, progress: bool = False,
                ignore_free_space: bool = False, origin: Optional[Union[Tuple[float, float], str]] = None,
                cog: bool = False, compression: Optional[str] = None, **entries: Any) -> List[str]:
    """Writes the map of the entries as the tile set that
    fractal-terrain --size SIZE ... --tiles TILES -o PATH writes, byte for
    byte: TILES x TILES tiles named STEM_x{x}_y{y} beside PATH in PATH's
    format (or format: png, r16, r32, exr, tif), their sidecars for .r16 and
    .r32, the manifest STEM.tiles.json and, for a GeoTIFF set, its mosaic
    STEM.vrt (one GDAL dataset over the tiles). epsg records a coordinate
    system in a GeoTIFF set, as --epsg does (with a UserWarning when the map
    leaves the system's area of use); origin = (x, y) puts the map's first
    (north-west) point there, as --origin does; cog=True makes every GeoTIFF
    tile cloud-optimized and compression picks "deflate" or "zstd", as --cog
    and --compression do. entries are generate()'s
    keywords. Returns the paths written in the tool's order: the tiles, the
    manifest, then the mosaic where there is one. progress=True shows Dask's
    progress bar of the tasks on the terminal while they run.

    size goes up to 262145 points per side, in every format, as the tool
    writes them (in bands of rows above 32769): no task holds more than a
    tile, and a tile is made in memory, so it may have at most 32769 points
    per side (65537 needs tiles=2 or more; with 16 tiles of 4097, 64 MiB of
    heights each, a worker process peaks at about 170 MiB). An eroded map is
    made whole, so it keeps 32769. tiles goes up to 64 per side, as the tool
    writes a set in bands (--stream): each tile is its own task's file, and
    the commit holds every file of the set (8,193 for 64 x 64 .r16 tiles
    with their sidecars), raising the process's limit on open files as the
    tool does; an eroded map keeps the tool's 16.

    The tasks run on the workers of client (a dask.distributed Client, or a
    scheduler's address such as "tcp://head:8786", connected to for this
    call; by default a LocalCluster of this machine that listens on
    127.0.0.1 alone, closed afterwards), which must reach PATH's folder (a
    shared file system for a real cluster). Every tile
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
    should a task fail, or the job be interrupted (Ctrl-C; SIGTERM and
    SIGHUP too, which then end the process as they would have), the
    temporary files are removed and every existing file keeps its contents.
    A client killed outright (SIGKILL, a crash) cannot remove them: it holds
    a lock file in the folder while it runs, and the next commit there, the
    tool's or write_tiles', removes the temporaries of a client whose lock is
    free and whose process is gone. The files take
    their names through the tool's commit, under the same lock against a
    concurrent run; a set replaces an old one whole, removing the old set's
    files that it does not overwrite, as the old manifest lists them (a file
    there that is no manifest of this program is refused with OSError
    before any task is submitted). Tasks are retried
    (retries=2) when a worker is lost. The entries, tiles and paths are
    checked before any task is submitted: ValueError or TypeError with the
    tool's message, as generate() raises them (TypeError naming a keyword
    that is none of generate()'s entries; masks and window are not taken).
    epsg is checked as the tool's --epsg checks it.

    Before any task, the free space of each file system is checked against
    what the files may take (exact for r16 and r32, the uncompressed size
    for the others): OSError with both numbers when they cannot fit;
    ignore_free_space=True goes on regardless (for a file system that
    reports its free space wrongly).
    """
    check_entry_keywords("write_tiles", entries)
    threads_given = "threads" in entries
    converted = _native.convert_window_entries(size=size, **entries)
    path = os.fsdecode(os.fspath(path))
    if epsg is not None:
        epsg = _native.check_epsg(epsg)
    if origin is not None:
        origin = _native.check_origin(origin)
    geotiff = {"epsg": epsg, "origin": origin, "cog": cog, "compression": compression}
    files, manifest, heights_need_range = _native.tile_plan(path, tiles, format=format,
                                                            ignore_free_space=ignore_free_space, **geotiff,
                                                            **converted)
    mosaic = _native.tile_mosaic(path, tiles, format=format, **geotiff, **converted)
    plan = {"path": path, "tiles": tiles, "format": format, "geotiff": geotiff}
    task_entries = dict(converted, threads=converted["threads"] if threads_given else 1)
    with _terminating_signals_clean_up():
        parts = _PartFiles()
        try:
            return _write_and_commit(parts, client, path, tiles, format, geotiff, progress, converted, task_entries,
                                     threads_given, files, manifest, mosaic, heights_need_range, plan)
        finally:
            parts.release()


def _write_and_commit(parts: _PartFiles, client, path: str, tiles: int, format: Optional[str], geotiff: Dict[str, Any],
                      progress: bool, converted: Dict[str, Any], task_entries: Dict[str, Any], threads_given: bool,
                      files, manifest: str, mosaic: Optional[str], heights_need_range: bool,
                      plan: Dict[str, Any]) -> List[str]:
    temporaries = [(parts.temporary(tile[2]), None if tile[3] is None else parts.temporary(tile[3]))
                   for tile in files]
    manifest_temporary = parts.temporary(manifest)
    mosaic_temporary = None if mosaic is None else parts.temporary(mosaic)
    futures: List[Any] = []
    with _client_or_local(client) as cluster:
        import distributed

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
                                     parts.lock(temporary), pure=False, retries=2)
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
                                           format=format, **geotiff, **converted)
                        _flush(sidecar)
            _native.write_tile_manifest(path, tiles, map_range, manifest_temporary, format=format,
                                        **geotiff, **converted)
            _flush(manifest_temporary)
            if mosaic is not None:
                _native.write_tile_mosaic(path, tiles, mosaic_temporary, format=format, **geotiff, **converted)
                _flush(mosaic_temporary)
        except BaseException:
            # A failed client (one that never connected) must not hide the
            # error, nor keep the files from being removed.
            with contextlib.suppress(Exception):
                cluster.cancel(futures)
                distributed.wait(futures)
                # Before the process may end (SIGTERM): tasks that run in it.
                cluster.run(_tasks_ended, [future.key for future in futures])
            # The lock first: a task still writing then removes its own files.
            parts.release()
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
        _native.commit_tile_set(path, tiles, outputs, format=format, **geotiff, **converted)
    finally:
        for _, temporary in outputs:
            _remove(temporary)
    return [final for final, _ in outputs]
