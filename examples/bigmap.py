#!/usr/bin/python3
"""Writes one large map as a tile set on a Dask cluster.

Every tile is a task that computes its window of the map alone, bit for bit
the whole map's heights, and writes the tile's files into the folder; the
files are byte for byte what fractal-terrain --tiles writes for the same
options, and they take their names only when every tile is written. Without
--scheduler the tiles are made on a local cluster of this machine; with
--scheduler tcp://HOST:8786 on any Dask cluster whose workers can import
fractal_terrain and write to the folder (a shared file system).

    examples/bigmap.py out/land.r16 --size 65537 --tiles 16
    examples/bigmap.py out/dem.tif --size 16385 --tiles 8 --epsg 32633 --origin 500000,5000000
    examples/bigmap.py /shared/land.r16 --size 32769 --tiles 16 --scheduler tcp://head:8786

with fractal_terrain installed (pip, the wheel or cmake --install), or from
the build tree as

    PYTHONPATH=build/native/python/package examples/bigmap.py out/land.r16
"""

import argparse
import contextlib
import os
import sys
import time

import fractal_terrain


def worker_count(text):
    """--workers: a whole number of at least 1 (a cluster of none never runs a tile)."""
    if not text.isdigit() or int(text) < 1:
        raise argparse.ArgumentTypeError(f"'{text}' is not accepted; give a whole number of at least 1")
    return int(text)


def local_cluster(workers):
    """A local cluster whose every port listens on 127.0.0.1 alone: with
    dashboard_address=None, distributed 2022.12 still serves the scheduler's
    and the workers' HTTP routes on every interface."""
    from dask.distributed import LocalCluster

    # Processes, one thread each: a tile is one core's work.
    return LocalCluster(n_workers=workers, threads_per_worker=1,
                        dashboard_address="127.0.0.1:0", worker_dashboard_address="127.0.0.1:0",
                        scheduler_kwargs={"dashboard": False})


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("path", help="the map's name: its tiles are STEM_x{x}_y{y} beside it, in its format")
    parser.add_argument("--tiles", default="16", help="tiles per side, up to 64 (default 16)")
    parser.add_argument("--format", help="png, r16, r32, exr or tif (default: the path's extension)")
    parser.add_argument("--epsg", help="a projected coordinate system recorded in GeoTIFF tiles")
    parser.add_argument("--origin", help="X,Y: the map's first (north-west) point in the system's metres, for "
                                         "GeoTIFF tiles (default: the first column on x = 0, the last row on y = 0)")
    parser.add_argument("--cog", action="store_true", help="cloud-optimized GeoTIFF tiles")
    parser.add_argument("--compression", help="GeoTIFF tiles' compression: deflate (the default) or zstd")
    parser.add_argument("--scheduler", help="address of a Dask scheduler; default: a local cluster")
    parser.add_argument("--workers", type=worker_count, default=None,
                        help="workers of the local cluster (default: one per core)")
    parser.add_argument("--size", default="32769")
    parser.add_argument("--spacing", default="30")
    parser.add_argument("--seed", default="346")
    parser.add_argument("--roughness", default="10")
    parser.add_argument("--max-height", default="1000")
    parser.add_argument("--glaciation", default="20")
    parser.add_argument("--raw", action="store_true")
    return parser.parse_args(argv)


def main(argv=None):
    arguments = parse_arguments(argv)
    entries = dict(size=arguments.size, spacing=arguments.spacing, seed=arguments.seed,
                   roughness=arguments.roughness, max_height=arguments.max_height, glaciation=arguments.glaciation,
                   raw=arguments.raw)
    epsg = int(arguments.epsg) if arguments.epsg and arguments.epsg.isdigit() else arguments.epsg
    tiles = int(arguments.tiles) if arguments.tiles.isdigit() else arguments.tiles
    # The workers write the files themselves: give them the whole path.
    path = os.path.abspath(arguments.path)

    from dask.distributed import Client

    started = time.monotonic()
    with contextlib.ExitStack() as stack:
        if arguments.scheduler:
            client = stack.enter_context(Client(arguments.scheduler))
        else:
            cluster = stack.enter_context(local_cluster(arguments.workers))
            client = stack.enter_context(Client(cluster))
        try:
            written = fractal_terrain.write_tiles(path, tiles=tiles, client=client, format=arguments.format,
                                                  epsg=epsg, origin=arguments.origin, cog=arguments.cog,
                                                  compression=arguments.compression,
                                                  progress=sys.stderr.isatty(), **entries)
        except (ValueError, TypeError, OSError) as error:
            sys.exit(f"bigmap.py: {error}")
    manifest = next(path for path in written if path.endswith(".tiles.json"))
    print(f"{len(written)} files in {time.monotonic() - started:.1f} s, manifest {manifest}")


if __name__ == "__main__":
    main()
