"""GDAL reads every GeoTIFF layout of a map alike: the BigTIFFs, of strips and
of tiles, give the heights, georeferencing and metadata of the classic TIFF.

Usage: /usr/bin/python3 geotiff_layouts.py GEOTIFF_LAYOUT_FILES_PROGRAM
Exits 77 (skipped) where Python has no GDAL.
"""
import subprocess
import sys
import tempfile
from pathlib import Path

try:
    from osgeo import gdal
except ImportError:
    print("skipped: no GDAL for this Python (python3-gdal)")
    sys.exit(77)

gdal.UseExceptions()


def describe(path):
    data = gdal.Open(str(path))
    band = data.GetRasterBand(1)
    structure = data.GetMetadata("IMAGE_STRUCTURE")
    return {
        "size": (data.RasterXSize, data.RasterYSize, data.RasterCount),
        "type": gdal.GetDataTypeName(band.DataType),
        "geoTransform": data.GetGeoTransform(can_return_null=True),
        "projection": data.GetProjection(),
        "areaOrPoint": data.GetMetadataItem("AREA_OR_POINT"),
        "software": data.GetMetadataItem("TIFFTAG_SOFTWARE"),
        "description": data.GetMetadataItem("TIFFTAG_IMAGEDESCRIPTION"),
        "compression": structure.get("COMPRESSION"),
        "predictor": structure.get("PREDICTOR"),
        "values": band.ReadRaster(buf_type=gdal.GDT_Float32),
    }, band.GetBlockSize()


def main():
    failures = []
    with tempfile.TemporaryDirectory() as directory:
        subprocess.run([sys.argv[1], directory], check=True)
        for classic_path in sorted(Path(directory).glob("*.strips.tif")):
            name = classic_path.name[: -len(".strips.tif")]
            classic, classic_block = describe(classic_path)
            if classic_path.read_bytes()[:4] != b"II*\0":
                failures.append(f"{name}: the in-memory layout is not a classic TIFF")
            for layout, block in (("bigstrips", classic_block), ("tiles", [256, 256])):
                path = Path(directory) / f"{name}.{layout}.tif"
                seen, seen_block = describe(path)
                if path.read_bytes()[:4] != b"II+\0":
                    failures.append(f"{name}.{layout}: not a BigTIFF")
                if seen_block != block:
                    failures.append(f"{name}.{layout}: blocks {seen_block}, not {block}")
                for key, value in classic.items():
                    if seen[key] != value:
                        shown = "differ" if key == "values" else f"{seen[key]!r}, not {value!r}"
                        failures.append(f"{name}.{layout}: {key} {shown}")
            print(f"{name}: {classic['size'][0]} x {classic['size'][1]}, checked")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
