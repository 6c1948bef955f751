// The heightmap writers: every format read back through its own library and
// compared with the heights it was given, row order, seam, metadata, errors.
#include <fractal/Synthesis.h>
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <vector>

#include "FieldHash.h"
#include "FileReaders.h"
#include "HeightmapWriters.h"
#include "TestTerrain.h"

namespace fractal::heightmaps {
namespace {

using testing::FloatBits;
using testing::ScratchDirectory;

using SmallTerrain = TestTerrain<65>;

// The heights a file stands for, decoded by the format's own reader.
struct Decoded {
  // The size of the picture as its file states it. It stays 0 by 0 with no heights when a reader
  // fails, so the size assertions in the tests then fail.
  std::int32_t columns = 0;
  std::int32_t rows = 0;
  // Row-major heights in the file's own row order, held as double so decoded 16-bit values are
  // compared unrounded.
  std::vector<double> heights;
};

struct FormatCase {
  const char* name;
  HeightmapFormat format;
  // Reads a written file back. Gets the path and the map it was written from.
  std::function<Decoded(const std::string& path, const MapDescription& map)> decode;
  bool exact;  // float formats give the heights back bit for bit
};

// Checks for a 16-bit grey PNG, then maps each sample back to a height through FromSample16, using
// the min and max stored in the file itself.
Decoded DecodePng(const std::string& path, const MapDescription&) {
  const auto picture = testing::ReadPng(path);
  if (!picture) return {};
  EXPECT_EQ(picture->bitDepth, 16);
  EXPECT_EQ(picture->colorType, PNG_COLOR_TYPE_GRAY);
  // The mapping comes from the file's own text chunks, as an importer would read it.
  const HeightRange range{std::strtof(picture->texts.at("HeightMin").c_str(), nullptr),
                          std::strtof(picture->texts.at("HeightMax").c_str(), nullptr)};
  Decoded decoded{static_cast<std::int32_t>(picture->width), static_cast<std::int32_t>(picture->height), {}};
  for (std::uint16_t sample : testing::Samples16(*picture)) decoded.heights.push_back(FromSample16(sample, range));
  return decoded;
}

// A raw file has no header. The width, the height and the 16-bit mapping all come from the
// sidecar's "columns", "rows" and "mapping16" fields, and samples are read little-endian.
Decoded DecodeR16(const std::string& path, const MapDescription&) {
  const nlohmann::json sidecar = testing::ReadJson(SidecarPath(path));
  const HeightRange range{sidecar["mapping16"]["min"].get<float>(), sidecar["mapping16"]["max"].get<float>()};
  Decoded decoded{sidecar["columns"].get<std::int32_t>(), sidecar["rows"].get<std::int32_t>(), {}};
  for (std::uint16_t sample : testing::LittleEndian16(testing::ReadBytes(path))) {
    decoded.heights.push_back(FromSample16(sample, range));
  }
  return decoded;
}

// Floats are stored as they are, so only the dimensions come from the sidecar.
Decoded DecodeR32(const std::string& path, const MapDescription&) {
  const nlohmann::json sidecar = testing::ReadJson(SidecarPath(path));
  Decoded decoded{sidecar["columns"].get<std::int32_t>(), sidecar["rows"].get<std::int32_t>(), {}};
  for (float h : testing::LittleEndianFloats(testing::ReadBytes(path))) decoded.heights.push_back(h);
  return decoded;
}

// An EXR height file must hold exactly one channel, named "Y".
Decoded DecodeExr(const std::string& path, const MapDescription&) {
  const auto picture = testing::ReadExr(path);
  if (!picture) return {};
  EXPECT_EQ(picture->channels, std::vector<std::string>{"Y"});
  Decoded decoded{picture->width, picture->height, {}};
  for (float h : picture->values) decoded.heights.push_back(h);
  return decoded;
}

// Unlike the other decoders, this one reports an unreadable file itself, and it requires a single
// Float32 band.
Decoded DecodeTif(const std::string& path, const MapDescription&) {
  const auto raster = testing::ReadWithGdal(path);
  if (!raster) {
    ADD_FAILURE() << "GDAL cannot read " << path;
    return {};
  }
  EXPECT_EQ(raster->type, "Float32");
  EXPECT_EQ(raster->bands, 1);
  Decoded decoded{raster->width, raster->height, {}};
  for (float h : raster->values) decoded.heights.push_back(h);
  return decoded;
}

// Writes the heightmap, and the sidecar where the format has one.
void WriteWithSidecar(HeightmapFormat format, const MapDescription& map, const std::string& path) {
  // The sidecar is written after the heightmap. Its recorded file name is "map", and its own path
  // comes from SidecarPath.
  WriteHeightmap(format, map, path, {});
  if (FormatHasSidecar(format)) WriteSidecar(format, map, "map", SidecarPath(path));
}

class EveryFormat : public ::testing::TestWithParam<FormatCase> {};

// Writes the 65 by 65 test terrain in one format, with a progress callback, and decodes it. The
// heights must come back exact or within half a 16-bit step, and the wrap-around edge must
// survive.
TEST_P(EveryFormat, GivesBackTheHeightsWithTheSeamIntact) {
  const FormatCase& c = GetParam();
  const SmallTerrain terrain;
  const ScratchDirectory directory;
  const std::string path = directory / "map";
  std::int64_t lastRow = 0;
  // Each progress report must have total 65 and a done count above the previous one. The count
  // must finish at 65.
  WriteHeightmap(c.format, terrain.map, path, [&](std::int64_t done, std::int64_t total) {
    EXPECT_EQ(total, SmallTerrain::kSize);
    EXPECT_GT(done, lastRow);
    lastRow = done;
  });
  EXPECT_EQ(lastRow, SmallTerrain::kSize);
  // Raw decoders read the sidecar, so it must exist before decode runs.
  if (FormatHasSidecar(c.format)) WriteSidecar(c.format, terrain.map, "map", SidecarPath(path));

  const Decoded decoded = c.decode(path, terrain.map);
  const std::int32_t n = SmallTerrain::kSize;
  ASSERT_EQ(decoded.columns, n);
  ASSERT_EQ(decoded.rows, n);
  ASSERT_EQ(decoded.heights.size(), terrain.heights.size());

  // 16-bit samples are within half a step of the height they stand for.
  const double halfStep = (static_cast<double>(terrain.map.range.max) - terrain.map.range.min) / 65535 / 2;
  for (std::size_t i = 0; i < decoded.heights.size(); ++i) {
    if (c.exact) {
      // Bit comparison also catches changes that == hides, such as -0 against 0.
      ASSERT_EQ(FloatBits(static_cast<float>(decoded.heights[i])), FloatBits(terrain.heights[i])) << "point " << i;
    } else {
      ASSERT_NEAR(decoded.heights[i], terrain.heights[i], halfStep * 1.000001) << "point " << i;
    }
  }
  // Seamless: the last row repeats the first, the last column the first.
  for (std::int32_t k = 0; k < n; ++k) {
    EXPECT_EQ(decoded.heights[k], decoded.heights[k + (n - 1) * n]) << "column " << k;
    EXPECT_EQ(decoded.heights[k * n], decoded.heights[k * n + n - 1]) << "row " << k;
  }
}

// The lambda names each instance by its format, for example Writers/EveryFormat/png.
INSTANTIATE_TEST_SUITE_P(Writers, EveryFormat,
                         ::testing::Values(FormatCase{"png", HeightmapFormat::Png16, DecodePng, false},
                                           FormatCase{"r16", HeightmapFormat::Raw16, DecodeR16, false},
                                           FormatCase{"r32", HeightmapFormat::Raw32, DecodeR32, true},
                                           FormatCase{"exr", HeightmapFormat::Exr, DecodeExr, true},
                                           FormatCase{"tif", HeightmapFormat::GeoTiff, DecodeTif, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Heights 0, 1, 2, ... in row order on a grid that is wider than tall, so a
// transposed or flipped file cannot pass.
TEST(WriterRowOrder, RowZeroComesFirstAndRowsAreNotTransposed) {
  // The range is 0 to 5, so a 16-bit sample for height h is h * 13107. Height 1 maps to 13107, and
  // 13107 * 5 / 65535 is exactly 1, which is why 16-bit formats also meet the 1e-6 tolerance here.
  constexpr std::int32_t kColumns = 3;
  constexpr std::int32_t kRows = 2;
  const std::vector<float> heights = {0, 1, 2, 3, 4, 5};
  MapDescription map;
  map.grid = HeightGrid{heights.data(), kColumns, kRows, 1.0f};
  map.range = FindHeightRange(map.grid);
  const ScratchDirectory directory;
  const std::vector<FormatCase> cases = {{"png", HeightmapFormat::Png16, DecodePng, false},
                                         {"r16", HeightmapFormat::Raw16, DecodeR16, false},
                                         {"r32", HeightmapFormat::Raw32, DecodeR32, true},
                                         {"exr", HeightmapFormat::Exr, DecodeExr, true},
                                         {"tif", HeightmapFormat::GeoTiff, DecodeTif, true}};
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each format writes its own file, such as order.png, in the shared scratch directory.
    const std::string path = directory / (std::string("order.") + c.name);
    WriteWithSidecar(c.format, map, path);
    const Decoded decoded = c.decode(path, map);
    EXPECT_EQ(decoded.columns, kColumns);
    EXPECT_EQ(decoded.rows, kRows);
    ASSERT_EQ(decoded.heights.size(), heights.size());
    for (std::size_t i = 0; i < heights.size(); ++i) EXPECT_NEAR(decoded.heights[i], heights[i], 1e-6);
  }
}

// PNG text chunks carry the exact float range, the spacing written as "30" with no fraction, the
// entries as option text, and the software name.
TEST(WriterMetadata, PngTextChunksRecordTheMappingAndEntries) {
  const SmallTerrain terrain;
  const ScratchDirectory directory;
  WritePng16(terrain.map, directory / "map.png", {});
  const auto picture = testing::ReadPng(directory / "map.png");
  ASSERT_TRUE(picture);
  EXPECT_EQ(std::strtof(picture->texts.at("HeightMin").c_str(), nullptr), terrain.map.range.min);
  EXPECT_EQ(std::strtof(picture->texts.at("HeightMax").c_str(), nullptr), terrain.map.range.max);
  EXPECT_EQ(picture->texts.at("Spacing"), "30");
  EXPECT_EQ(picture->texts.at("Entries"), EntriesAsOptions(*terrain.map.entries));
  EXPECT_EQ(picture->texts.at("Software"), "writer test");
  // The extremes use the ends of the 16-bit range.
  const std::vector<std::uint16_t> samples = testing::Samples16(*picture);
  // The map's own min and max must reach samples 0 and 65535.
  EXPECT_EQ(*std::min_element(samples.begin(), samples.end()), 0);
  EXPECT_EQ(*std::max_element(samples.begin(), samples.end()), 65535);
}

// Both raw formats write to the same map.json in turn. "file" must echo the name passed in, not
// the path.
TEST(WriterMetadata, SidecarsDescribeTheirFile) {
  const SmallTerrain terrain;
  const ScratchDirectory directory;
  for (HeightmapFormat format : {HeightmapFormat::Raw16, HeightmapFormat::Raw32}) {
    SCOPED_TRACE(FormatName(format));
    const std::string path = directory / "map.json";
    WriteSidecar(format, terrain.map, "terrain.raw", path);
    const nlohmann::json sidecar = testing::ReadJson(path);
    EXPECT_EQ(sidecar["file"], "terrain.raw");
    EXPECT_EQ(sidecar["format"], FormatName(format));
    // Only the Raw16 sidecar carries "mapping16".
    EXPECT_EQ(sidecar["sampleType"], format == HeightmapFormat::Raw16 ? "uint16" : "float32");
    EXPECT_EQ(sidecar["byteOrder"], "little-endian");
    EXPECT_EQ(sidecar["pointsPerSide"], 65);
    EXPECT_EQ(sidecar["spacing"].get<float>(), 30.0f);
    EXPECT_EQ(sidecar["heightRange"]["min"].get<float>(), terrain.map.range.min);
    EXPECT_EQ(sidecar["heightRange"]["max"].get<float>(), terrain.map.range.max);
    EXPECT_EQ(sidecar.contains("mapping16"), format == HeightmapFormat::Raw16);
    // TestTerrain sets only entries.size, so seed 346, roughness 10, maxHeight 1000 and glaciation
    // 20 are TerrainEntries' defaults. They agree with the arguments TestTerrain passes to
    // synthesis.
    const nlohmann::json& entries = sidecar["entries"];
    EXPECT_EQ(entries["size"], 65);
    EXPECT_EQ(entries["seed"], 346);
    EXPECT_EQ(entries["roughness"], 10);
    EXPECT_EQ(entries["maxHeight"], 1000);
    EXPECT_EQ(entries["glaciation"], 20);
    EXPECT_EQ(entries["raw"], false);
  }
}

// EXR stores the range and spacing as float attributes, and the entries as the same option text
// that the PNG chunk holds.
TEST(WriterMetadata, ExrAttributesRecordTheRangeAndEntries) {
  const SmallTerrain terrain;
  const ScratchDirectory directory;
  WriteExr(terrain.map, directory / "map.exr", {});
  const auto picture = testing::ReadExr(directory / "map.exr");
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->floatAttributes.at("heightMin"), terrain.map.range.min);
  EXPECT_EQ(picture->floatAttributes.at("heightMax"), terrain.map.range.max);
  EXPECT_EQ(picture->floatAttributes.at("spacing"), 30.0f);
  EXPECT_EQ(picture->stringAttributes.at("entries"), EntriesAsOptions(*terrain.map.entries));
}

// Distinct colours in an RGB picture.
std::size_t ColourCount(const testing::PngPicture& picture) {
  // Each 3-byte pixel is packed into one 24-bit key. The i + 2 < size bound skips any incomplete
  // trailing pixel.
  std::set<std::uint32_t> colours;
  for (std::size_t i = 0; i + 2 < picture.bytes.size(); i += 3) {
    colours.insert(picture.bytes[i] << 16 | picture.bytes[i + 1] << 8 | picture.bytes[i + 2]);
  }
  return colours.size();
}

TEST(Preview, IsAnRgbPictureOfTheGridThatShowsItsRelief) {
  const SmallTerrain terrain;
  const ScratchDirectory directory;
  WritePreview(terrain.map, directory / "preview.png", {});
  const auto picture = testing::ReadPng(directory / "preview.png");
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 65u);
  EXPECT_EQ(picture->height, 65u);
  EXPECT_EQ(picture->bitDepth, 8);
  EXPECT_EQ(picture->colorType, PNG_COLOR_TYPE_RGB);
  // 4225 pixels with more than 500 distinct colours show that the shading follows the relief, not
  // a few flat bands.
  EXPECT_GT(ColourCount(*picture), 500u);
}

// Grids with a zero-width range, with mixed non-finite values, or with no finite values at all.
// Each must still give a full 3 by 3 picture, which is 27 RGB bytes.
TEST(Preview, FlatOrBrokenGridsGiveAPictureWithoutFailing) {
  const ScratchDirectory directory;
  const float nan = std::nanf("");
  const float inf = INFINITY;
  const std::vector<std::pair<const char*, std::vector<float>>> grids = {
      {"flat", {5, 5, 5, 5, 5, 5, 5, 5, 5}},
      {"not finite", {nan, 1, inf, -inf, 2, nan, 0, 3, 1}},
      {"all NaN", {nan, nan, nan, nan, nan, nan, nan, nan, nan}},
  };
  for (const auto& [name, heights] : grids) {
    SCOPED_TRACE(name);
    MapDescription map;
    map.grid = HeightGrid{heights.data(), 3, 3, 0.0f};  // zero spacing shades as 1
    map.range = FindHeightRange(map.grid);
    ASSERT_NO_THROW(WritePreview(map, directory / "preview.png", {}));
    const auto picture = testing::ReadPng(directory / "preview.png");
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->bytes.size(), 27u);
  }
}

// /dev/full lets the file open but makes writes fail, while the missing directory makes the open
// fail. Every writer must turn both into a WriteError whose message names the path.
TEST(WriterErrors, AFullDiskOrMissingDirectoryIsReportedAsWriteError) {
  const SmallTerrain terrain;
  const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> writers = {
      {"png", [&](const std::string& p) { WritePng16(terrain.map, p, {}); }},
      {"r16", [&](const std::string& p) { WriteRaw16(terrain.map, p, {}); }},
      {"r32", [&](const std::string& p) { WriteRaw32(terrain.map, p, {}); }},
      {"exr", [&](const std::string& p) { WriteExr(terrain.map, p, {}); }},
      {"tif", [&](const std::string& p) { WriteGeoTiff(terrain.map, p, {}); }},
      {"sidecar", [&](const std::string& p) { WriteSidecar(HeightmapFormat::Raw32, terrain.map, "m", p); }},
      {"preview", [&](const std::string& p) { WritePreview(terrain.map, p, {}); }},
  };
  for (const auto& [name, write] : writers) {
    SCOPED_TRACE(name);
    for (const std::string path : {"/dev/full", "/nonexistent-directory/map"}) {
      try {
        write(path);
        ADD_FAILURE() << "no error writing " << path;
      } catch (const WriteError& error) {
        EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
      }
    }
  }
}

TEST(Sample16, MapsTheRangeOntoTheWholeSixteenBits) {
  const HeightRange range{100.0f, 200.0f};
  // A height maps linearly from the range onto 0 to 65535. Heights outside the range clamp, and
  // NaN and minus infinity give 0.
  const struct {
    const char* name;
    float height;
    HeightRange range;
    std::uint16_t sample;
  } cases[] = {
      {"minimum", 100.0f, range, 0},
      {"maximum", 200.0f, range, 65535},
      {"middle rounds half up", 150.0f, range, 32768},
      {"below the range", 50.0f, range, 0},
      {"above the range", 1e30f, range, 65535},
      {"NaN", std::nanf(""), range, 0},
      {"minus infinity", -INFINITY, range, 0},
      {"flat range", 100.0f, {100.0f, 100.0f}, 0},
      {"widest float range", 0.0f, {-3.4e38f, 3.4e38f}, 32768},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToSample16(c.height, c.range), c.sample) << c.name;
  }
}

// Of NaN, 3, -inf, -2, inf and 7, only -2, 3 and 7 count, giving -2 to 7. A grid with no finite
// value gives 0 to 0.
TEST(HeightRangeScan, SkipsValuesThatAreNotFinite) {
  const std::vector<float> heights = {std::nanf(""), 3, -INFINITY, -2, INFINITY, 7};
  const HeightRange range = FindHeightRange(HeightGrid{heights.data(), 3, 2, 1.0f});
  EXPECT_EQ(range.min, -2.0f);
  EXPECT_EQ(range.max, 7.0f);
  const std::vector<float> none = {std::nanf(""), INFINITY};
  const HeightRange empty = FindHeightRange(HeightGrid{none.data(), 2, 1, 1.0f});
  EXPECT_EQ(empty.min, 0.0f);
  EXPECT_EQ(empty.max, 0.0f);
}

// Extensions match in any case and only the last one counts, as in map.tar.r32. No extension, a
// bare trailing dot, a leading-dot hidden file and a dot in a directory name all give no format.
TEST(FormatChoice, ComesFromTheNameOrTheExtension) {
  EXPECT_EQ(FormatFromPath("a/b/map.PNG"), HeightmapFormat::Png16);
  EXPECT_EQ(FormatFromPath("map.r16"), HeightmapFormat::Raw16);
  EXPECT_EQ(FormatFromPath("map.tar.r32"), HeightmapFormat::Raw32);
  EXPECT_EQ(FormatFromPath("map.exr"), HeightmapFormat::Exr);
  EXPECT_EQ(FormatFromPath("map"), std::nullopt);
  EXPECT_EQ(FormatFromPath("map."), std::nullopt);
  EXPECT_EQ(FormatFromPath(".png"), std::nullopt);  // a hidden file without extension
  EXPECT_EQ(FormatFromPath("png.dir/map"), std::nullopt);
  EXPECT_EQ(FormatFromName("EXR"), HeightmapFormat::Exr);
  EXPECT_EQ(FormatFromPath("map.tif"), HeightmapFormat::GeoTiff);
  EXPECT_EQ(FormatFromPath("map.TIFF"), HeightmapFormat::GeoTiff);
  EXPECT_EQ(FormatFromName("bmp"), std::nullopt);
}

}  // namespace
}  // namespace fractal::heightmaps
