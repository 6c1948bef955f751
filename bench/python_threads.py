#!/usr/bin/python3
"""The GIL released: maps generated on two Python threads at once beside the
same maps one after another, each map on one core (threads=1), measured in
the same run. Prints the time ratio: near 0.5 when two cores are free, near 1
if the GIL were held.

    PYTHONPATH=build/native/python/package /usr/bin/python3 bench/python_threads.py [size] [maps]
"""

import concurrent.futures
import sys
import time

import fractal_terrain


def best_of(runs, work):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        work()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    size = int(sys.argv[1]) if len(sys.argv) > 1 else 1025
    maps = int(sys.argv[2]) if len(sys.argv) > 2 else 8
    seeds = range(maps)

    def one_after_another():
        for seed in seeds:
            fractal_terrain.generate(size=size, seed=seed, threads=1)

    def two_threads():
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            list(pool.map(lambda seed: fractal_terrain.generate(size=size, seed=seed, threads=1), seeds))

    serial = best_of(5, one_after_another)
    threaded = best_of(5, two_threads)
    print(f"{maps} maps of {size} x {size}: one after another {serial * 1e3:.1f} ms, "
          f"two Python threads {threaded * 1e3:.1f} ms, ratio {threaded / serial:.3f}")


if __name__ == "__main__":
    main()
