// Speed of the tool's heightmap writers on big maps, beside the .r32 of the
// same map written in the same run (the yardstick: one pass, no work per
// point), OpenEXR's own writer making the same file (PIZ on its thread
// pool) and, when it is installed, gdal_translate writing a PNG and a
// float32 DEFLATE GeoTIFF with the floating-point predictor from the same
// heights. Each format is written again from bands of 64 rows (as the
// pipeline gives maps beyond memory) through its band writer, and compared
// with the whole map written at once. Each time is the best of a few runs (gdal_translate's, of one); the files go to a directory
// that should be in memory (tmpfs), so that the disk does not set the pace.
//
//   writers_bench [--sizes 8193,16385] [--threads 1,2] [--runs 3] [--dir /dev/shm] [--only TEXT]
//
// --only keeps the outputs whose name contains TEXT, or one of several
// TEXTs between commas (and the .r32, the yardstick).
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FileReaders.h"
#include "HeightmapWriters.h"
#include "NormalMap.h"
#include "PngWriter.h"
#include "PreviewBands.h"
#include "TerrainGeneration.h"
#include "ThreadRunner.h"

namespace {

using namespace fractal::heightmaps;

std::vector<int> NumberList(const std::string& text) {
  std::vector<int> numbers;
  std::stringstream stream(text);
  for (std::string item; std::getline(stream, item, ',');) numbers.push_back(std::atoi(item.c_str()));
  return numbers;
}

// Processor time of this process's threads and of the programs it waited for.
double ProcessorSeconds() {
  timespec own{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &own);
  rusage children{};
  getrusage(RUSAGE_CHILDREN, &children);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  return static_cast<double>(own.tv_sec) + own.tv_nsec * 1e-9 + seconds(children.ru_utime) +
         seconds(children.ru_stime);
}

struct Timing {
  double wall;
  double processor;
};

Timing Measure(const std::function<void()>& work) {
  const double processorStart = ProcessorSeconds();
  const auto start = std::chrono::steady_clock::now();
  work();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          ProcessorSeconds() - processorStart};
}

std::uint64_t FileSize(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

struct Case {
  std::string name;
  std::string file;
  std::function<void(const std::string& path, const WriterThreads& threads)> write;
  bool external = false;  // a separate program: threads as it takes them
  std::string wholeMap = "";  // for a band writer: the whole-map case it is compared with
};

// The grid fed to a band writer in bands of bandRows rows (64 for the
// formats; 256, as a streamed run does, for the preview and normal map).
void FeedBands(BandWriter& file, const HeightGrid& grid, std::int32_t bandRows) {
  for (std::int32_t row = 0; row < grid.rows; row += bandRows) {
    file.Write(GridRow(grid, row), std::min(bandRows, grid.rows - row), static_cast<std::size_t>(grid.columns));
  }
  file.Finish();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes = {8193, 16385};
  std::vector<int> threadCounts = {1, 2};
  int runs = 3;
  std::string only;
  std::string dir = "/dev/shm";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--sizes") sizes = NumberList(argv[i + 1]);
    else if (option == "--threads") threadCounts = NumberList(argv[i + 1]);
    else if (option == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    else if (option == "--dir") dir = argv[i + 1];
    else if (option == "--only") only = argv[i + 1];
    else {
      std::fprintf(stderr, "usage: %s [--sizes 8193,16385] [--threads 1,2] [--runs 3] [--dir /dev/shm] [--only TEXT]\n", argv[0]);
      return 2;
    }
  }
  std::vector<std::string> onlyTexts;
  std::stringstream onlyList(only);
  for (std::string text; std::getline(onlyList, text, ',');) onlyTexts.push_back(text);
  if (onlyTexts.empty()) onlyTexts.push_back("");
  const std::string work = (std::filesystem::path(dir) / "writers-bench").string();
  std::filesystem::create_directories(work);
  const bool haveGdal = std::system("gdal_translate --version > /dev/null 2>&1") == 0;

  // Processor time stands beside the time on the clock: on a machine that
  // others share, it shows the work even when the clock shows the waiting.
  std::printf("| points per side | threads | output | time | vs .r32 | vs whole map | MB/s of heights | processor time | vs .r32 | file size |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
  for (const int size : sizes) {
    fractal::heightmaps::TerrainEntries entries;
    entries.size = size;
    const std::size_t points = static_cast<std::size_t>(size) * static_cast<std::size_t>(size);
    std::unique_ptr<float[]> heights(new float[points]);
    fractal::terrain::ThreadRunner generator(0);
    fractal::terrain::GenerateTerrain(entries, heights.get(), generator.Runner());
    MapDescription map;
    map.grid = HeightGrid{heights.get(), size, size, entries.spacing};
    map.range = FindHeightRange(map.grid);
    map.entries = entries;
    map.software = "writers_bench";
    const double megabytes = static_cast<double>(points) * sizeof(float) / 1e6;
    MapDescription described = map;
    described.grid.heights = nullptr;
    const GridRegion whole{0, 0, size, size};

    // The heights for gdal_translate: the .r32 file described by a small VRT.
    const std::string raw = work + "/gdal-source.r32";
    const std::string vrt = work + "/gdal-source.vrt";
    if (haveGdal) {
      WriteRaw32(map, raw, {});
      std::ofstream(vrt) << "<VRTDataset rasterXSize=\"" << size << "\" rasterYSize=\"" << size << "\">\n"
                         << "  <VRTRasterBand dataType=\"Float32\" band=\"1\" subClass=\"VRTRawRasterBand\">\n"
                         << "    <SourceFilename relativeToVRT=\"1\">gdal-source.r32</SourceFilename>\n"
                         << "    <ByteOrder>LSB</ByteOrder>\n"
                         << "  </VRTRasterBand>\n</VRTDataset>\n";
    }
    // The tool's OpenEXR header, for the library's writer.
    const std::string headerSource = work + "/header.exr";
    WriteExr(map, headerSource, {});
    const std::string scale =
        " -scale " + FloatText(map.range.min) + " " + FloatText(map.range.max) + " 0 65535";

    for (const int threads : threadCounts) {
      std::vector<Case> cases = {
          {".r32", "m.r32", [&](const std::string& p, const WriterThreads& t) { WriteHeightmap(HeightmapFormat::Raw32, map, p, {}, t); }},
          {"16-bit PNG", "m.png", [&](const std::string& p, const WriterThreads& t) { WriteHeightmap(HeightmapFormat::Png16, map, p, {}, t); }},
          {"OpenEXR", "m.exr", [&](const std::string& p, const WriterThreads& t) { WriteHeightmap(HeightmapFormat::Exr, map, p, {}, t); }},
          {"OpenEXR by its own library (same bytes)", "l.exr", [&](const std::string& p, const WriterThreads&) { fractal::testing::WriteExrWithLibrary(headerSource, map.grid.heights, map.grid.columns, p, threads); }},
          {"GeoTIFF", "m.tif", [&](const std::string& p, const WriterThreads& t) { WriteHeightmap(HeightmapFormat::GeoTiff, map, p, {}, t); }},
          {".r32 in bands", "b.r32", [&](const std::string& p, const WriterThreads& t) { FeedBands(*OpenHeightmapBands(HeightmapFormat::Raw32, map, p, t), map.grid, 64); }, false, ".r32"},
          {"16-bit PNG in bands", "b.png", [&](const std::string& p, const WriterThreads& t) { FeedBands(*OpenHeightmapBands(HeightmapFormat::Png16, map, p, t), map.grid, 64); }, false, "16-bit PNG"},
          {"OpenEXR in bands", "b.exr", [&](const std::string& p, const WriterThreads& t) { FeedBands(*OpenHeightmapBands(HeightmapFormat::Exr, map, p, t), map.grid, 64); }, false, "OpenEXR"},
          {"GeoTIFF in bands", "b.tif", [&](const std::string& p, const WriterThreads& t) { FeedBands(*OpenHeightmapBands(HeightmapFormat::GeoTiff, map, p, t), map.grid, 64); }, false, "GeoTIFF"},
          // The layout of maps beyond memory, here forced on this one.
          {"GeoTIFF in bands, cloud-optimized", "t.tif", [&](const std::string& p, const WriterThreads& t) { FeedBands(*OpenGeoTiffBands(map, p, t, {}, GeoTiffLimits{0, 0}), map.grid, 64); }, false, "GeoTIFF"},
          {"preview (default size)", "p.png", [&](const std::string& p, const WriterThreads& t) { WritePreview(map, p, {}, t); }},
          {"preview (every point)", "pf.png", [&](const std::string& p, const WriterThreads& t) { WritePreview(map, p, {}, t, size); }},
          {"preview (default size) in bands of 256 rows", "pb.png", [&](const std::string& p, const WriterThreads& t) { FeedBands(*OpenPreviewBands(described, p, t), map.grid, 256); }},
          {"preview (every point) in bands of 256 rows", "pfb.png", [&](const std::string& p, const WriterThreads& t) { FeedBands(*OpenPreviewBands(described, p, t, {}, size), map.grid, 256); }},
          {"normal map", "n.png", [&](const std::string& p, const WriterThreads& t) { WriteNormalMap(map, NormalConvention::OpenGl, RowOrder::NorthUp, NormalEdges::Wrap, whole, p, {}, t); }},
          {"normal map in bands of 256 rows", "nb.png", [&](const std::string& p, const WriterThreads& t) {
             FeedBands(*OpenNormalMapBands(described, NormalConvention::OpenGl, RowOrder::NorthUp, NormalEdges::Wrap, whole, p, {GridRow(map.grid, size - 2), GridRow(map.grid, 1)}, t), map.grid, 256); }},
          // The normal map as it was written before the band writers: the
          // PNG pulls rows computed on the grid.
          {"normal map pulled from the grid", "ng.png", [&](const std::string& p, const WriterThreads& t) {
             PngImage image;
             image.width = size;
             image.height = size;
             image.channels = 3;
             WritePng(p, image, [&](std::int32_t first, std::int32_t count, unsigned char* bytes) {
               NormalMapRows(map, NormalConvention::OpenGl, RowOrder::NorthUp, NormalEdges::Wrap, whole, first, count, bytes);
             }, t, {}); }},
      };
      if (haveGdal) {
        const std::string quiet = " > /dev/null 2>&1";
        // zlib's fastest level, as the tool's own PNG is about that fast.
        cases.push_back({"gdal_translate PNG, ZLEVEL=1", "g.png", [=](const std::string& p, const WriterThreads&) {
                           std::system(("gdal_translate -q -of PNG -ot UInt16 -co ZLEVEL=1" + scale + " " + vrt + " " + p + quiet).c_str());
                         }, true});
        cases.push_back({"gdal_translate GeoTIFF, DEFLATE, PREDICTOR=3", "g.tif", [=](const std::string& p, const WriterThreads&) {
                           std::system(("gdal_translate -q -of GTiff -co COMPRESS=DEFLATE -co PREDICTOR=3 -co NUM_THREADS=" +
                                        std::to_string(threads) + " " + vrt + " " + p + quiet).c_str());
                         }, true});
      }
      // What the tool does before writing: the height range, one pass over the map.
      cases.push_back({"height range scan", "", [&](const std::string&, const WriterThreads& t) {
                         const HeightRange range = FindHeightRange(map.grid, t.runner);
                         if (range.min != map.range.min || range.max != map.range.max) std::abort();
                       }});
      fractal::terrain::ThreadRunner runner(static_cast<unsigned>(threads));
      const WriterThreads writerThreads{runner.Runner(), runner.Threads()};
      Timing r32{1, 1};
      std::map<std::string, Timing> measured;
      for (const Case& c : cases) {
        const bool chosen = std::any_of(onlyTexts.begin(), onlyTexts.end(), [&](const std::string& text) {
          return c.name.find(text) != std::string::npos;
        });
        if (c.name != ".r32" && !chosen) continue;
        const std::string path = work + "/" + c.file;
        Timing best{1e30, 1e30};
        // The other program runs once: it takes long, and its start is in its time anyway.
        for (int run = 0; run < (c.external ? 1 : runs); ++run) {
          if (!c.file.empty()) std::filesystem::remove(path);
          const Timing timing = Measure([&] { c.write(path, writerThreads); });
          best.wall = std::min(best.wall, timing.wall);
          best.processor = std::min(best.processor, timing.processor);
        }
        if (c.name == ".r32") r32 = best;
        measured[c.name] = best;
        char versusWhole[32] = "-";
        if (measured.count(c.wholeMap)) std::snprintf(versusWhole, sizeof versusWhole, "%.2f", best.wall / measured[c.wholeMap].wall);
        char fileSize[32] = "-";
        if (!c.file.empty()) std::snprintf(fileSize, sizeof fileSize, "%.1f MB", static_cast<double>(FileSize(path)) / 1e6);
        std::printf("| %d | %d | %s | %.3f s | %.2f | %s | %.0f | %.3f s | %.2f | %s |\n", size, threads, c.name.c_str(),
                    best.wall, best.wall / r32.wall, versusWhole, megabytes / best.wall, best.processor,
                    best.processor / r32.processor, fileSize);
        std::fflush(stdout);
        if (!c.file.empty()) {
          std::filesystem::remove(path);
          std::filesystem::remove(path + ".json");
        }
      }
    }
    std::filesystem::remove(raw);
    std::filesystem::remove(headerSource);
    std::filesystem::remove(vrt);
  }
  std::filesystem::remove_all(work);
  return 0;
}
