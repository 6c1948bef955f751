#!/usr/bin/python3
"""Drainage and grid-artefact measures of periodic height maps (.r32).

Usage: scripts/erosion_measures.py MAP.r32 [MAP.r32 ...]

Each map is a square (n + 1) x (n + 1) float32 file whose last row and
column repeat the first; the measures use the n x n torus:
  pits      points strictly lower than all 8 neighbours, share of the points
  basin     the largest steepest-descent (D8, no filling) basin, share of the map
  channels  share of the points that gather the flow of >= 1000 points
  fine      energy of the finest scales (both frequencies > 3/8 cycle/point)
  checker   mean |a - b - c + d| over the 2 x 2 cells
"""
import sys

import numpy as np

OFFSETS = [(-1, -1), (-1, 0), (-1, 1), (0, -1), (0, 1), (1, -1), (1, 0), (1, 1)]


def load_torus(path):
    data = np.fromfile(path, dtype="<f4")
    side = int(round(len(data) ** 0.5))
    if side * side != len(data):
        raise SystemExit(f"{path}: not a square map of float32")
    return data.reshape(side, side)[:-1, :-1].astype(np.float64)


def neighbours(h, dy, dx):
    return np.roll(np.roll(h, -dy, axis=0), -dx, axis=1)


def measures(h):
    n = h.shape[0]
    cells = n * n
    lower_than_all = np.ones_like(h, dtype=bool)
    best = np.zeros_like(h)
    receiver = np.arange(cells).reshape(n, n)
    rows, cols = np.indices((n, n))
    for dy, dx in OFFSETS:
        nb = neighbours(h, dy, dx)
        lower_than_all &= h < nb
        slope = (h - nb) / (2 ** 0.5 if dy and dx else 1.0)
        better = slope > best
        best = np.where(better, slope, best)
        target = ((rows + dy) % n) * n + (cols + dx) % n
        receiver = np.where(better, target, receiver)
    receiver = receiver.ravel()
    # Accumulate from the highest point down: every receiver is lower.
    order = np.argsort(-h.ravel(), kind="stable")
    flow = np.ones(cells)
    for i in order:
        r = receiver[i]
        if r != i:
            flow[r] += flow[i]
    # Basins: follow receivers to the sinks.
    root = receiver.copy()
    while True:
        nxt = root[root]
        if np.array_equal(nxt, root):
            break
        root = nxt
    basin = np.bincount(root, minlength=cells).max() / cells
    spectrum = np.abs(np.fft.fft2(h - h.mean())) ** 2
    freq = np.abs(np.fft.fftfreq(n))
    fine = spectrum[np.ix_(freq > 0.375, freq > 0.375)].sum() / cells
    checker = np.abs(h[0::2, 0::2][: n // 2, : n // 2] - h[0::2, 1::2][: n // 2, : n // 2]
                     - h[1::2, 0::2][: n // 2, : n // 2] + h[1::2, 1::2][: n // 2, : n // 2]).mean()
    return {
        "pits": lower_than_all.mean(),
        "basin": basin,
        "channels": (flow >= 1000).mean(),
        "fine": fine,
        "checker": checker,
        "mean": h.mean(),
        "min": h.min(),
        "max": h.max(),
    }


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    print(f"{'map':40} {'pits %':>8} {'basin %':>8} {'chan %':>7} {'fine':>10} {'checker':>8} "
          f"{'mean':>9} {'min':>9} {'max':>9}")
    for path in sys.argv[1:]:
        m = measures(load_torus(path))
        print(f"{path[-40:]:40} {100 * m['pits']:8.3f} {100 * m['basin']:8.2f} {100 * m['channels']:7.2f} "
              f"{m['fine']:10.4g} {m['checker']:8.4f} {m['mean']:9.3f} {m['min']:9.3f} {m['max']:9.3f}")


if __name__ == "__main__":
    main()
