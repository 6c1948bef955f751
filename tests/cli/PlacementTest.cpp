// The map placed on the ground (--origin) in every file that places it, as
// GDAL reads them, and the warning for a map beyond its system's area of
// use, checked against the EPSG registry.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FileReaders.h"
#include "ProjectedSystems.h"
#include "ToolRuns.h"

namespace fractal::cli {
namespace {

using namespace fractal::terrain;
using testing::ScratchDirectory;

// GDAL's geotransform of a map whose first point lies on (x, y): pixel
// corners half a spacing beyond the points.
std::vector<double> PlacedTransform(double x, double y, double spacing) {
  // Turns a first point into GDAL's six-value transform for a north-up map: the corner lies half a
  // spacing west and north of the first point. For kX, kY and kSpacing this is 499999 and
  // 5000001.375, and each row steps 2.5 m south.
  return {x - spacing / 2, spacing, 0, y + spacing / 2, 0, -spacing};
}

// Beyond a float's precision at these magnitudes, so a single-precision
// step anywhere shows.
constexpr double kX = 500000.25;
constexpr double kY = 5000000.125;
constexpr double kSpacing = 2.5;
// 65 points 2.5 m apart in EPSG:32633, first point at kX, kY, which lies inside that system's area
// of use, so no warning is expected for this map.
const std::vector<std::string> kPlaced = {"--size", "65", "--spacing", "2.5", "--epsg", "32633",
                                          "--origin", "500000.25,5000000.125"};

// Each GeoTIFF layout is written twice, placed and unplaced. Only the transform may differ: the
// heights must match exactly, and the placed file keeps the system and Point sampling.
TEST(Placement, EveryGeoTiffLayoutLiesWhereTheOriginPutsIt) {
  const struct {
    const char* name;
    std::vector<std::string> options;
  } cases[] = {
      {"strips", {}},
      {"strips in bands", {"--stream"}},
      {"cloud-optimized", {"--cog"}},
      {"cloud-optimized in bands", {"--cog", "--stream"}},
  };
  const ScratchDirectory directory;
  std::vector<std::uint8_t> firstUnplaced;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = kPlaced;
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"-o", directory / "placed.tif"});
    const RunResult placed = RunTool(args);
    ASSERT_EQ(placed.exitCode, 0) << placed.err;
    EXPECT_EQ(placed.err.find("warning"), std::string::npos) << placed.err;
    std::vector<std::string> plain = {"--size", "65", "--spacing", "2.5", "--epsg", "32633"};
    plain.insert(plain.end(), c.options.begin(), c.options.end());
    plain.insert(plain.end(), {"-o", directory / "plain.tif"});
    const RunResult unplaced = RunTool(plain);
    ASSERT_EQ(unplaced.exitCode, 0) << unplaced.err;

    const auto raster = testing::ReadWithGdal(directory / "placed.tif");
    const auto reference = testing::ReadWithGdal(directory / "plain.tif");
    ASSERT_TRUE(raster && reference);
    EXPECT_EQ(raster->geoTransform, PlacedTransform(kX, kY, kSpacing));
    // Unplaced, the first point lies at x 0, y 64 × 2.5 = 160, so the map's last row sits on y =
    // 0.
    EXPECT_EQ(reference->geoTransform, PlacedTransform(0, 64 * kSpacing, kSpacing));
    EXPECT_EQ(raster->crs, "EPSG:32633");
    EXPECT_EQ(raster->areaOrPoint, "Point");
    EXPECT_EQ(raster->values, reference->values);
  }
}

TEST(Placement, StreamedFilesEqualWholeOnes) {
  // Each layout is run whole and with --stream into separate directories. Both runs must give the
  // same file names and byte-identical files, and for --tiles 2 that covers every tile, the mosaic
  // and the manifest.
  for (const std::vector<std::string>& layout : {std::vector<std::string>{}, {"--cog"}, {"--tiles", "2"}}) {
    SCOPED_TRACE(layout.empty() ? "strips" : layout[0]);
    const ScratchDirectory directory;
    std::filesystem::create_directories(directory / "whole");
    std::filesystem::create_directories(directory / "bands");
    for (const char* run : {"whole", "bands"}) {
      std::vector<std::string> args = kPlaced;
      args.insert(args.end(), layout.begin(), layout.end());
      if (std::string(run) == "bands") args.push_back("--stream");
      args.insert(args.end(), {"-o", (directory.Path() / run / "m.tif").string()});
      const RunResult result = RunTool(args);
      ASSERT_EQ(result.exitCode, 0) << result.err;
    }
    const std::vector<std::string> names = testing::DirectoryNames(directory / "whole");
    EXPECT_EQ(names, testing::DirectoryNames(directory / "bands"));
    // Guards against a pass with nothing compared, if neither run wrote any file.
    EXPECT_FALSE(names.empty());
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      EXPECT_EQ(testing::ReadBytes((directory.Path() / "whole" / name).string()),
                testing::ReadBytes((directory.Path() / "bands" / name).string()));
    }
  }
}

TEST(Placement, TilesAndTheirMosaicKeepTheirPlaces) {
  const ScratchDirectory directory;
  std::vector<std::string> args = kPlaced;
  args.insert(args.end(), {"--tiles", "2", "-o", directory / "land.tif"});
  const RunResult tiled = RunTool(args);
  ASSERT_EQ(tiled.exitCode, 0) << tiled.err;
  args = kPlaced;
  args.insert(args.end(), {"-o", directory / "whole.tif"});
  const RunResult whole = RunTool(args);
  ASSERT_EQ(whole.exitCode, 0) << whole.err;

  // The tiled run also writes land.vrt, a mosaic that GDAL must read with the same placement and
  // heights as the map written whole.
  const auto mosaic = testing::ReadWithGdal(directory / "land.vrt");
  const auto map = testing::ReadWithGdal(directory / "whole.tif");
  ASSERT_TRUE(mosaic && map);
  EXPECT_EQ(mosaic->geoTransform, map->geoTransform);
  EXPECT_EQ(mosaic->crs, "EPSG:32633");
  EXPECT_EQ(mosaic->values, map->values);
  // Tile (1, 1) starts at the map's column 32 and row 32.
  const auto tile = testing::ReadWithGdal(directory / "land_x1_y1.tif");
  ASSERT_TRUE(tile);
  // In a 65-point map split in two, tile x1 y1 starts at column 32 and row 32: 32 × 2.5 = 80 m
  // east of kX and 80 m south of kY.
  EXPECT_EQ(tile->geoTransform, PlacedTransform(kX + 32 * kSpacing, kY - 32 * kSpacing, kSpacing));

  const nlohmann::json manifest = testing::ReadJson(directory / "land.tiles.json");
  // The origin is compared as exact doubles, so the manifest must keep kX and kY without any
  // rounding to float.
  EXPECT_EQ(manifest["origin"]["x"], kX);
  EXPECT_EQ(manifest["origin"]["y"], kY);
  // Without --origin the manifest is as it was: no origin.
  const RunResult plain = RunTool({"--size", "65", "--tiles", "2", "-o", directory / "plain.tif"});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_FALSE(testing::ReadJson(directory / "plain.tiles.json").contains("origin"));
}

TEST(Placement, ALocalFrameANegativeOriginAndTheGisTarget) {
  const ScratchDirectory directory;
  // No system: the map is placed in a local frame all the same.
  const RunResult local =
      RunTool({"--target", "gis", "--size", "65", "--origin", "-20000.5,-300", "-o", directory / "local.tif"});
  ASSERT_EQ(local.exitCode, 0) << local.err;
  EXPECT_TRUE(Contains(local.out, "Origin: the map's first (north-west) point on x = -20000.5, y = -300")) << local.out;
  EXPECT_EQ(local.err.find("warning"), std::string::npos) << local.err;
  const auto raster = testing::ReadWithGdal(directory / "local.tif");
  ASSERT_TRUE(raster);
  EXPECT_EQ(raster->geoTransform, PlacedTransform(-20000.5, -300, 30));
  EXPECT_TRUE(raster->crs.empty() || raster->crs == "local") << raster->crs;
  // Spaces and a '+' are read as the tool's other numbers are.
  const RunResult spaced = RunTool({"--size", "65", "--origin", " +1e3 , 2000 ", "-o", directory / "spaced.tif"});
  ASSERT_EQ(spaced.exitCode, 0) << spaced.err;
  const auto spacedRaster = testing::ReadWithGdal(directory / "spaced.tif");
  ASSERT_TRUE(spacedRaster);
  EXPECT_EQ(spacedRaster->geoTransform, PlacedTransform(1000, 2000, 30));
}

TEST(Placement, RefusesOriginsThatPlaceNothing) {
  const std::string accepted = "give the easting and northing in metres of the map's first (north-west) point";
  const RefusedCommand cases[] = {
      {{"--origin", "1,2", "-o", "@/m.png"}, {"--origin: only a GeoTIFF", "give -o FILE.tif"}},
      {{"--origin", "1,2", "--preview", "@/p.png"}, {"--origin: only a GeoTIFF"}},
      {{"--origin", "nan,5", "-o", "@/m.tif"}, {"--origin: 'nan,5' is not accepted", accepted}},
      {{"--origin", "1,inf", "-o", "@/m.tif"}, {"--origin: '1,inf' is not accepted", accepted}},
      {{"--origin", "1e400,0", "-o", "@/m.tif"}, {"'1e400,0' is not accepted"}},
      {{"--origin", "500000", "-o", "@/m.tif"}, {"'500000' is not accepted", "separated by a comma"}},
      {{"--origin", "1,2,3", "-o", "@/m.tif"}, {"'1,2,3' is not accepted"}},
      {{"--origin", "1,", "-o", "@/m.tif"}, {"'1,' is not accepted"}},
      {{"--origin", "x,2", "-o", "@/m.tif"}, {"'x,2' is not accepted"}},
      {{"--origin", "+-1,2", "-o", "@/m.tif"}, {"'+-1,2' is not accepted"}},
      {{"--origin", "0x10,2", "-o", "@/m.tif"}, {"'0x10,2' is not accepted"}},
  };
  // Every case runs with --size 65 as well. Each is refused either because the origin goes to a
  // file that cannot hold it, or because the text is not two plain finite decimal numbers
  // separated by a single comma.
  for (const RefusedCommand& command : cases) ExpectRefused(command, {"--size", "65"});
}

// Calls AreaOfUseWarning directly on the map's extent: an empty string means no warning. "Beyond"
// is true when any part of the span leaves the system's box.
TEST(AreaOfUse, WarnsOnlyWhenTheMapLeavesItsSystemsArea) {
  const struct {
    const char* name;
    std::int32_t epsg;
    std::int32_t side;
    double spacing;
    std::optional<heightmaps::GroundPoint> origin;
    bool beyond;
  } cases[] = {
      // 1966 km from x = 0: west of the zone, and wider than any UTM zone.
      {"65537 points in 32633, unplaced", 32633, 65537, 30, std::nullopt, true},
      {"65537 points in 32633 from 0,0", 32633, 65537, 30, heightmaps::GroundPoint{0, 0}, true},
      {"65537 points in 32633 from its middle", 32633, 65537, 30, heightmaps::GroundPoint{500000, 5000000}, true},
      {"8193 points in 32633 from its middle", 32633, 8193, 30, heightmaps::GroundPoint{500000, 5000000}, false},
      {"south of the equator in 32633", 32633, 65, 30, heightmaps::GroundPoint{500000, 100}, true},
      {"in 32733 from its middle", 32733, 8193, 30, heightmaps::GroundPoint{500000, 5000000}, false},
      {"touching 32633's box", 32633, 3, 1, heightmaps::GroundPoint{166021, 2}, false},
      {"a metre past 32633's box", 32633, 3, 1, heightmaps::GroundPoint{166020, 2}, true},
      {"Dutch grid at home", 28992, 1025, 30, heightmaps::GroundPoint{150000, 450000}, false},
      {"Dutch grid unplaced", 28992, 1025, 30, std::nullopt, true},
      {"Web Mercator anywhere", 3857, 65537, 30, std::nullopt, false},
      {"no system", 0, 65537, 30, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string warning = AreaOfUseWarning(c.epsg, MapExtent(c.side, c.side, c.spacing, c.origin));
    EXPECT_EQ(!warning.empty(), c.beyond) << warning;
  }
  // 65537 points at 30 m span 65536 × 30 = 1966080 m. Unplaced, they run from 0 in both x and y,
  // so x starts west of the box's 166021.
  EXPECT_EQ(AreaOfUseWarning(32633, MapExtent(65537, 65537, 30, std::nullopt)),
            "the map's points span x 0 to 1966080 m, y 0 to 1966080 m, beyond the area of use of EPSG:32633 (WGS "
            "84 / UTM zone 33N): x 166021 to 833979 m, y 0 to 9329006 m (longitude 12 to 18, latitude 0 to 84)");
}

TEST(AreaOfUse, TheToolWarnsAndWritesTheFilesAllTheSame) {
  const ScratchDirectory directory;
  // A warning does not stop the run: the exit code is 0 and the file is written. The unplaced map
  // spans 64 × 30 = 1920 m from 0, and because no origin was given, the warning suggests --origin.
  const RunResult beyond = RunTool({"--size", "65", "--epsg", "32633", "-o", directory / "a.tif"});
  ASSERT_EQ(beyond.exitCode, 0) << beyond.err;
  EXPECT_TRUE(Contains(beyond.err, "fractal-terrain: warning: the map's points span x 0 to 1920 m, y 0 to 1920 m, "
                                   "beyond the area of use of EPSG:32633 (WGS 84 / UTM zone 33N)"))
      << beyond.err;
  EXPECT_TRUE(Contains(beyond.err, "give --origin X,Y")) << beyond.err;
  EXPECT_TRUE(std::filesystem::exists(directory / "a.tif"));
  const RunResult placedBeyond =
      RunTool({"--size", "65", "--epsg", "32633", "--origin", "0,0", "-o", directory / "b.tif"});
  ASSERT_EQ(placedBeyond.exitCode, 0) << placedBeyond.err;
  // Placed at 0,0, the map runs south of its first point, to y -1920, and the warning no longer
  // suggests --origin.
  EXPECT_TRUE(Contains(placedBeyond.err, "y -1920 to 0 m, beyond the area of use of EPSG:32633")) << placedBeyond.err;
  EXPECT_FALSE(Contains(placedBeyond.err, "give --origin")) << placedBeyond.err;
  const RunResult inside = RunTool(
      {"--target", "gis", "--size", "65", "--epsg", "32633", "--origin", "500000,5000000", "-o", directory / "c.tif"});
  ASSERT_EQ(inside.exitCode, 0) << inside.err;
  // Inside the area the run must print nothing at all on its error stream.
  EXPECT_EQ(inside.err, "");
  EXPECT_TRUE(Contains(inside.out, "Origin: the map's first (north-west) point on x = 500000, y = 5000000;"))
      << inside.out;
}

TEST(AreaOfUse, EveryEntryIsTheRegistrysArea) {
  // Debian's python3-gdal holds the EPSG registry: the degrees as it gives
  // them, and the metres' box that holds them, as its transformation finds
  // it, rounded outwards.
  std::string codes;
  std::vector<std::int32_t> listed;
  // The ranges in kProjectedSystems include both ends, and the codes are listed in that same
  // order, so that each output line can be matched to its code by position.
  for (const ProjectedSystemCodes& range : kProjectedSystems) {
    for (std::int32_t code = range.first; code <= range.last; ++code) {
      listed.push_back(code);
      codes += " " + std::to_string(code);
    }
  }
  const ScratchDirectory directory;
  std::ofstream(directory / "areas.py") << R"(
import sys
from osgeo import osr
osr.UseExceptions()
degrees = osr.SpatialReference()
degrees.ImportFromEPSG(4326)
degrees.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
for code in sys.argv[1:]:
    system = osr.SpatialReference()
    system.ImportFromEPSG(int(code))
    system.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    area = system.GetAreaOfUse()
    box = (area.west_lon_degree, area.south_lat_degree, area.east_lon_degree, area.north_lat_degree)
    metres = osr.CoordinateTransformation(degrees, system).TransformBounds(*box, 21)
    print(code, *['%.17g' % value for value in box + tuple(metres)])
)";
  std::FILE* pipe = popen(("/usr/bin/python3 '" + directory / "areas.py" + "'" + codes).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char buffer[4096];
  // Reads the whole output until the end of the stream; pclose then gives python's exit status,
  // which is nonzero if any code could not be read.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  ASSERT_EQ(pclose(pipe), 0) << "python3-gdal's osr could not read every area:\n" << text;
  std::istringstream lines(text);
  std::size_t checked = 0;
  // checked counts lines and indexes listed, and the ASSERT_LT stops before it could run past the
  // end of that list.
  for (std::string line; std::getline(lines, line); ++checked) {
    std::istringstream fields(line);
    std::int32_t code = 0;
    double registry[8];
    fields >> code;
    for (double& value : registry) fields >> value;
    ASSERT_TRUE(fields) << line;
    SCOPED_TRACE(code);
    ASSERT_LT(checked, listed.size());
    EXPECT_EQ(code, listed[checked]);
    const std::optional<AreaOfUse> area = AreaOfUseOf(code);
    ASSERT_TRUE(area);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(area->degrees[i], registry[i]) << "degrees " << i;
    // Held, and by less than a metre more.
    EXPECT_EQ(area->metres[0], std::floor(registry[4]));
    EXPECT_EQ(area->metres[1], std::floor(registry[5]));
    EXPECT_EQ(area->metres[2], std::ceil(registry[6]));
    EXPECT_EQ(area->metres[3], std::ceil(registry[7]));
  }
  // Equal counts mean every listed code was checked, none skipped. 4326 is a geographic system, so
  // it has no entry.
  EXPECT_EQ(checked, listed.size());
  EXPECT_EQ(AreaOfUseOf(4326), std::nullopt);
}

}  // namespace
}  // namespace fractal::cli
