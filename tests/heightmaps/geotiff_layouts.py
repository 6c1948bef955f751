"""GDAL reads every GeoTIFF layout of a map alike: the BigTIFF of strips and
the cloud-optimized files (BigTIFF and classic, DEFLATE and Zstandard) and
Zstandard strips give the heights,
georeferencing and metadata of the classic TIFF of strips. The cloud-optimized
ones pass GDAL's validator, and their overviews, as gdalinfo lists them, hold
every 2nd, 4th, ... point of the map.

Usage: /usr/bin/python3 geotiff_layouts.py GEOTIFF_LAYOUT_FILES_PROGRAM
Exits 77 (skipped) where Python has no GDAL.
"""
import subprocess
import sys
import tempfile
from pathlib import Path

try:
    import numpy
    from osgeo import gdal
    from osgeo_utils.samples import validate_cloud_optimized_geotiff
except ImportError:
    print("skipped: no GDAL and NumPy for this Python (python3-gdal)")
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


def cloud_problems(path, classic):
    """What GDAL's validator and a comparison of the overviews find wrong."""
    warnings, errors, _ = validate_cloud_optimized_geotiff.validate(str(path), full_check=True)
    problems = [f"validator: {text}" for text in warnings + errors]
    columns, rows, _ = classic["size"]
    heights = numpy.frombuffer(classic["values"], dtype=numpy.float32).reshape(rows, columns)
    data = gdal.Open(str(path))  # kept: its band dies with it
    band = data.GetRasterBand(1)
    expected = []
    step = 1
    while -(-columns // step) > 256 or -(-rows // step) > 256:
        step *= 2
        expected.append(heights[::step, ::step])
    if band.GetOverviewCount() != len(expected):
        return problems + [f"{band.GetOverviewCount()} overviews, not {len(expected)}"]
    info = subprocess.run(["gdalinfo", str(path)], capture_output=True, text=True).stdout
    listed = ", ".join(f"{level.shape[1]}x{level.shape[0]}" for level in expected)
    if expected and f"Overviews: {listed}" not in info:
        problems.append(f"gdalinfo does not list the overviews {listed}")
    for index, level in enumerate(expected):
        read = band.GetOverview(index).ReadAsArray()
        if read.shape != level.shape or read.tobytes() != level.tobytes():
            problems.append(f"overview {index} is not every {2 ** (index + 1)}th point")
    return problems


def main():
    failures = []
    with tempfile.TemporaryDirectory() as directory:
        subprocess.run([sys.argv[1], directory], check=True)
        for classic_path in sorted(Path(directory).glob("*.strips.tif")):
            name = classic_path.name[: -len(".strips.tif")]
            classic, classic_block = describe(classic_path)
            if classic_path.read_bytes()[:4] != b"II*\0":
                failures.append(f"{name}: the in-memory layout is not a classic TIFF")
            layouts = (
                ("bigstrips", classic_block, b"II+\0"),
                ("tiles", [256, 256], b"II+\0"),
                ("cog", [256, 256], b"II*\0"),
                ("zstd", [256, 256], b"II*\0"),
                ("zstdstrips", classic_block, b"II*\0"),
            )
            for layout, block, signature in layouts:
                path = Path(directory) / f"{name}.{layout}.tif"
                seen, seen_block = describe(path)
                if path.read_bytes()[:4] != signature:
                    failures.append(f"{name}.{layout}: starts {path.read_bytes()[:4]!r}, not {signature!r}")
                if layout.startswith("zstd"):
                    if seen["compression"] != "ZSTD":
                        failures.append(f"{name}.{layout}: compression {seen['compression']}, not ZSTD")
                    seen["compression"] = classic["compression"]
                if block == [256, 256]:
                    failures += [f"{name}.{layout}: {problem}" for problem in cloud_problems(path, classic)]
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
