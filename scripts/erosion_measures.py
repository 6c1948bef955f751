#!/usr/bin/python3
"""How much a height map looks like land: measures beside a real elevation model.

Usage: scripts/erosion_measures.py [--spacing M] [--hillshade DIR] [--masks] MAP.r32 [MAP.r32 ...]
       scripts/erosion_measures.py --figure OUT.png MAP.r32 ...   (hillshades beside the real model's)

Each MAP.r32 is a square (n + 1) x (n + 1) float32 map whose last row and
column repeat the first (fractal-terrain -o MAP.r32); the measures use its
n x n torus. With --masks, MAP_deposition.r32 and MAP_flow.r32 beside it
(written by scripts/erosion_look.py) add the deposition measures.

The real model ships with Debian's python3-matplotlib: a 344 x 403 DEM of
the Jacksboro fault (3 arc-seconds, about 74 x 93 m, 840 m of relief).

A map's heights are first scaled so that its median slope is the real
model's (the measures compare shapes, not the height a user picked):
  flat       share of points with a slope under 0.5 degrees
  patch      the largest connected set of flat points
  straight   share of channel points (>= 100 points drained, D8) whose next
             8 steps go the same way
  dissection mean relief in 11 x 11 windows over the mean relief in
             344 x 403 windows (the real model's extent)
  exponent   slope of the radially averaged power spectrum over
             wavelengths of 4 to 40 points (log-log)
  fine       power at wavelengths of 2 to 4 points, heights in units of
             the median drop between neighbours, over the real model's
  p90/med    90th percentile slope over the median slope
  dep floor  share of deposition on valley floors (>= 100 points drained)
  wear chan  share of wear in channels (>= 100 points drained)
"""
import argparse
import os
import sys

import numpy as np
from scipy import ndimage

SAMPLES = "/usr/share/matplotlib/mpl-data/sample_data"
OFFSETS = [(0, -1), (0, 1), (-1, 0), (1, 0), (-1, -1), (-1, 1), (1, -1), (1, 1)]
CHANNEL_AREA = 100

# The aims for an eroded map.
AIMS = {
    "flat": (None, 0.015), "patch": (None, 500), "straight": (None, 0.01), "dissection": (0.15, None),
    "exponent": (-4.3, -3.7), "fine": (0.1, 10.0), "p90/med": (None, 2.0),
    "dep floor": (0.30, None), "wear chan": (0.30, None),
}


def load_map(path):
    data = np.fromfile(path, dtype="<f4")
    side = int(round(len(data) ** 0.5))
    if side * side != len(data):
        raise SystemExit(f"{path}: not a square map of float32")
    return data.reshape(side, side)[:-1, :-1].astype(np.float64)


def real_models():
    dem = np.load(os.path.join(SAMPLES, "jacksboro_fault_dem.npz"))
    metres_per_degree = 111320.0
    dy = float(dem["dy"]) * metres_per_degree
    dx = float(dem["dx"]) * metres_per_degree * np.cos(np.radians(36.6))
    yield "jacksboro (real)", dem["elevation"].astype(np.float64), (dy, dx), False


def gradient(h, spacing, periodic):
    """Slope magnitude by Horn's method (as GIS tools compute it)."""
    dy, dx = spacing
    p = np.pad(h, 1, mode="wrap") if periodic else h

    def at(oy, ox):
        return p[1 + oy:p.shape[0] - 1 + oy, 1 + ox:p.shape[1] - 1 + ox]
    gx = ((at(-1, 1) + 2 * at(0, 1) + at(1, 1)) - (at(-1, -1) + 2 * at(0, -1) + at(1, -1))) / (8 * dx)
    gy = ((at(1, -1) + 2 * at(1, 0) + at(1, 1)) - (at(-1, -1) + 2 * at(-1, 0) + at(-1, 1))) / (8 * dy)
    return np.hypot(gx, gy)


def d8(h, periodic):
    """Receivers by steepest descent: index of the receiver, or -1 for pits and edges."""
    n0, n1 = h.shape
    pad = np.pad(h, 1, mode="wrap" if periodic else "edge")
    best = np.zeros_like(h)
    direction = np.full(h.shape, -1)
    for k, (dy, dx) in enumerate(OFFSETS):
        nb = pad[1 + dy:1 + dy + n0, 1 + dx:1 + dx + n1]
        slope = (h - nb) / (2 ** 0.5 if dy and dx else 1.0)
        better = slope > best
        best = np.where(better, slope, best)
        direction = np.where(better, k, direction)
    rows, cols = np.indices(h.shape)
    dys = np.array([o[0] for o in OFFSETS])
    dxs = np.array([o[1] for o in OFFSETS])
    ty = rows + np.where(direction >= 0, dys[direction], 0)
    tx = cols + np.where(direction >= 0, dxs[direction], 0)
    if periodic:
        ty %= n0
        tx %= n1
        receiver = np.where(direction >= 0, ty * n1 + tx, -1)
    else:
        inside = (ty >= 0) & (ty < n0) & (tx >= 0) & (tx < n1)
        receiver = np.where((direction >= 0) & inside, ty * n1 + tx, -1)
    return receiver.ravel(), direction.ravel()


def accumulate(h, receiver):
    order = np.argsort(-h.ravel(), kind="stable")
    flow = np.ones(h.size)
    rec = receiver[order]
    # Sequential in numpy terms: a loop over the sorted cells.
    for i, r in zip(order, rec):
        if r >= 0:
            flow[r] += flow[i]
    return flow


def straight_share(receiver, direction, channel):
    cells = np.flatnonzero(channel)
    if len(cells) == 0:
        return 0.0
    current = cells.copy()
    first = direction[cells]
    same = first >= 0
    for _ in range(8):
        nxt = receiver[current]
        same &= nxt >= 0
        current = np.where(nxt >= 0, nxt, current)
        same &= direction[current] == first
    return same.mean()


def window_relief(h, size, periodic):
    mode = "wrap" if periodic else "nearest"
    return ndimage.maximum_filter(h, size=size, mode=mode) - ndimage.minimum_filter(h, size=size, mode=mode)


def radial_spectrum(h, periodic):
    h = h - h.mean()
    if not periodic:
        # A plane removed and a Hann window against the edges' jump.
        rows, cols = np.indices(h.shape)
        a = np.c_[rows.ravel(), cols.ravel(), np.ones(h.size)]
        coef, *_ = np.linalg.lstsq(a, h.ravel(), rcond=None)
        h = h - (a @ coef).reshape(h.shape)
        h = h * np.outer(np.hanning(h.shape[0]), np.hanning(h.shape[1]))
    power = np.abs(np.fft.fft2(h)) ** 2 / h.size
    fy = np.fft.fftfreq(h.shape[0])[:, None]
    fx = np.fft.fftfreq(h.shape[1])[None, :]
    radius = np.hypot(fy, fx)
    bins = np.geomspace(1 / 64, 0.5, 28)
    which = np.digitize(radius, bins)
    centres, means = [], []
    for b in range(1, len(bins)):
        sel = which == b
        if sel.any():
            centres.append(np.sqrt(bins[b - 1] * bins[b]))
            means.append(power[sel].mean())
    return np.array(centres), np.array(means)


def measures(h, spacing, periodic, real_median=None, masks=None):
    slope = gradient(h, spacing, periodic)
    if real_median is not None:
        # Heights scaled so that the median slope is the real model's.
        scale = real_median / np.median(slope)
        h = h * scale
        slope = slope * scale
    degrees = np.degrees(np.arctan(slope))
    flat = degrees < 0.5
    if not periodic:
        h = h[1:-1, 1:-1]
    labels, count = ndimage.label(flat, structure=np.ones((3, 3)))
    if periodic and count:
        # Patches that meet across the wrap are one.
        parent = np.arange(count + 1)

        def find(a):
            while parent[a] != a:
                parent[a] = parent[parent[a]]
                a = parent[a]
            return a
        for a, b in list(zip(labels[0], labels[-1])) + list(zip(labels[:, 0], labels[:, -1])):
            if a and b:
                parent[find(a)] = find(b)
        roots = np.array([find(i) for i in range(count + 1)])
        sizes = np.bincount(roots[labels.ravel()][labels.ravel() > 0], minlength=count + 1)
        patch = sizes.max() if sizes.size else 0
    else:
        patch = np.bincount(labels.ravel())[1:].max() if count else 0
    hh = h
    receiver, direction = d8(hh, periodic)
    flow = accumulate(hh, receiver)
    channel = flow >= CHANNEL_AREA
    local = window_relief(hh, 11, periodic).mean()
    if periodic:
        large = window_relief(hh, (344, 403), True)[::32, ::32].mean()
    else:
        large = hh.max() - hh.min()
    freq, power = radial_spectrum(hh, periodic)
    wavelength = 1 / freq
    band = (wavelength >= 4) & (wavelength <= 40)
    exponent = np.polyfit(np.log(freq[band]), np.log(power[band]), 1)[0]
    median_drop = np.median(slope) * np.mean([s for s in spacing if s])
    fine = power[wavelength <= 4].mean() / median_drop ** 2
    result = {
        "flat": flat.mean(), "patch": int(patch), "straight": straight_share(receiver, direction, channel),
        "dissection": local / large, "exponent": exponent, "fine": fine,
        "p90/med": np.percentile(slope, 90) / np.median(slope), "median deg": np.degrees(np.arctan(np.median(slope))),
    }
    if masks is not None:
        deposition, wear = masks
        floors = flow.reshape(hh.shape) >= CHANNEL_AREA
        result["dep floor"] = deposition[floors].sum() / max(deposition.sum(), 1e-30)
        result["wear chan"] = wear[floors].sum() / max(wear.sum(), 1e-30)
    return result


def hillshade(h, spacing, path, crop=400):
    from matplotlib.colors import LightSource
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    part = h[:crop, :crop]
    shade = LightSource(azdeg=315, altdeg=45).hillshade(part, vert_exag=1, dx=spacing[1], dy=spacing[0])
    plt.imsave(path, shade, cmap="gray", vmin=0, vmax=1)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("maps", nargs="*")
    parser.add_argument("--spacing", type=float, default=90.0, help="the maps' point spacing in metres")
    parser.add_argument("--hillshade", help="write a 400 x 400 hillshade of each map into this folder")
    parser.add_argument("--masks", action="store_true", help="read MAP_deposition.r32 and MAP_wear.r32 too")
    parser.add_argument("--figure", help="write the real model's hillshade and the maps' side by side, 1:1")
    args = parser.parse_args()
    names = ["flat", "patch", "straight", "dissection", "exponent", "fine", "p90/med", "median deg"]
    if args.masks:
        names += ["dep floor", "wear chan"]
    print(f"{'map':34}" + "".join(f"{n:>11}" for n in names))
    reals = list(real_models())
    name, dem, dem_spacing, _ = reals[0]
    dem_measures = measures(dem, dem_spacing, False)
    real_median = np.median(gradient(dem, dem_spacing, False))
    real_fine = dem_measures["fine"]

    def show(label, m):
        cells = []
        for n in names:
            value = m.get(n)
            if value is None:
                cells.append(f"{'':>11}")
                continue
            if n in ("flat", "straight"):
                text = f"{100 * value:9.2f}%"
            elif n == "patch":
                text = f"{int(value):10d}"
            else:
                text = f"{value:10.3f}"
            low, high = AIMS.get(n, (None, None))
            miss = (low is not None and value < low) or (high is not None and value > high)
            cells.append(text + ("!" if miss else " "))
        print(f"{label[-34:]:34}" + "".join(cells))

    dem_measures["fine"] = 1.0
    show(name, dem_measures)
    spacing = (args.spacing, args.spacing)
    if args.hillshade:
        os.makedirs(args.hillshade, exist_ok=True)
        hillshade(dem, dem_spacing, os.path.join(args.hillshade, "real.png"), crop=344)
    for path in args.maps:
        h = load_map(path)
        masks = None
        if args.masks:
            stem = path[:-4]
            masks = (load_map(stem + "_deposition.r32"), load_map(stem + "_wear.r32"))
        m = measures(h, spacing, True, real_median, masks)
        m["fine"] /= real_fine
        show(os.path.basename(path), m)
        if args.hillshade:
            scaled = h * (real_median / np.median(gradient(h, spacing, True)))
            hillshade(scaled, spacing, os.path.join(args.hillshade, os.path.basename(path)[:-4] + ".png"))
    if args.figure:
        figure(args.figure, dem, dem_spacing, real_median, [(p, load_map(p)) for p in args.maps], spacing)
    return 0


def figure(path, dem, dem_spacing, real_median, maps, spacing):
    """Hillshades at one point per pixel, each map scaled to the real model's median slope."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.colors import LightSource
    side = min(dem.shape)
    light = LightSource(azdeg=315, altdeg=45)
    panels = [("real elevation model (Jacksboro fault, ~80 m)", light.hillshade(
        dem[:side, :side], vert_exag=1, dx=dem_spacing[1], dy=dem_spacing[0]))]
    for name, h in maps:
        scaled = h * (real_median / np.median(gradient(h, spacing, True)))
        panels.append((os.path.basename(name)[:-4], light.hillshade(scaled[:side, :side], vert_exag=1,
                                                                      dx=spacing[1], dy=spacing[0])))
    dpi = 100
    fig, axes = plt.subplots(1, len(panels), figsize=(len(panels) * (side + 20) / dpi, (side + 40) / dpi), dpi=dpi)
    for ax, (title, shade) in zip(np.atleast_1d(axes), panels):
        ax.imshow(shade, cmap="gray", vmin=0, vmax=1, interpolation="nearest")
        ax.set_title(title, fontsize=8)
        ax.axis("off")
    fig.subplots_adjust(left=0.01, right=0.99, top=0.9, bottom=0.01, wspace=0.05)
    fig.savefig(path, dpi=dpi)


if __name__ == "__main__":
    sys.exit(main())
