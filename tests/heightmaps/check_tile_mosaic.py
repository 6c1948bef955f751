"""The mosaic of a GeoTIFF tile set reads through GDAL as the whole map's
GeoTIFF: the same heights, geotransform and coordinate system.

    check_tile_mosaic.py FIXTURE_PROGRAM

Exits 77 (skipped) when GDAL's Python bindings are missing."""
import subprocess
import sys
import tempfile

try:
    from osgeo import gdal
except ImportError:
    print("python3-gdal is not installed: skipped")
    sys.exit(77)

gdal.UseExceptions()
failures = []
with tempfile.TemporaryDirectory() as directory:
    subprocess.run([sys.argv[1], directory], check=True)
    for name in ("square", "oblong", "flipped"):
        whole = gdal.Open(f"{directory}/{name}.tif")
        mosaic = gdal.Open(f"{directory}/{name}.vrt")
        checks = {
            "size": ((whole.RasterXSize, whole.RasterYSize), (mosaic.RasterXSize, mosaic.RasterYSize)),
            "type": (whole.GetRasterBand(1).DataType, mosaic.GetRasterBand(1).DataType),
            "heights": (whole.GetRasterBand(1).ReadRaster(), mosaic.GetRasterBand(1).ReadRaster()),
            "geotransform": (whole.GetGeoTransform(can_return_null=True),
                             mosaic.GetGeoTransform(can_return_null=True)),
            "points or areas": (whole.GetMetadataItem("AREA_OR_POINT"), mosaic.GetMetadataItem("AREA_OR_POINT")),
        }
        for what, (expected, got) in checks.items():
            if expected != got:
                shown = "differ" if what == "heights" else f"{expected} != {got}"
                failures.append(f"{name}: {what}: {shown}")
        whole_srs, mosaic_srs = whole.GetSpatialRef(), mosaic.GetSpatialRef()
        # Without a code the GeoTIFF names no system, which GDAL reads as a
        # local one without units; the mosaic then names none at all.
        if whole_srs is not None and whole_srs.IsLocal() and mosaic_srs is None:
            whole_srs = None
        if (whole_srs is None) != (mosaic_srs is None) or (whole_srs is not None and not whole_srs.IsSame(mosaic_srs)):
            failures.append(f"{name}: coordinate system: {whole_srs and whole_srs.GetName()} != "
                            f"{mosaic_srs and mosaic_srs.GetName()}")
print("\n".join(failures) or "every mosaic reads as its whole map")
sys.exit(1 if failures else 0)
