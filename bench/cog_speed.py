"""Speed of the tool writing GeoTIFFs (and raw tiles) to disk, against dd
copying the same bytes with fsync in the same run: the yardstick of a disk
that takes the bytes as fast as it can. Each output is written by the tool
(which syncs its files before the commit), then its bytes are copied by
`dd conv=fsync` to a file beside it; the ratio is tool / dd. For each
cloud-optimized file, also the time of `gdal_translate -outsize 1024 1024`
(reading its overviews) when GDAL is installed.

Usage: /usr/bin/python3 bench/cog_speed.py TOOL [--sizes 8193,16385]
       [--threads 2] [--dir DIRECTORY_ON_DISK] [--only TEXT]
"""
import argparse
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

OUTPUTS = [
    # name, output file, extra arguments
    ("tif, deflate (cloud-optimized above 4097)", "dem.tif", []),
    ("tif, zstd (cloud-optimized above 4097)", "dem.tif", ["--compression", "zstd"]),
    ("tif tiles 4x4, deflate", "tiles/dem.tif", ["--tiles", "4"]),
    ("tif tiles 4x4, zstd", "tiles/dem.tif", ["--tiles", "4", "--compression", "zstd"]),
    ("r16 tiles 4x4", "tiles/dem.r16", ["--tiles", "4"]),
]


def timed(args):
    start = time.monotonic()
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
    return time.monotonic() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tool")
    parser.add_argument("--sizes", default="8193")
    parser.add_argument("--threads", default="2")
    parser.add_argument("--dir", default=None, help="a folder on the disk to measure (default: the system's temp)")
    parser.add_argument("--only", default="")
    options = parser.parse_args()
    have_gdal = shutil.which("gdal_translate") is not None
    print("| size | threads | output | tool | dd conv=fsync | tool / dd | MB | gdal_translate -outsize 1024 |")
    print("|---|---|---|---|---|---|---|---|")
    for size in options.sizes.split(","):
        for threads in options.threads.split(","):
            for name, output, extra in OUTPUTS:
                if options.only and options.only not in name:
                    continue
                with tempfile.TemporaryDirectory(dir=options.dir) as folder:
                    work = Path(folder)
                    target = work / output
                    target.parent.mkdir(parents=True, exist_ok=True)
                    tool = timed([options.tool, "--size", size, "--threads", threads, "-o", str(target)] + extra)
                    files = sorted(p for p in target.parent.iterdir() if p.is_file())
                    total = sum(p.stat().st_size for p in files)
                    copies = work / "copies"
                    copies.mkdir()
                    dd = 0.0
                    for path in files:
                        dd += timed(["dd", f"if={path}", f"of={copies / path.name}", "bs=4M", "conv=fsync",
                                     "status=none"])
                    translate = "-"
                    if have_gdal and output == "dem.tif" and int(size) > 4097:
                        seconds = timed(["gdal_translate", "-q", "-outsize", "1024", "1024", str(target),
                                         str(work / "small.tif")])
                        translate = f"{seconds:.2f} s"
                    print(f"| {size} | {threads} | {name} | {tool:.1f} s | {dd:.1f} s | {tool / dd:.2f} | "
                          f"{total / 1e6:.0f} | {translate} |", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
