// fractal-terrain's meshes: every level within its error of the map the
// run writes, tiles that meet their neighbours and across the wrap, glTF
// files the Khronos validator passes, and the refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../meshes/MeshTestSupport.h"
#include "FileReaders.h"
#include "ToolRuns.h"

namespace fractal::cli {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDirectory;

// Reads a file of 32-bit floats in host byte order: the count is the file size over 4, so a
// trailing part of a float is left unread, and an empty file gives an empty vector.
std::vector<float> ReadRaw32(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<float> heights(fs::file_size(path) / 4);
  in.read(reinterpret_cast<char*>(heights.data()), static_cast<std::streamsize>(heights.size() * 4));
  return heights;
}

// The heights of part (pointsPerSide from column0, row0) of a square map.
std::vector<float> PartOf(const std::vector<float>& map, std::int32_t mapSide, std::int32_t column0, std::int32_t row0,
                          std::int32_t side) {
  // Copies a side × side square out of a row-major map; the square must lie inside the map, so
  // column0 + side and row0 + side are at most mapSide. For example, column0 128, row0 0 and side
  // 129 in a 257-point map take columns 128 to 256 of rows 0 to 128.
  std::vector<float> part;
  for (std::int32_t r = 0; r < side; ++r) {
    for (std::int32_t c = 0; c < side; ++c) part.push_back(map[(row0 + r) * mapSide + column0 + c]);
  }
  return part;
}

// The (row or column, height) of a mesh file's vertices on the line x = at
// (column) or z = at (row), sorted.
std::vector<std::pair<float, float>> VerticesOnLine(const meshes::testing::ObjFile& file, bool column, float at) {
  std::vector<std::pair<float, float>> found;
  // Positions are flat x, y, z triplets. The match is exact float equality, so only vertices lying
  // exactly on the line are kept, and the pairs are sorted so that two files can be compared
  // whatever order they list their vertices in.
  for (std::size_t i = 0; i < file.positions.size(); i += 3) {
    const float x = file.positions[i], y = file.positions[i + 1], z = file.positions[i + 2];
    if ((column ? x : z) == at) found.emplace_back(column ? z : x, y);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Each level given by --mesh-lods is checked against the heights the same run wrote: the first
// level takes the --mesh name and later ones get _lod1, _lod2 added before the extension.
TEST(MeshOptions, EveryLevelLiesWithinItsErrorOfTheMap) {
  ScratchDirectory directory;
  const fs::path dir = directory.Path();
  const RunResult run = RunTool({"--size", "129", "--seed", "5", "--spacing", "10", "-o", (dir / "m.r32").string(),
                                 "--mesh", (dir / "m.obj").string(), "--mesh-lods", "0,1.5,40"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "mesh: " + (dir / "m_lod2.obj").string() + " (obj, error 40 m)")) << run.out;
  const std::vector<float> heights = ReadRaw32(dir / "m.r32");
  // Starts at SIZE_MAX so the first level always passes the check that each later, coarser level
  // has strictly fewer triangles than the one before.
  std::size_t previous = SIZE_MAX;
  const std::pair<const char*, double> levels[] = {{"m.obj", 0.0}, {"m_lod1.obj", 1.5}, {"m_lod2.obj", 40.0}};
  for (const auto& [name, error] : levels) {
    SCOPED_TRACE(name);
    const meshes::testing::ObjFile file = meshes::testing::ReadObj((dir / name).string());
    // 10 and 129 are this run's --spacing and --size, which turn the file's vertex positions back
    // into grid points.
    const meshes::GridMesh mesh = meshes::testing::GridMeshOf(file.positions, file.triangles, 10.0f, 129);
    EXPECT_LE(meshes::testing::LargestSurfaceError(heights, mesh), error);
    EXPECT_EQ(meshes::testing::WatertightProblem(mesh), "");
    EXPECT_LT(mesh.TriangleCount(), previous);
    previous = mesh.TriangleCount();
  }

  // A budget: the finest mesh within it.
  const RunResult budget = RunTool({"--size", "129", "--seed", "5", "--spacing", "10", "--mesh",
                                    (dir / "b.obj").string(), "--mesh-triangles", "500"});
  // With --mesh-triangles the mesh must stay within the budget, and it must still use more than
  // half of it: 500 allows at most 500 triangles and needs more than 250.
  ASSERT_EQ(budget.exitCode, 0) << budget.err;
  const meshes::testing::ObjFile file = meshes::testing::ReadObj((dir / "b.obj").string());
  EXPECT_LE(file.triangles.size() / 3, 500u);
  EXPECT_GT(file.triangles.size() / 3, 250u);
}

TEST(MeshOptions, TileMeshesMeetTheirNeighboursAndAcrossTheWrap) {
  ScratchDirectory directory;
  const fs::path dir = directory.Path();
  // A 257-point map in 2 × 2 tiles gives 129-point tiles whose neighbours share a row or column:
  // tile x1 starts at column 128. The run gives no --spacing, and 30 below is the spacing the test
  // assumes for that case.
  const RunResult run = RunTool({"--size", "257", "--seed", "11", "--roughness", "30", "--tiles", "2", "-o",
                                 (dir / "t.r32").string(), "--mesh", (dir / "t.obj").string(), "--mesh-lods",
                                 "0,2,25"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The manifest lists each tile's mesh files, so a later set replaces them.
  std::ifstream manifestFile(dir / "t.tiles.json");
  // The manifest is read as plain text and searched for quoted file names, so the check doesn't
  // depend on how the JSON is laid out.
  const std::string manifest{std::istreambuf_iterator<char>(manifestFile), std::istreambuf_iterator<char>()};
  for (const char* name : {"t_x1_y0.obj", "t_x1_y0_lod1.obj", "t_x1_y0_lod2.obj"}) {
    EXPECT_TRUE(Contains(manifest, std::string("\"") + name + "\"")) << manifest;
  }
  EXPECT_TRUE(Contains(manifest, "\"meshes\"")) << manifest;
  const float spacing = 30.0f;
  const std::int32_t side = 129, steps = 128;
  // The tiles' heights are the map's: read them back whole.
  std::vector<float> map(257 * 257);
  for (int ty = 0; ty < 2; ++ty) {
    for (int tx = 0; tx < 2; ++tx) {
      const std::vector<float> tile =
          ReadRaw32(dir / ("t_x" + std::to_string(tx) + "_y" + std::to_string(ty) + ".r32"));
      for (int r = 0; r < side; ++r) {
        // Tile (tx, ty) is placed at column tx × 128 and row ty × 128, so each shared row or
        // column is written twice, once by each tile that holds it.
        for (int c = 0; c < side; ++c) map[(ty * steps + r) * 257 + tx * steps + c] = tile[r * side + c];
      }
    }
  }
  for (const std::string lod : {"", "_lod1", "_lod2"}) {
    SCOPED_TRACE("level" + lod);
    meshes::testing::ObjFile tiles[2][2];
    for (int ty = 0; ty < 2; ++ty) {
      for (int tx = 0; tx < 2; ++tx) {
        tiles[ty][tx] = meshes::testing::ReadObj(
            (dir / ("t_x" + std::to_string(tx) + "_y" + std::to_string(ty) + lod + ".obj")).string());
        // The last two arguments put the tile's first point at its column and row in the whole
        // map, so that its vertex positions are read in map coordinates.
        const meshes::GridMesh mesh = meshes::testing::GridMeshOf(tiles[ty][tx].positions, tiles[ty][tx].triangles,
                                                                  spacing, side, tx * steps, ty * steps);
        EXPECT_EQ(meshes::testing::WatertightProblem(mesh), "");
      }
    }
    for (int ty = 0; ty < 2; ++ty) {
      for (int tx = 0; tx < 2; ++tx) {
        SCOPED_TRACE("tile x" + std::to_string(tx) + " y" + std::to_string(ty));
        // Inside the map the shared edges are the same vertices; at the
        // map's east and south edges, the west and north edges of the
        // first tiles, at the same rows or columns and heights.
        const auto east = VerticesOnLine(tiles[ty][tx], true, static_cast<float>((tx + 1) * steps) * spacing);
        // With two tiles, (tx + 1) % 2 is the east neighbour for tx 0 and wraps round to tile 0
        // for tx 1. Tile 1's east line at x = 7680 is then compared with tile 0's west line at x =
        // 0. Only the (z, height) pairs are compared, so the two lines may lie at different x.
        const auto west = VerticesOnLine(tiles[ty][(tx + 1) % 2], true, static_cast<float>(((tx + 1) % 2) * steps) * spacing);
        EXPECT_EQ(east, west);
        const auto south = VerticesOnLine(tiles[ty][tx], false, static_cast<float>((ty + 1) * steps) * spacing);
        const auto north = VerticesOnLine(tiles[(ty + 1) % 2][tx], false, static_cast<float>(((ty + 1) % 2) * steps) * spacing);
        EXPECT_EQ(south, north);
        // Without this check two empty lines would compare equal and the edge check would pass
        // without testing anything.
        EXPECT_GE(east.size(), 2u);
      }
    }
  }
  // Within the error, measured on the map the run wrote.
  for (int ty = 0; ty < 2; ++ty) {
    for (int tx = 0; tx < 2; ++tx) {
      const meshes::testing::ObjFile file = meshes::testing::ReadObj(
          (dir / ("t_x" + std::to_string(tx) + "_y" + std::to_string(ty) + "_lod1.obj")).string());
      const meshes::GridMesh mesh =
          meshes::testing::GridMeshOf(file.positions, file.triangles, spacing, side, tx * steps, ty * steps);
      // Only the lod1 files are measured, against their own 129-point square of the rebuilt map,
      // with lod1's error of 2 m.
      EXPECT_LE(meshes::testing::LargestSurfaceError(PartOf(map, 257, tx * steps, ty * steps, side), mesh), 2.0);
    }
  }
  // A new set without meshes replaces the old one whole, its meshes too.
  const RunResult again = RunTool({"--size", "257", "--tiles", "2", "-o", (dir / "t.r32").string()});
  // This run has no --mesh, and it must still remove every mesh file of the earlier set, while
  // writing the new tiles' .r32 files.
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_FALSE(fs::exists(dir / "t_x0_y0.obj"));
  EXPECT_FALSE(fs::exists(dir / "t_x1_y1_lod2.obj"));
  EXPECT_TRUE(fs::exists(dir / "t_x1_y1.r32"));
}

TEST(MeshOptions, GltfFilesPassTheValidator) {
  ASSERT_TRUE(fs::exists(FRACTAL_MESH_NODE_DIR "/node_modules/gltf-validator"))
      << "the validator is missing: scripts/setup.sh test installs it (npm ci in tests/meshes/node)";
  ScratchDirectory directory;
  const fs::path dir = directory.Path();
  // The command collects every file to check, so a single validator run reports on all three of
  // them.
  std::string command = "node " FRACTAL_MESH_NODE_DIR "/validate.mjs";
  for (const char* name : {"v.glb", "v.gltf", "v_x1_y0.glb"}) {
    std::vector<std::string> args = {"--size", "129", "--mesh", (dir / name).string(), "--mesh-lods", "0.5,4,16"};
    // The third file comes from a tiled run: --mesh v.glb with --tiles 2 names each tile's mesh
    // v_x?_y?.glb, and v_x1_y0.glb is one of them.
    if (std::string(name) == "v_x1_y0.glb") {
      args = {"--size", "129", "--tiles", "2", "-o", (dir / "v.r16").string(), "--mesh", (dir / "v.glb").string(),
              "--mesh-error", "2"};
    }
    const RunResult run = RunTool(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    command += " '" + (dir / name).string() + "'";
  }
  std::string report;
  // 2>&1 merges the validator's error output into the report, so a failure shows everything it
  // printed. pclose returns the exit status, which must be 0.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) report += line;
  EXPECT_EQ(pclose(pipe), 0) << report;
  EXPECT_TRUE(Contains(report, "v.glb: 0 errors, 0 warnings")) << report;
  EXPECT_TRUE(Contains(report, "v.gltf: 0 errors, 0 warnings")) << report;
  EXPECT_TRUE(Contains(report, "v_x1_y0.glb: 0 errors, 0 warnings")) << report;
}

TEST(MeshOptions, RefusesMeshesItCannotMakeAndWritesNothing) {
  // Each case pairs a command with text its refusal must contain: bad numbers, conflicting or
  // unknown mesh options, maps that are not square or whose side is not 2^k + 1, options that
  // cannot be used with a mesh, and a mesh file that is also the -o file.
  const std::vector<RefusedCommand> cases = {
      {{"--size", "65", "--mesh", "@/m.glb", "--mesh-error", "-1"}, {"--mesh-error: '-1' is not accepted", "0 or more"}},
      {{"--size", "65", "--mesh", "@/m.glb", "--mesh-error", "nan"}, {"--mesh-error: 'nan' is not accepted"}},
      {{"--size", "65", "--mesh", "@/m.glb", "--mesh-lods", "1,,2"}, {"--mesh-lods: '' is not accepted"}},
      {{"--size", "65", "--mesh", "@/m.glb", "--mesh-lods", "1,-2"}, {"--mesh-lods: '-2' is not accepted"}},
      {{"--size", "65", "--mesh", "@/m.glb", "--mesh-triangles", "1"}, {"--mesh-triangles: '1'", "at least 2 triangles"}},
      {{"--size", "65", "--mesh", "@/m.glb", "--mesh-error", "1", "--mesh-lods", "1,2"}, {"give one of them"}},
      {{"--size", "65", "--mesh", "@/m.stl"}, {"--mesh: cannot tell the format", ".glb, .gltf or .obj"}},
      {{"--size", "65", "--mesh", "@/m.glb", "--mesh-format", "stl"}, {"--mesh-format: 'stl'", "glb, gltf or obj"}},
      {{"--size", "65", "--mesh-error", "2", "-o", "@/m.png"}, {"--mesh-error: no mesh", "--mesh FILE"}},
      {{"--size", "100", "--mesh", "@/m.glb"}, {"--mesh:", "2^k + 1", "100 points per side is not one"}},
      {{"--size", "129x65", "--mesh", "@/m.glb"}, {"--mesh:", "square map", "129x65"}},
      {{"--size", "65", "--spacing", "0", "--mesh", "@/m.glb"}, {"--spacing: '0'", "with --mesh"}},
      {{"--size", "65", "--flip-rows", "-o", "@/m.png", "--mesh", "@/m.glb"}, {"--mesh:", "leave out --flip-rows"}},
      {{"--size", "65", "--stream", "-o", "@/m.png", "--mesh", "@/m.glb"}, {"--stream: not available for a mesh"}},
      {{"--size", "65", "--mesh", "@/m.glb", "-o", "@/m.glb"}, {"m.glb"}},
  };
  for (const RefusedCommand& command : cases) ExpectRefused(command);
}

}  // namespace
}  // namespace fractal::cli
