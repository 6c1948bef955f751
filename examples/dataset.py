#!/usr/bin/python3
"""Writes a dataset of terrains, one map per seed, on a Dask cluster.

Each map is one task: generate() and save() on a worker, which writes the
heightmap (and its sidecar) straight into the dataset's folder. The folder
gets an index, index.csv, with one row per map: its file, its entries, its
height range and its erosion. Without --scheduler the maps are made on a
local cluster of this machine; with --scheduler tcp://HOST:8786 on any Dask
cluster whose workers can import fractal_terrain and write to the folder (a
shared file system). Dask spreads the tasks; nothing of ours runs in between.

    examples/dataset.py out/ --count 1000 --size 513 --format r16
    examples/dataset.py eroded/ --count 1000 --erosion 50
    examples/dataset.py /shared/maps --count 100000 --scheduler tcp://head:8786

with fractal_terrain installed (pip, the wheel or cmake --install), or from
the build tree as

    PYTHONPATH=build/native/python/package examples/dataset.py out/ --count 10
"""

import argparse
import contextlib
import csv
import os
import sys

import fractal_terrain

# The entries of generate() that every map of a dataset shares; the seed
# varies from map to map.
SHARED_ENTRIES = ("size", "spacing", "roughness", "max_height", "glaciation", "raw", "erosion")
# The erosion's strength stands last, after the height range, so that the
# columns of an index written without it keep their places.
INDEX_COLUMNS = ("file", "seed", "size", "spacing", "roughness", "max_height", "glaciation", "raw",
                 "height_min", "height_max", "erosion")


def map_file_name(seed, file_format):
    return f"map_{seed}.{file_format}"


def make_map(seed, entries, folder, file_format, threads=1):
    """One task: the map of seed written into folder; returns its index row.

    threads=1 by default: the cluster's workers already keep the cores busy
    with a map each."""
    heights = fractal_terrain.generate(seed=seed, threads=threads, **entries)
    name = map_file_name(seed, file_format)
    fractal_terrain.save(os.path.join(folder, name), heights, entries=dict(entries, seed=seed))
    converted = fractal_terrain.convert_entries(seed=seed, **entries)
    return dict(file=name, seed=converted["seed"], **{key: converted[key] for key in SHARED_ENTRIES},
                height_min=float(heights.min()), height_max=float(heights.max()))


def write_dataset(client, folder, seeds, entries, file_format="r32"):
    """Makes the map of every seed on the client's cluster, one task each,
    and writes the index; returns its rows, in the order of seeds."""
    os.makedirs(folder, exist_ok=True)
    futures = client.map(make_map, list(seeds), entries=entries, folder=folder, file_format=file_format)
    rows = client.gather(futures)
    index_path = os.path.join(folder, "index.csv")
    temporary = index_path + ".tmp"
    with open(temporary, "w", newline="") as index:
        writer = csv.DictWriter(index, fieldnames=INDEX_COLUMNS)
        writer.writeheader()
        writer.writerows(rows)
    os.replace(temporary, index_path)
    return rows


def worker_count(text):
    """--workers: a whole number of at least 1 (a cluster of none never runs a map)."""
    if not text.isdigit() or int(text) < 1:
        raise argparse.ArgumentTypeError(f"'{text}' is not accepted; give a whole number of at least 1")
    return int(text)


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder", help="where the maps and index.csv go")
    parser.add_argument("--count", type=int, default=100, help="number of maps (default 100)")
    parser.add_argument("--first-seed", type=int, default=1, help="seed of the first map; the next ones follow")
    parser.add_argument("--format", default="r32", choices=("png", "r16", "r32", "exr"),
                        help="heightmap format (default r32, the heights as they are)")
    parser.add_argument("--scheduler", help="address of a Dask scheduler; default: a local cluster")
    parser.add_argument("--workers", type=worker_count, default=None,
                        help="workers of the local cluster (default: one per core)")
    parser.add_argument("--size", default="257")
    parser.add_argument("--spacing", default="30")
    parser.add_argument("--roughness", default="10")
    parser.add_argument("--max-height", default="1000")
    parser.add_argument("--glaciation", default="20")
    parser.add_argument("--raw", action="store_true")
    parser.add_argument("--erosion", default="0", metavar="N",
                        help="erosion by rain and rockfall, a whole number from 0 to 100 as the tool's "
                        "--erosion takes it (default 0: none; 50 a clear effect)")
    arguments = parser.parse_args(argv)
    if arguments.count < 1:
        parser.error("--count: give at least 1")
    return arguments


def main(argv=None):
    arguments = parse_arguments(argv)
    # The texts go through the tool's conversions on the workers; a bad one is
    # refused here first, before any cluster starts.
    entries = dict(size=arguments.size, spacing=arguments.spacing, roughness=arguments.roughness,
                   max_height=arguments.max_height, glaciation=arguments.glaciation, raw=arguments.raw,
                   erosion=arguments.erosion)
    try:
        fractal_terrain.convert_entries(**entries)
    except ValueError as error:
        sys.exit(f"dataset.py: {error}")

    from dask.distributed import Client, LocalCluster

    seeds = range(arguments.first_seed, arguments.first_seed + arguments.count)
    with contextlib.ExitStack() as stack:
        if arguments.scheduler:
            client = stack.enter_context(Client(arguments.scheduler))
        else:
            # Processes, one thread each: a map is one core's work, and the
            # GIL is free during it anyway.
            # Every port on 127.0.0.1 alone: with the defaults distributed
            # 2022.12 serves its HTTP routes on every interface.
            cluster = stack.enter_context(LocalCluster(n_workers=arguments.workers, threads_per_worker=1,
                                                       dashboard_address="127.0.0.1:0",
                                                       worker_dashboard_address="127.0.0.1:0",
                                                       scheduler_kwargs={"dashboard": False}))
            client = stack.enter_context(Client(cluster))
        # The workers write the files themselves: give them the whole path.
        rows = write_dataset(client, os.path.abspath(arguments.folder), seeds, entries, arguments.format)
    print(f"{len(rows)} maps in {arguments.folder}, index {os.path.join(arguments.folder, 'index.csv')}")


if __name__ == "__main__":
    main()
