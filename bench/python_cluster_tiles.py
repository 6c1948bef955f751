#!/usr/bin/python3
"""One tile set written by a LocalCluster of two worker processes beside the
tool on two threads, measured in the same run: the time ratio (cluster over
tool, after the cluster's start-up), the tool's peak memory and each
worker's, the rate at which each wrote the set, and whether the files are
the same bytes. The set is written twice into TMPDIR: 17 GB at 65537
points per side in .r16.

    PYTHONPATH=build/native/python/package /usr/bin/python3 bench/python_cluster_tiles.py \\
        TOOL [size] [tiles] [format]

TOOL is the fractal-terrain program (build/native/cli/fractal-terrain).
"""

import filecmp
import os
import resource
import subprocess
import sys
import tempfile
import time

import fractal_terrain


def peak_mebibytes():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss // 1024


def main():
    tool = sys.argv[1]
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 8193
    tiles = int(sys.argv[3]) if len(sys.argv) > 3 else 8
    file_format = sys.argv[4] if len(sys.argv) > 4 else "r16"

    import distributed

    with tempfile.TemporaryDirectory() as work:
        by_tool, by_cluster = os.path.join(work, "tool"), os.path.join(work, "cluster")
        os.mkdir(by_tool)
        os.mkdir(by_cluster)
        start = time.perf_counter()
        subprocess.run([tool, "--size", str(size), "--tiles", str(tiles), "--threads", "2", "-o",
                        os.path.join(by_tool, "land." + file_format)], check=True, stdout=subprocess.DEVNULL)
        tool_seconds = time.perf_counter() - start
        tool_peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss // 1024

        with distributed.LocalCluster(n_workers=2, threads_per_worker=1, dashboard_address=None) as cluster, \
                distributed.Client(cluster) as client:
            start = time.perf_counter()
            fractal_terrain.write_tiles(os.path.join(by_cluster, "land." + file_format), size=size, tiles=tiles,
                                        client=client)
            cluster_seconds = time.perf_counter() - start
            worker_peaks = sorted(client.run(peak_mebibytes).values())

        written = sum(os.path.getsize(os.path.join(by_tool, name)) for name in os.listdir(by_tool))
        names = sorted(os.listdir(by_tool))
        _, differing, unread = filecmp.cmpfiles(by_tool, by_cluster, names, shallow=False)
        same = names == sorted(os.listdir(by_cluster)) and not differing and not unread
    print(f"{size} points, {tiles} x {tiles} {file_format} tiles: tool on 2 threads {tool_seconds:.1f} s "
          f"(peak {tool_peak} MiB), LocalCluster of 2 workers {cluster_seconds:.1f} s (peaks {worker_peaks} MiB), "
          f"ratio {cluster_seconds / tool_seconds:.2f}, same bytes: {same}; {written / 1e9:.1f} GB written at "
          f"{written / 1e6 / tool_seconds:.0f} MB/s by the tool, {written / 1e6 / cluster_seconds:.0f} MB/s "
          f"by the cluster")


if __name__ == "__main__":
    main()
