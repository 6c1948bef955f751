// The files of a streamed run: band writers opened for the planned files
// and fed rows as they come write the bytes that the whole-map writing of
// the same plan gives, and a failure names the user's file.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <optional>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "FileReaders.h"
#include "OutputClaim.h"
#include "OutputPlan.h"
#include "OutputTexts.h"
#include "OutputWriting.h"
#include "StreamedOutputs.h"
#include "StreamingPolicy.h"
#include "TerrainBands.h"
#include "TerrainGeneration.h"
#include "ThreadRunner.h"

namespace fractal::terrain {
namespace {

using heightmaps::FindHeightRange;
using heightmaps::HeightGrid;
using heightmaps::MapDescription;
using heightmaps::OutputSet;
using heightmaps::TileLayout;
using heightmaps::WriteError;
using testing::ReadBytes;
using testing::ScratchDirectory;

// What a request asks for beside its heightmap.
struct Extras {
  // The cases below fill these fields in order: {true, true} asks for a preview and a normal map,
  // and the fifth value names a target.
  bool preview = false;
  bool normalMap = false;
  bool flipRows = false;
  const char* size = "65";
  // An empty target leaves targetGiven false.
  const char* target = "";
};

// Builds the texts of a streamed request. Preview and normal map paths are always set beside the
// output but count as given only when Extras asks. Tiles count as given only when their text is
// not empty.
TerrainRequest RequestFor(const std::string& output, const std::string& tiles, const Extras& extras = {}) {
  RequestTexts texts;
  texts.size = extras.size;
  texts.sizeGiven = true;
  texts.output = output;
  texts.outputGiven = true;
  texts.tiles = tiles;
  texts.tilesGiven = !tiles.empty();
  // Keeps everything up to and including the last '/'. For a bare file name, rfind gives npos,
  // npos + 1 wraps to 0, and the directory is empty.
  const std::string directory = output.substr(0, output.rfind('/') + 1);
  texts.preview = directory + "preview.png";
  texts.previewGiven = extras.preview;
  texts.normalMap = directory + "normals.png";
  texts.normalMapGiven = extras.normalMap;
  texts.flipRows = extras.flipRows;
  texts.target = extras.target;
  texts.targetGiven = *extras.target != '\0';
  texts.stream = true;
  const ConvertedTexts converted = RequestFromTexts(texts);
  // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value. A
  // refused request fails the test and yields a default request.
  EXPECT_TRUE(converted.request) << converted.refusal;
  return converted.request.value_or(TerrainRequest{});
}

// The request's map, in the files' row order, as the in-memory path makes it.
std::vector<float> MapOf(const TerrainRequest& request) {
  // Generates on one thread and keeps the corner of columns x rows. It then shrinks the vector to
  // that corner and, for a south-up request, flips the rows.
  const std::int32_t columns = heightmaps::KeptColumns(request.entries);
  const std::int32_t rows = heightmaps::KeptRows(request.entries);
  std::vector<float> heights(static_cast<std::size_t>(request.entries.size) * request.entries.size);
  ThreadRunner threads(1);
  GenerateTerrain(request.entries, heights.data(), threads.Runner());
  KeepCorner(heights.data(), request.entries.size, columns, rows);
  heights.resize(static_cast<std::size_t>(columns) * rows);
  if (request.rowOrder == heightmaps::RowOrder::SouthUp) FlipRows(heights.data(), columns, rows);
  return heights;
}

TEST(StreamedOutputs, BandWritersWriteTheWholeMapsFilesWhateverTheBandsAndStride) {
  const struct {
    const char* name;
    const char* output;
    const char* tiles;
    std::vector<std::int32_t> bandRows;  // repeated until the map ends
    std::size_t padding;                 // heights after each row's columns
    Extras extras;
  } cases[] = {
      {"r16, one band", "map.r16", "", {65}, 0, {}},
      {"r32, a row at a time beside other data", "map.r32", "", {1}, 3, {}},
      {"r16 tiles, bands crossing the shared rows", "map.r16", "4", {7, 30}, 0, {}},
      {"r32 tiles beside other data", "map.r32", "2", {5, 64}, 11, {}},
      {"one tile", "map.r16", "1", {9}, 2, {}},
      {"png with preview and wrapped normal map, a row at a time", "map.png", "", {1}, 2, {true, true}},
      {"exr tiles with normal map tiles, rows flipped", "map.exr", "4", {7, 30}, 0, {false, true, true}},
      {"tif tiles with preview and normal maps", "map.tif", "2", {16}, 5, {true, true}},
      {"png of a corner, its normal map clamped", "map.png", "", {3, 40}, 1, {true, true, false, "61x45"}},
      {"r16 tiles for a target that flips them", "map.r16", "4", {13}, 0, {true, false, false, "129", "unity"}},
      {"one exr tile with its normal map", "map.exr", "1", {64}, 0, {false, true, true}},
      // The target's normal maps run north-up, its heightmaps south-up.
      {"the target's flipped r16 and north-up normal map", "map.r16", "", {5, 60}, 1,
       {false, true, false, "129", "unity"}},
      {"the target's flipped r16 tiles and preview beside north-up normal maps", "map.r16", "4", {13, 1}, 2,
       {true, true, false, "129", "unity"}},
  };
  // Each case makes the same files twice, in separate scratch directories: once from the whole
  // map, once from bands. It then compares their bytes pairwise in plan order.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchDirectory whole;
    const ScratchDirectory banded;
    const TerrainRequest wholeRequest = RequestFor(whole / c.output, c.tiles, c.extras);
    const TerrainRequest request = RequestFor(banded / c.output, c.tiles, c.extras);
    const std::vector<float> heights = MapOf(request);
    const std::int32_t columns = heightmaps::KeptColumns(request.entries);
    const std::int32_t rows = heightmaps::KeptRows(request.entries);
    const TileLayout layout = TileLayoutOf(request);
    // The range comes from the in-memory heights and is reused for both descriptions below, so
    // both runs scale by the same extremes.
    const MapDescription map = RecordedMap(request, heights.data(),
                                           FindHeightRange(HeightGrid{heights.data(), columns, rows, 30.0f}),
                                           layout, "test");

    // The whole map's files, as the in-memory run writes them.
    const std::vector<PlannedOutput> wholePlans = PlanOutputs(wholeRequest);
    // The tile buffer is passed only when the layout has more than one tile.
    std::vector<float> tile(static_cast<std::size_t>(layout.tileColumns) * layout.tileRows);
    const MapDescription wholeMap = RecordedMap(wholeRequest, heights.data(), map.range, layout, "test");
    const OutputWriter writer(wholeRequest, wholeMap, layout, wholePlans, nullptr,
                              layout.count > 1 ? tile.data() : nullptr, {});
    std::vector<std::string> expected;
    for (const PlannedOutput& plan : wholePlans) {
      // Only band-written files are made here. expected keeps their paths in plan order, the order
      // in which the comparison below walks the claimed outputs.
      if (!WrittenInBands(plan)) continue;
      writer.Write(plan, plan.path, {});
      expected.push_back(plan.path);
    }

    // The same files from bands of rows, each row followed by padding.
    OutputSet files;
    const std::vector<ClaimedOutput> outputs = ClaimOutputs(PlanOutputs(request), 0, files);
    // No heights: the streamed description carries only the range taken from the whole map.
    const MapDescription streamed = RecordedMap(request, nullptr, map.range, layout, "test");
    // The rows come in the order every file takes, from the heightmap's last
    // row where it runs the other way.
    const bool fedFromLastRow = BandRowOrder(request) != request.rowOrder;
    // Maps a fed row number to a map row. With fedFromLastRow and 65 rows, fed row 0 is map row
    // 64.
    const auto fedRow = [&](std::int32_t row) {
      return heights.begin() + static_cast<std::ptrdiff_t>(fedFromLastRow ? rows - 1 - row : row) * columns;
    };
    // Serves any single row on demand. A wrapped normal map needs rows beyond the edges of its
    // band, and a test below expects OpenBandOutputs to refuse without this source.
    const MapRowSource mapRow = [&](std::int32_t row) { return std::vector<float>(fedRow(row), fedRow(row) + columns); };
    const std::vector<BandOutput> bandOutputs = OpenBandOutputs(request, streamed, layout, outputs, {}, mapRow);
    // One writer for the heightmap, whether tiled or not, plus one each for the preview and the
    // normal map when asked.
    ASSERT_EQ(bandOutputs.size(), 1u + c.extras.preview + c.extras.normalMap);
    // Rows lie stride apart: columns of heights, then padding. The padding is -1, so a writer that
    // read it would change the bytes.
    const std::size_t stride = columns + c.padding;
    std::vector<float> band;
    for (std::int32_t first = 0, i = 0; first < rows; ++i) {
      // Band sizes cycle through bandRows, and the last band is cut to the rows left. For 65 rows
      // and {7, 30}, the bands are 7, 30, 7, 21.
      const std::int32_t count = std::min(c.bandRows[i % c.bandRows.size()], rows - first);
      band.assign(stride * count, -1.0f);
      for (std::int32_t r = 0; r < count; ++r) {
        std::memcpy(&band[r * stride], &*fedRow(first + r), columns * sizeof(float));
      }
      // Every writer gets the same band, so each must step through it by stride, not by columns.
      for (const BandOutput& output : bandOutputs) output.writer->Write(band.data(), count, stride);
      first += count;
    }
    // Finish comes after the last row; a test below expects it to throw when rows are missing.
    for (const BandOutput& output : bandOutputs) output.writer->Finish();
    for (const ClaimedOutput& output : outputs) {
      // Files not written in bands get a callback that writes nothing, so every claimed output has
      // had its write before Commit. Their bytes are not compared here.
      if (!WrittenInBands(output.plan)) output.file->Write([](const std::string&) {});
    }
    files.Commit();

    // The claimed outputs follow plan order, so the nth band-written one pairs with expected[n].
    std::size_t compared = 0;
    for (const ClaimedOutput& output : outputs) {
      if (!WrittenInBands(output.plan)) continue;
      ASSERT_LT(compared, expected.size());
      EXPECT_TRUE(ReadBytes(output.plan.path) == ReadBytes(expected[compared])) << output.plan.path;
      ++compared;
    }
    EXPECT_EQ(compared, expected.size());
    // One heightmap per tile, one normal map per tile when asked, and one preview. Tiles "4" with
    // a normal map gives 16 * 2 = 32.
    const std::size_t tiles = request.tiles > 0 ? static_cast<std::size_t>(layout.count * layout.count) : 1u;
    EXPECT_EQ(compared, tiles * (1u + c.extras.normalMap) + c.extras.preview);
  }
}

TEST(StreamedOutputs, FilesAreDoneARowOfTilesAtATimeTheNormalMapsARowLater) {
  const ScratchDirectory directory;
  // 129 rows: 4 rows of tiles of 33, each ending on fed row 33, 65, 97, 129.
  const TerrainRequest tiled = RequestFor(directory / "map.r16", "4", {true, true, false, "129"});
  const TerrainRequest single = RequestFor(directory / "map.r16", "", {false, true, false, "129"});
  const TileLayout layout = TileLayoutOf(tiled);
  const struct {
    const TerrainRequest& request;
    std::int64_t rowsDone;
    std::int64_t files;
  } cases[] = {
      {tiled, 0, 0},   {tiled, 32, 0},  {tiled, 33, 4},  {tiled, 34, 8},    {tiled, 66, 16},
      {tiled, 128, 24}, {tiled, 129, 33}, {single, 128, 0}, {single, 129, 2},
  };
  // Each row of 4 tiles has its heightmaps done at its last row and its normal maps one fed row
  // later. So 66 rows give 8 + 8 files; 129 rows give 16 + 16 plus the preview, 33 in all.
  // Untiled, both files wait for row 129.
  for (const auto& c : cases) {
    EXPECT_EQ(BandFilesDone(c.request, layout, c.rowsDone), c.files) << c.rowsDone;
  }
  // Every file written in bands, once every row has come.
  for (const TerrainRequest* request : {&tiled, &single}) {
    const std::vector<PlannedOutput> plans = PlanOutputs(*request);
    // The tiled request's layout serves both requests. In each case the count at the last row
    // equals the number of plans written in bands.
    EXPECT_EQ(BandFilesDone(*request, layout, 129), std::count_if(plans.begin(), plans.end(), WrittenInBands));
  }
}

TEST(StreamedOutputs, OneOrderOfRowsFeedsEveryFileOrTheRequestIsRefused) {
  const ScratchDirectory directory;
  // A GeoTIFF is north-up. The target's normal map stays north-up beside its
  // flipped raw heightmap and preview, which then take the rows from their
  // last; a compressed heightmap cannot.
  const struct {
    const char* name;
    const char* output;
    Extras extras;
    std::optional<heightmaps::RowOrder> order;
    bool normalMapSouthUp = false;  // no option asks for this beside a GeoTIFF
  } cases[] = {
      {"flipped r16 with preview and normal map", "m.r16", {true, true, true}, heightmaps::RowOrder::SouthUp},
      {"tif with preview", "m.tif", {true, false}, heightmaps::RowOrder::NorthUp},
      {"the target's flipped heightmap alone", "m.r16", {true, false, false, "129", "unity"},
       heightmaps::RowOrder::SouthUp},
      {"the target's heightmap and normal map", "m.r16", {false, true, false, "129", "unity"},
       heightmaps::RowOrder::NorthUp},
      {"the target's normal map and preview", "m.r16", {true, true, false, "129", "unity"},
       heightmaps::RowOrder::NorthUp},
      {"a tif beside a south-up normal map", "m.tif", {false, true}, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The normal map is left out of Extras and set directly below, so its row order can be forced
    // where no option reaches.
    TerrainRequest request = RequestFor(directory / c.output, "", {c.extras.preview, false, c.extras.flipRows,
                                                                    c.extras.size, c.extras.target});
    request.normalMapPath = c.extras.normalMap ? std::optional(directory / "n.png") : std::nullopt;
    if (c.normalMapSouthUp) request.normalMapRowOrder = heightmaps::RowOrder::SouthUp;
    // An order comes back only when one row order can feed every band-written file.
    // StreamingProblem has text exactly when no such order exists.
    EXPECT_EQ(BandRowOrder(request), c.order);
    EXPECT_EQ(StreamingProblem(request).empty(), c.order.has_value()) << StreamingProblem(request);
  }
}

TEST(StreamedOutputs, AWrappedNormalMapIsNotOpenedWithoutItsEdgeRows) {
  const ScratchDirectory directory;
  // An untiled r32 with a normal map; OpenBandOutputs below is given no row source.
  const TerrainRequest request = RequestFor(directory / "map.r32", "", {false, true});
  OutputSet files;
  const std::vector<ClaimedOutput> outputs = ClaimOutputs(PlanOutputs(request), 0, files);
  const TileLayout layout = TileLayoutOf(request);
  EXPECT_THROW(OpenBandOutputs(request, RecordedMap(request, nullptr, {0.0f, 1.0f}, layout, "test"), layout,
                               outputs, {}),
               std::invalid_argument);
}

TEST(StreamedOutputs, FinishingBeforeTheLastRowIsRefused) {
  // For both the untiled and the tiled layout, the first writer gets 64 of the 65 rows at stride
  // 65, and its Finish must refuse.
  for (const char* tiles : {"", "4"}) {
    SCOPED_TRACE(tiles);
    const ScratchDirectory directory;
    const TerrainRequest request = RequestFor(directory / "map.r32", tiles);
    const std::vector<float> heights = MapOf(request);
    OutputSet files;
    const std::vector<ClaimedOutput> outputs = ClaimOutputs(PlanOutputs(request), 0, files);
    const TileLayout layout = TileLayoutOf(request);
    const std::vector<BandOutput> bandOutputs =
        OpenBandOutputs(request, RecordedMap(request, nullptr, {0.0f, 1.0f}, layout, "test"), layout, outputs, {});
    bandOutputs[0].writer->Write(heights.data(), 64, 65);
    EXPECT_THROW(bandOutputs[0].writer->Finish(), std::logic_error);
  }
}

TEST(StreamedOutputs, AFailedWriteNamesTheUsersFileNotItsTemporary) {
  const ScratchDirectory directory;
  const TerrainRequest request = RequestFor(directory / "map.r32", "");
  OutputSet files;
  const std::vector<ClaimedOutput> outputs = ClaimOutputs(PlanOutputs(request), 0, files);
  const TileLayout layout = TileLayoutOf(request);
  ThreadRunner threads(1);
  TerrainBands bands(request.entries, request.rowOrder, threads.Runner(), threads.Threads());
  // The range is found as the rows pass, as Prepare(false) does in the band tests.
  bands.Prepare(false);
  const std::vector<BandOutput> bandOutputs =
      OpenBandOutputs(request, RecordedMap(request, nullptr, {0.0f, 0.0f}, layout, "test"), layout, outputs, {});

  // "File too large" part way through the map's 16.9 kB.
  rlimit limit{};
  // The current limits are saved so they can be restored. Only the soft limit drops, to 4096
  // bytes, below the size of the map.
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
  const rlimit small{4096, limit.rlim_max};
  // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
  // process, so WriteBands can report it.
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string message;
  try {
    // If WriteBands throws no WriteError, message stays empty and the first check below fails.
    WriteBands(bands, bandOutputs, {});
  } catch (const WriteError& error) {
    message = error.what();
  }
  // The limit and the handler are restored before any check, so the rest of the run writes without
  // the lowered limit.
  setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, previousHandler);
  EXPECT_NE(message.find("cannot write '" + directory / "map.r32" + "'"), std::string::npos) << message;
  // The temporary path must not appear anywhere in the message.
  EXPECT_EQ(message.find(outputs[0].file->TempPath()), std::string::npos) << message;
}

// A streamed run writes the files not written in bands after the pass from
// a map not in memory: their bytes are those the map in memory gives.
TEST(StreamedOutputs, TheFilesWrittenAfterThePassNeedNoHeights) {
  // A raw set and a GeoTIFF set, each with tiles "2" and no extras.
  for (const char* output : {"map.r16", "map.tif"}) {
    SCOPED_TRACE(output);
    RequestTexts texts;
    texts.size = "65";
    texts.output = output;
    texts.outputGiven = true;
    texts.tiles = "2";
    texts.tilesGiven = true;
    const ConvertedTexts converted = RequestFromTexts(texts);
    ASSERT_TRUE(converted.request) << converted.refusal;
    const TerrainRequest& request = *converted.request;
    const std::vector<float> heights = MapOf(request);
    const TileLayout layout = TileLayoutOf(request);
    const MapDescription inMemory = RecordedMap(
        request, heights.data(), FindHeightRange(HeightGrid{heights.data(), 65, 65, 30.0f}), layout, "test");
    const MapDescription streamed = RecordedMap(request, nullptr, inMemory.range, layout, "test");
    const std::vector<PlannedOutput> plans = PlanOutputs(request);
    std::vector<float> tile(static_cast<std::size_t>(layout.tileColumns) * layout.tileRows);
    // The whole writer gets the heights and a tile buffer, the streamed writer neither. The files
    // written after the pass must come out the same without them.
    const OutputWriter wholeWriter(request, inMemory, layout, plans, nullptr, tile.data(), {});
    const OutputWriter streamedWriter(request, streamed, layout, plans, nullptr, nullptr, {});
    const ScratchDirectory whole;
    const ScratchDirectory banded;
    std::vector<PlannedOutput::Kind> written;
    for (const PlannedOutput& plan : plans) {
      if (WrittenInBands(plan)) continue;
      // Files are named by their index, so both directories hold matching names whatever plan.path
      // is.
      const std::string name = std::to_string(written.size());
      wholeWriter.Write(plan, whole / name, {});
      streamedWriter.Write(plan, banded / name, {});
      EXPECT_TRUE(ReadBytes(whole / name) == ReadBytes(banded / name)) << plan.path;
      written.push_back(plan.kind);
    }
    // The GeoTIFF set's mosaic after its manifest; the raw set's sidecars before it.
    const bool geoTiff = std::string(output) == "map.tif";
    EXPECT_EQ(written.size(), geoTiff ? 2u : 5u);
    EXPECT_EQ(written.back(), geoTiff ? PlannedOutput::Kind::Mosaic : PlannedOutput::Kind::Manifest);
  }
}

}  // namespace
}  // namespace fractal::terrain
