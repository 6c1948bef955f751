#!/usr/bin/python3
"""Charts of docs/speed.md, drawn from the benchmarks' own printed output.

    /usr/bin/python3 scripts/plots.py                    # docs/bench/*.txt to docs/plots/*.png
    /usr/bin/python3 scripts/plots.py --run synthesis    # measure again first, then draw

The saved outputs are what the benchmarks print: synthesis_bench.txt
(build/native/bench/synthesis_bench), writers_bench.txt (writers_bench),
bench-streamed.txt (scripts/bench-streamed.sh, one output after another) and
python_cluster_tiles.txt (bench/python_cluster_tiles.py, a line per run).
Lines starting with # are notes. --run NAME,... runs those benchmarks and
saves their output over the file before drawing; the streamed and cluster
runs write tens of GB and take many minutes. Needs Debian's python3-matplotlib.
"""

import argparse
import datetime
import os
import pathlib
import platform
import re
import subprocess
import sys

import matplotlib
import matplotlib.ticker

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (after the backend is chosen)

ROOT = pathlib.Path(__file__).resolve().parent.parent
NUMBER = r"-?\d+(?:\.\d+)?"
UNITS_IN_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
# One colour per meaning, the same on every chart.
OURS, OURS_2, OTHER, OTHER_2, REFERENCE = "#1f6fb4", "#7fb2de", "#d9822b", "#f0b57a", "#777777"


# ---- Parsers: each takes the text a benchmark prints.

def lines_of(text):
    """The text's lines without its notes and without terminal colours."""
    plain = re.sub(r"\x1b\[[0-9;]*m", "", text)
    return [line for line in plain.splitlines() if not line.startswith("#")]


def table_after(lines, title_start):
    """The rows of numbers under the line starting with title_start (after its column header);
    nan stands for a run that was filtered out."""
    rows = []
    for index, line in enumerate(lines):
        if line.startswith(title_start):
            for row in lines[index + 2:]:
                cells = row.split()
                if not cells or not all(re.fullmatch(NUMBER, cell) or cell == "nan" for cell in cells):
                    break
                rows.append([float(cell) for cell in cells])
            break
    return rows


def parse_synthesis(text):
    lines = lines_of(text)
    times = {}
    for line in lines:
        found = re.match(rf"^(\S+/\d+)\s+({NUMBER}) (ns|us|ms|s)\b", line)
        if found:
            times[found.group(1)] = float(found.group(2)) * UNITS_IN_MS[found.group(3)]
    return {
        "times": times,
        "ratios": table_after(lines, "ratios of times"),
        "windows": table_after(lines, "windows of the map"),
        "big maps": table_after(lines, "big maps on the parallel functions"),
    }


def parse_writers(text):
    rows = []
    for line in lines_of(text):
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) != 10 or not cells[0].isdigit():
            continue
        number = lambda cell: float(cell.split()[0]) if re.match(NUMBER, cell) else None  # noqa: E731
        rows.append({"size": int(cells[0]), "threads": int(cells[1]), "output": cells[2],
                     "seconds": number(cells[3]), "vs r32": number(cells[4]), "vs whole": number(cells[5])})
    return rows


def parse_streamed(text):
    """Each output of bench-streamed.sh: its title, and its rows by their first words."""
    runs = []
    for line in lines_of(text):
        title = re.match(r"^(\d+) points per side to (.+?)(?:, same bytes: (\w+)|, (" + NUMBER + r") GB)$", line)
        if title:
            runs.append({"size": int(title.group(1)), "what": title.group(2), "same": title.group(3),
                         "gb": float(title.group(4)) if title.group(4) else None, "rows": {}})
            continue
        row = re.match(r"^(whole map|streamed|tool|dd|ratio)\s+(.*)$", line)
        if row and runs:
            runs[-1]["rows"][row.group(1)] = [float(value) for value in row.group(2).split()]
    return runs


def parse_cluster(text):
    runs = []
    pattern = (rf"^(\d+) points, (\d+) x \d+ (\w+) tiles: tool on 2 threads ({NUMBER}) s \(peak (\d+) MiB\), "
               rf"LocalCluster of 2 workers ({NUMBER}) s \(peaks \[([\d, ]+)\] MiB\), ratio ({NUMBER})")
    for line in lines_of(text):
        found = re.match(pattern, line)
        if found:
            runs.append({"size": int(found.group(1)), "tiles": int(found.group(2)), "format": found.group(3),
                         "tool": float(found.group(4)), "tool peak": int(found.group(5)),
                         "cluster": float(found.group(6)),
                         "worker peak": max(int(peak) for peak in found.group(7).split(","))})
    return runs


# ---- Charts.

def style():
    plt.rcParams.update({
        "figure.dpi": 100, "savefig.dpi": 120, "font.size": 10, "axes.titlesize": 11,
        "axes.spines.top": False, "axes.spines.right": False, "axes.grid": True,
        "grid.color": "#dddddd", "grid.linewidth": 0.8, "axes.axisbelow": True, "legend.frameon": False,
    })


def save(figure, path):
    figure.tight_layout()
    figure.savefig(path)
    plt.close(figure)
    print(f"wrote {path.relative_to(ROOT) if path.is_relative_to(ROOT) else path}")


def label_bars(axis, bars, texts, horizontal=False):
    """Each bar's value written at its end."""
    for bar, text in zip(bars, texts):
        if horizontal:
            axis.annotate(text, (bar.get_width(), bar.get_y() + bar.get_height() / 2), xytext=(3, 0),
                          textcoords="offset points", va="center", fontsize=8)
        else:
            axis.annotate(text, (bar.get_x() + bar.get_width() / 2, bar.get_height()), xytext=(0, 2),
                          textcoords="offset points", ha="center", fontsize=8)


def synthesis_ratios(synthesis, out):
    rows = synthesis["ratios"]
    if not rows:
        return
    n = [row[0] for row in rows]
    figure, axis = plt.subplots(figsize=(7, 4))
    axis.plot(n, [row[1] for row in rows], "o-", color=OURS, label="generation vs straightforward")
    axis.plot(n, [row[2] for row in rows], "s-", color=OURS_2, label="rescaling vs straightforward")
    axis.plot(n, [row[3] for row in rows], "D-", color="#0b3c66", linewidth=2, label="both vs straightforward")
    axis.plot(n, [row[5] for row in rows], "^--", color=OTHER, label="both vs plain float")
    axis.axhline(1.0, color=REFERENCE, linewidth=1)
    axis.annotate("the other code's time", (n[0], 1.0), xytext=(0, -12), textcoords="offset points", fontsize=8,
                  color=REFERENCE)
    axis.set_xscale("log", base=2)
    axis.set_xticks(n, [f"{int(value)}" for value in n])
    axis.set_ylim(0, 1.1)
    axis.set_xlabel("n (a map of n + 1 points per side)")
    axis.set_ylabel("time of the exact code over the other's")
    axis.set_title("The exact synthesis's time over the other code's, one thread (below 1: faster)")
    axis.legend(loc="center right")
    save(figure, out / "synthesis-ratios.png")


def vector_widths(synthesis, out):
    times = synthesis["times"]
    widths = [("Scalar", "scalar"), ("Sse2", "SSE2"), ("Avx2", "AVX2"), ("Avx512", "AVX-512")]
    generate = [times.get(f"GenerateWithFiller/{key}/1024") for key, _ in widths]
    rescale = [times.get(f"RescaleWithKernels/{key}/1024") for key, _ in widths]
    if not any(generate):
        return
    figure, axis = plt.subplots(figsize=(7, 4))
    positions = range(len(widths))
    step = 0.38
    for offset, values, colour, name in ((-step / 2, generate, OURS, "generation"),
                                         (step / 2, rescale, OURS_2, "rescaling")):
        shown = [(p + offset, v) for p, v in zip(positions, values) if v]
        bars = axis.bar([p for p, _ in shown], [v for _, v in shown], step, color=colour, label=name)
        label_bars(axis, bars, [f"{v:.2f} ms" for _, v in shown])
    for name, colour, key in (("straightforward generation", OTHER, "GenerateReference/1024"),
                              ("straightforward rescaling", OTHER_2, "RescaleReference/1024")):
        if key in times:
            axis.axhline(times[key], color=colour, linestyle="--", linewidth=1.5, label=f"{name}, {times[key]:.1f} ms")
    axis.set_xticks(list(positions), [name for _, name in widths])
    axis.grid(axis="x", visible=False)
    axis.set_ylabel("ms for a map of 1025 x 1025 points")
    axis.set_title("Each vector width forced, one thread (scalar has no rescaling kernel)")
    axis.legend(loc="upper right")
    save(figure, out / "vector-widths.png")


def windows(synthesis, out):
    rows = synthesis["windows"]
    if not rows:
        return
    w = [row[0] for row in rows]
    figure, axis = plt.subplots(figsize=(7, 4))
    axis.plot(w, [row[1] for row in rows], "o-", color=OURS, label="a window of the map of n = 8192")
    axis.plot(w, [row[2] for row in rows], "--", color=OURS_2, label="the whole map of n = 8192, per point")
    axis.plot(w, [row[4] for row in rows], "s-", color=OTHER, label="a whole map of n = w, made as one window")
    axis.plot(w, [row[5] for row in rows], ":", color=OTHER_2, linewidth=2, label="a whole map of n = w")
    axis.set_xscale("log", base=2)
    axis.set_xticks(w, [f"{int(value)}" for value in w])
    axis.set_ylim(0, None)
    axis.set_xlabel("window side w (points)")
    axis.set_ylabel("ns per point, one thread")
    axis.set_title("Time per point: windows of the map beside whole maps")
    axis.legend(loc="lower left")
    save(figure, out / "windows.png")


def writers(rows, out):
    size = min((row["size"] for row in rows), default=None)
    chosen = [row for row in rows if row["size"] == size and row["vs r32"] is not None and row["vs whole"] is None]
    if not chosen:
        return
    outputs = []
    for row in chosen:
        if row["output"] not in outputs:
            outputs.append(row["output"])
    ratio = {(row["output"], row["threads"]): row["vs r32"] for row in chosen}
    threads = sorted({row["threads"] for row in chosen})
    # Other programs writing the same heights, beside the tool's own writers.
    other = [name.startswith("gdal_translate") or "its own library" in name for name in outputs]
    figure, axis = plt.subplots(figsize=(9, 0.55 * len(outputs) + 1.4))
    step = 0.8 / len(threads)
    for index, count in enumerate(threads):
        positions = [i + (index - (len(threads) - 1) / 2) * step for i in range(len(outputs))]
        values = [ratio.get((name, count), 0) for name in outputs]
        colours = [([OTHER, OTHER_2] if by_other else [OURS, OURS_2])[index % 2] for by_other in other]
        bars = axis.barh(positions, values, step, color=colours, label=f"{count} thread{'s' if count > 1 else ''}")
        label_bars(axis, bars, [f"{value:.2f}" if value else "" for value in values], horizontal=True)
    labels = [re.sub(r"^(gdal_translate \w+), (.*)$", r"\1\n(\2)", name).replace(" (same bytes)", "\n(the same bytes)")
              for name in outputs]
    axis.set_yticks(range(len(outputs)), labels)
    for tick, by_other in zip(axis.get_yticklabels(), other):
        tick.set_color(OTHER if by_other else "black")
    axis.invert_yaxis()
    axis.set_xscale("log")
    shown = [value for value in ratio.values() if value > 0]
    low, high = min(shown + [1.0]) / 1.5, max(shown) * 1.8
    ticks = [tick for tick in (0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50, 100, 200) if low <= tick <= high]
    axis.set_xticks(ticks, [f"{tick:g}" for tick in ticks])
    axis.set_xlim(low, high)
    axis.axvline(1.0, color=REFERENCE, linewidth=1)
    axis.set_xlabel("time over the .r32's in the same run (log scale)")
    axis.set_title(f"Writing {size} x {size} points: our writers (blue), other programs (orange)")
    axis.grid(axis="y", visible=False)
    axis.legend(loc="lower right")
    save(figure, out / "writers.png")


def streamed(runs, out):
    compared = [run for run in runs if "whole map" in run["rows"] and "streamed" in run["rows"]]
    if not compared:
        return
    names = [f"{run['size']} points\nto {run['what']}" for run in compared]
    memory_share = max(run["rows"]["streamed"][1] / run["rows"]["whole map"][1] for run in compared)
    figure, (time_axis, memory_axis) = plt.subplots(1, 2, figsize=(9, 3.6))
    positions = range(len(compared))
    for axis, column, unit, title in ((time_axis, 0, "s", "time on the clock (s)"),
                                      (memory_axis, 1, "MiB", "peak memory (MiB, log scale)")):
        for offset, path, colour in ((-0.2, "whole map", OTHER), (0.2, "streamed", OURS)):
            values = [run["rows"][path][column] for run in compared]
            bars = axis.bar([p + offset for p in positions], values, 0.38, color=colour,
                            label="whole map in memory" if path == "whole map" else "--stream, in bands")
            label_bars(axis, bars, [f"{value:.0f} {unit}" if value >= 10 else f"{value:.1f} {unit}" for value in values])
        axis.set_xticks(list(positions), names)
        axis.set_title(title)
        axis.grid(axis="x", visible=False)
    memory_axis.set_yscale("log")
    memory_axis.set_ylim(50, 20000)
    memory_axis.yaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda value, _: f"{value:g}"))
    time_axis.set_ylim(0, max(run["rows"]["whole map"][0] for run in compared) * 1.2)
    time_axis.legend(loc="upper right")
    figure.suptitle(f"Streamed in bands of rows: the same bytes in {memory_share:.1%} of the memory", fontsize=11)
    save(figure, out / "streamed.png")


def streamed_rate(runs, out):
    against_dd = [run for run in runs if "tool" in run["rows"] and "dd" in run["rows"]]
    if not against_dd:
        return
    names = [f"{run['size']} to {run['what']}\n{run['gb']:.1f} GB" for run in against_dd]
    figure, axis = plt.subplots(figsize=(8, 3.8))
    positions = range(len(against_dd))
    for offset, who, colour, name in ((-0.2, "tool", OURS, "fractal-terrain, streamed"),
                                      (0.2, "dd", REFERENCE, "dd of as many bytes, flushed")):
        values = [run["rows"][who][-1] for run in against_dd]
        bars = axis.barh([p + offset for p in positions], values, 0.38, color=colour, label=name)
        label_bars(axis, bars, [f"{value:.0f} MB/s" for value in values], horizontal=True)
    axis.set_yticks(list(positions), names)
    axis.invert_yaxis()
    axis.set_xlim(0, max(run["rows"]["dd"][-1] for run in against_dd) * 1.2)
    axis.set_xlabel("MB/s written")
    axis.set_title("Maps beyond memory: the rate of writing beside dd")
    axis.grid(axis="y", visible=False)
    axis.legend(loc="lower right")
    save(figure, out / "streamed-rate.png")


def cluster(runs, out):
    if not runs:
        return
    names = [f"{run['size']} points\n{run['tiles']} x {run['tiles']} .{run['format']}" for run in runs]
    figure, (time_axis, memory_axis) = plt.subplots(1, 2, figsize=(10, 3.8))
    positions = range(len(runs))
    for axis, keys, unit, title in ((time_axis, ("tool", "cluster"), "s", "time (s)"),
                                    (memory_axis, ("tool peak", "worker peak"), "MiB",
                                     "peak memory of a process (MiB, log scale)")):
        for offset, key, colour, name in ((-0.2, keys[0], OTHER, "the tool, 2 threads"),
                                          (0.2, keys[1], OURS, "LocalCluster, 2 workers")):
            values = [run[key] for run in runs]
            bars = axis.bar([p + offset for p in positions], values, 0.38, color=colour, label=name)
            label_bars(axis, bars, [f"{value:.0f}" if value >= 10 else f"{value:.1f}" for value in values])
        axis.set_xticks(list(positions), names, fontsize=9)
        axis.set_title(title)
        axis.grid(axis="x", visible=False)
    memory_axis.set_yscale("log")
    memory_axis.set_ylim(50, 20000)
    memory_axis.yaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda value, _: f"{value:g}"))
    time_axis.set_ylim(0, max(max(run["tool"], run["cluster"]) for run in runs) * 1.2)
    time_axis.legend(loc="upper left")
    figure.suptitle("One tile set, the same bytes: the tool beside a Dask cluster on two cores", fontsize=11)
    save(figure, out / "cluster.png")


# ---- Running the benchmarks.

def run_benchmarks(names, build, bench_dir):
    tool = build / "cli" / "fractal-terrain"
    commands = {
        "synthesis": [[str(build / "bench" / "synthesis_bench"), "--benchmark_color=false"]],
        "writers": [[str(build / "bench" / "writers_bench")]],
        "streamed": [["sh", str(ROOT / "scripts" / "bench-streamed.sh")] + mode.split() for mode in
                     ("compare 32769 r32", "compare 32769 tif", "tiles 65537 16", "tiles 131073 32", "file 65537 tif")],
        "cluster": [["/usr/bin/python3", str(ROOT / "bench" / "python_cluster_tiles.py"), str(tool)] + sizes.split()
                    for sizes in ("8193 8 r16", "8193 8 tif", "32769 16 r16", "65537 16 r16")],
    }
    files = {"synthesis": "synthesis_bench.txt", "writers": "writers_bench.txt",
             "streamed": "bench-streamed.txt", "cluster": "python_cluster_tiles.txt"}
    environment = dict(os.environ, TOOL=str(tool), PYTHONPATH=str(build / "python" / "package"))
    for name in names:
        text = [f"# measured on {platform.node()}, {os.cpu_count()} cores, "
                f"{datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC"]
        for command in commands[name]:
            print("running", " ".join(command), flush=True)
            text.append("# " + " ".join(command))
            done = subprocess.run(command, cwd=ROOT, env=environment, stdout=subprocess.PIPE, text=True, check=True)
            text.append(done.stdout.rstrip("\n"))
        (bench_dir / files[name]).write_text("\n".join(text) + "\n", encoding="utf-8")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--run", default="", help="benchmarks to run first: synthesis, writers, streamed, cluster")
    parser.add_argument("--build", type=pathlib.Path, default=ROOT / "build" / "native")
    parser.add_argument("--bench-dir", type=pathlib.Path, default=ROOT / "docs" / "bench")
    parser.add_argument("--plots-dir", type=pathlib.Path, default=ROOT / "docs" / "plots")
    options = parser.parse_args()
    names = [name for name in options.run.split(",") if name]
    unknown = [name for name in names if name not in ("synthesis", "writers", "streamed", "cluster")]
    if unknown:
        parser.error(f"--run: unknown benchmark {', '.join(unknown)}; give synthesis, writers, streamed or cluster")
    options.bench_dir.mkdir(parents=True, exist_ok=True)
    options.plots_dir.mkdir(parents=True, exist_ok=True)
    run_benchmarks(names, options.build.resolve(), options.bench_dir)

    def read(name):
        path = options.bench_dir / name
        return path.read_text(encoding="utf-8") if path.exists() else ""

    style()
    synthesis = parse_synthesis(read("synthesis_bench.txt"))
    synthesis_ratios(synthesis, options.plots_dir)
    vector_widths(synthesis, options.plots_dir)
    windows(synthesis, options.plots_dir)
    writers(parse_writers(read("writers_bench.txt")), options.plots_dir)
    streamed_runs = parse_streamed(read("bench-streamed.txt"))
    streamed(streamed_runs, options.plots_dir)
    streamed_rate(streamed_runs, options.plots_dir)
    cluster(parse_cluster(read("python_cluster_tiles.txt")), options.plots_dir)
    return 0


if __name__ == "__main__":
    sys.exit(main())
