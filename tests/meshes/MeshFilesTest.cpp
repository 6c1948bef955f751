// The mesh files read back: GLB and .gltf through the Khronos validator and
// our own reading of their buffer, OBJ parsed line by line; every file's
// surface holds the map within each level's error.
#include <fractal/MeshFiles.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "MeshTestSupport.h"

namespace fractal::meshes {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// GridIndexOf divides positions by kSpacing, so vertex x and z must be whole multiples of 2.5.
constexpr std::int32_t kSize = 65;
constexpr float kSpacing = 2.5f;

class MeshFilesTest : public ::testing::Test {
 protected:
  // Each test gets its own temporary directory, named from the random seed and the test name. The
  // map is the fixture's own heights, and levels are cut at errors 0, 3 and 40 from one error
  // computation.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("mesh-files-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clearing first removes leftovers from an earlier run with the same seed and test name.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    map_.heights = heights_.data();
    map_.columns = map_.rows = kSize;
    map_.spacing = kSpacing;
    map_.wraps = true;
    const MeshErrors errors = ComputeMeshErrors(heights_.data(), kSize);
    // The order of levels_ is the order the tests expect for meshes, nodes and scenes in the glTF
    // files.
    for (double e : {0.0, 3.0, 40.0}) levels_.push_back({e, ExtractMesh(errors, e)});
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

  // The map's grid point of a position, checked to be one.
  std::uint32_t GridIndexOf(const float* position) const {
    const double column = position[0] / kSpacing, row = position[2] / kSpacing;
    EXPECT_EQ(column, std::round(column));
    EXPECT_EQ(row, std::round(row));
    const std::uint32_t index = static_cast<std::uint32_t>(std::lround(row) * kSize + std::lround(column));
    EXPECT_EQ(position[1], heights_[index]);
    return index;
  }

  fs::path dir_;
  // Seed 2024 matches the "seed" in record_'s entries, which the glTF test reads back.
  std::vector<float> heights_ = testing::FractalMap(kSize, 2024, 15);
  MeshMap map_;
  std::vector<MeshLevel> levels_;
  const MeshRecord record_{"fractal-terrain test", R"({"entries": {"seed": 2024}})"};
};

std::vector<unsigned char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The top byte is cast before shifting, so a byte of 128 or more is not shifted into int's sign
// bit.
std::uint32_t Le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24; }

// Each digit adds 6 bits, and a byte is emitted once 8 or more are pending. After two digits, 12
// bits are held, the top 8 are emitted and 4 stay. Decoding stops at '=' or at any character
// outside the alphabet.
std::vector<unsigned char> Base64Decode(const std::string& text) {
  std::vector<unsigned char> bytes;
  unsigned value = 0;
  int bits = 0;
  for (char ch : text) {
    const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const char* at = std::strchr(digits, ch);
    if (ch == '=' || at == nullptr) break;
    value = (value << 6) | static_cast<unsigned>(at - digits);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<unsigned char>(value >> bits));
    }
  }
  return bytes;
}

// The Khronos validator's verdict on files, and what it printed.
int Validate(const std::vector<std::string>& files, std::string& report) {
  // Each file is single-quoted for the shell, and stderr joins stdout so the report holds all the
  // output.
  std::string command = "node " FRACTAL_MESH_NODE_DIR "/validate.mjs";
  for (const auto& f : files) command += " '" + f + "'";
  command += " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) report += line;
  // The result is -1 if the process could not start, otherwise pclose's status, which is 0 when
  // the script exits with 0.
  return pclose(pipe);
}

TEST_F(MeshFilesTest, GltfFilesPassTheValidatorAndHoldEveryLevel) {
  ASSERT_TRUE(fs::exists(FRACTAL_MESH_NODE_DIR "/node_modules/gltf-validator"))
      << "the validator is missing: scripts/setup.sh test installs it (npm ci in tests/meshes/node)";
  // Both the binary and the text form are written from the same levels. The validator must accept
  // each with 0 errors and 0 warnings before its contents are checked.
  const std::string glb = PathOf("terrain.glb"), gltf = PathOf("terrain.gltf");
  WriteGltf(MeshFormat::Glb, map_, {0, 0, kSize}, levels_, record_, glb);
  WriteGltf(MeshFormat::Gltf, map_, {0, 0, kSize}, levels_, record_, gltf);
  std::string report;
  EXPECT_EQ(Validate({glb, gltf}, report), 0) << report;
  EXPECT_NE(report.find("terrain.glb: 0 errors, 0 warnings"), std::string::npos) << report;
  EXPECT_NE(report.find("terrain.gltf: 0 errors, 0 warnings"), std::string::npos) << report;

  for (const std::string& path : {glb, gltf}) {
    SCOPED_TRACE(path);
    const std::vector<unsigned char> file = ReadAll(path);
    json document;
    std::vector<unsigned char> buffer;
    if (path == glb) {
      // A GLB starts with a 12-byte header (magic, version, total length). The JSON chunk's length
      // and type follow at bytes 12 to 19, and the JSON itself at 20. 28 bytes is this header plus
      // the two 8-byte chunk headers.
      ASSERT_GE(file.size(), 28u);
      ASSERT_EQ(std::memcmp(file.data(), "glTF", 4), 0);
      EXPECT_EQ(Le32(&file[8]), file.size());
      const std::uint32_t jsonBytes = Le32(&file[12]);
      document = json::parse(file.begin() + 20, file.begin() + 20 + jsonBytes);
      const unsigned char* bin = &file[20 + jsonBytes];
      // The BIN chunk header is its length, then the type "BIN\0". Its data starts 8 bytes in.
      EXPECT_EQ(std::memcmp(bin + 4, "BIN\0", 4), 0);
      buffer.assign(bin + 8, bin + 8 + Le32(bin));
    } else {
      document = json::parse(file.begin(), file.end());
      const std::string uri = document["buffers"][0]["uri"];
      // A .gltf carries its buffer as a data URI, and the base64 text follows the first comma.
      buffer = Base64Decode(uri.substr(uri.find(',') + 1));
    }
    ASSERT_EQ(buffer.size(), document["buffers"][0]["byteLength"].get<std::size_t>());
    ASSERT_EQ(document["meshes"].size(), levels_.size());
    EXPECT_EQ(document["asset"]["extras"]["entries"]["seed"], 2024);
    // Gives the start of an accessor's data from its buffer view's byteOffset alone.
    const auto accessorData = [&](std::size_t accessor) {
      const json& view = document["bufferViews"][document["accessors"][accessor]["bufferView"].get<std::size_t>()];
      return buffer.data() + view["byteOffset"].get<std::size_t>();
    };
    for (std::size_t level = 0; level < levels_.size(); ++level) {
      SCOPED_TRACE("level " + std::to_string(level));
      // Each level has its own node, carrying maxError, and its own scene whose first node is that
      // level.
      EXPECT_EQ(document["nodes"][level]["extras"]["maxError"], levels_[level].maxError);
      EXPECT_EQ(document["scenes"][level]["nodes"][0], level);
      const json& primitive = document["meshes"][level]["primitives"][0];
      const std::size_t count = document["accessors"][primitive["attributes"]["POSITION"].get<std::size_t>()]["count"];
      std::vector<float> positions(3 * count), normals(3 * count), uvs(2 * count);
      // Positions and normals take 12 bytes a vertex (three floats), UVs 8, and indices 4 each as
      // uint32.
      std::memcpy(positions.data(), accessorData(primitive["attributes"]["POSITION"]), 12 * count);
      std::memcpy(normals.data(), accessorData(primitive["attributes"]["NORMAL"]), 12 * count);
      std::memcpy(uvs.data(), accessorData(primitive["attributes"]["TEXCOORD_0"]), 8 * count);
      const std::size_t indexCount = document["accessors"][primitive["indices"].get<std::size_t>()]["count"];
      // The mesh is rebuilt with grid indices recovered from the positions. It must match the
      // level's points, stay within its error and be watertight.
      GridMesh reread{kSize, {}, std::vector<std::uint32_t>(indexCount)};
      std::memcpy(reread.triangles.data(), accessorData(primitive["indices"]), 4 * indexCount);
      for (std::size_t v = 0; v < count; ++v) {
        const std::uint32_t index = GridIndexOf(&positions[3 * v]);
        reread.points.push_back(index);
        // UVs sit at point centres: u = (column + 0.5) / 65, so column 0 gives about 0.0077, and v
        // = (row + 0.5) / 65.
        EXPECT_NEAR(uvs[2 * v], (index % kSize + 0.5) / kSize, 1e-7);
        EXPECT_NEAR(uvs[2 * v + 1], (index / kSize + 0.5) / kSize, 1e-7);
        EXPECT_NEAR(std::hypot(normals[3 * v], normals[3 * v + 1], normals[3 * v + 2]), 1.0, 1e-6);
        // Normals must be unit length and point upward, meaning positive y.
        EXPECT_GT(normals[3 * v + 1], 0.0f);
      }
      EXPECT_EQ(reread.points, levels_[level].mesh.points);
      EXPECT_LE(testing::LargestSurfaceError(heights_, reread), levels_[level].maxError);
      EXPECT_EQ(testing::WatertightProblem(reread), "");
    }
  }
}

// Each level overwrites terrain.obj. Faces must be v/t/n with the same 1-based index in all three
// places, and the file must start its record with at least three comment lines.
TEST_F(MeshFilesTest, ObjReadsBackAsTheMesh) {
  for (const MeshLevel& level : levels_) {
    SCOPED_TRACE(level.maxError);
    const std::string path = PathOf("terrain.obj");
    WriteObj(map_, {0, 0, kSize}, level, record_, path);
    std::ifstream in(path);
    std::string line;
    std::vector<float> positions, uvs, normals;
    GridMesh reread{kSize, {}, {}};
    std::size_t comments = 0;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string kind;
      words >> kind;
      if (kind == "#") ++comments;
      float a = 0, b = 0, c = 0;
      if (kind == "v" && words >> a >> b >> c) positions.insert(positions.end(), {a, b, c});
      if (kind == "vt" && words >> a >> b) uvs.insert(uvs.end(), {a, b});
      if (kind == "vn" && words >> a >> b >> c) normals.insert(normals.end(), {a, b, c});
      if (kind == "f") {
        for (std::string corner; words >> corner;) {
          unsigned v = 0, t = 0, n = 0;
          // An ASSERT here leaves the whole test, not just this corner.
          ASSERT_EQ(std::sscanf(corner.c_str(), "%u/%u/%u", &v, &t, &n), 3) << line;
          EXPECT_TRUE(v == t && t == n);
          reread.triangles.push_back(v - 1);
        }
      }
    }
    EXPECT_GE(comments, 3u);
    ASSERT_EQ(positions.size(), 3 * level.mesh.points.size());
    ASSERT_EQ(uvs.size(), 2 * level.mesh.points.size());
    ASSERT_EQ(normals.size(), positions.size());
    for (std::size_t v = 0; v < positions.size() / 3; ++v) {
      const std::uint32_t index = GridIndexOf(&positions[3 * v]);
      reread.points.push_back(index);
      // OBJ flips v: row r gives 1 - (r + 0.5) / 65.
      EXPECT_NEAR(uvs[2 * v + 1], 1.0 - (index / kSize + 0.5) / kSize, 1e-6);
    }
    EXPECT_EQ(reread.triangles, level.mesh.triangles);
    EXPECT_LE(testing::LargestSurfaceError(heights_, reread), level.maxError);
  }
}

TEST_F(MeshFilesTest, TilePartsKeepTheMapsFrameAndTheirOwnTextures) {
  // The east tile of two: positions in the map's frame, texture
  // coordinates over the tile's own pictures.
  const std::int32_t tile = 33;
  // The tile starts at column 32 of the 65-column map and is 33 wide, so the tile's column 0 is
  // column 32 of the map. Its errors are computed with row stride kSize.
  const MeshLevel level{0.0, ExtractMesh(ComputeMeshErrors(heights_.data() + 32, tile, kSize), 0.0)};
  const std::string path = PathOf("east.obj");
  WriteObj(map_, {32, 0, tile}, level, record_, path);
  std::ifstream in(path);
  std::string line;
  float minX = 1e30f, maxU = 0;
  while (std::getline(in, line)) {
    float a = 0, b = 0, c = 0;
    if (std::sscanf(line.c_str(), "v %f %f %f", &a, &b, &c) == 3) minX = std::min(minX, a);
    if (std::sscanf(line.c_str(), "vt %f %f", &a, &b) == 2) maxU = std::max(maxU, a);
  }
  // Positions keep the map's frame, so the tile's first column lies at x = 32 * 2.5 = 80.
  EXPECT_EQ(minX, 32 * kSpacing);
  // UVs span the tile alone, so its last column gives u = (33 - 0.5) / 33.
  EXPECT_FLOAT_EQ(maxU, (tile - 0.5f) / tile);
}

TEST_F(MeshFilesTest, RefusesWhatTheFormatsCannotHold) {
  // 2147483647 bytes is accepted and one more is refused. The message names the size and suggests
  // a larger error.
  EXPECT_EQ(GltfLimitProblem(2147483647u), "");
  const std::string problem = GltfLimitProblem(2147483648u);
  EXPECT_NE(problem.find("2147483648 bytes"), std::string::npos) << problem;
  EXPECT_NE(problem.find("larger error"), std::string::npos) << problem;
  // 32 bytes a vertex and 12 a triangle.
  EXPECT_EQ(GltfBufferBytes(levels_), 32 * (levels_[0].mesh.points.size() + levels_[1].mesh.points.size() +
                                            levels_[2].mesh.points.size()) +
                                          4 * (levels_[0].mesh.triangles.size() + levels_[1].mesh.triangles.size() +
                                               levels_[2].mesh.triangles.size()));

  // A spacing of zero, a negative spacing and NaN are each refused by both writers.
  for (float spacing : {0.0f, -1.0f, std::nanf("")}) {
    MeshMap flat = map_;
    flat.spacing = spacing;
    EXPECT_THROW(WriteGltf(MeshFormat::Glb, flat, {0, 0, kSize}, levels_, record_, PathOf("a.glb")), MeshError);
    EXPECT_THROW(WriteObj(flat, {0, 0, kSize}, levels_[0], record_, PathOf("a.obj")), MeshError);
  }
  // A 65-wide region starting at column 1 runs past the 65-column map, and an empty level list has
  // nothing to write.
  EXPECT_THROW(WriteObj(map_, {1, 0, kSize}, levels_[0], record_, PathOf("a.obj")), MeshError);
  EXPECT_THROW(WriteGltf(MeshFormat::Gltf, map_, {0, 0, kSize}, {}, record_, PathOf("a.gltf")), MeshError);
  // Refused before the file is opened.
  EXPECT_FALSE(fs::exists(PathOf("a.glb")));
  EXPECT_FALSE(fs::exists(PathOf("a.obj")));
  EXPECT_FALSE(fs::exists(PathOf("a.gltf")));

  // Names match in any case, with or without a leading dot. Unknown names and the empty string
  // give no format.
  EXPECT_EQ(MeshFormatFromName(".GLB"), MeshFormat::Glb);
  EXPECT_EQ(MeshFormatFromName("gltf"), MeshFormat::Gltf);
  EXPECT_EQ(MeshFormatFromName("Obj"), MeshFormat::Obj);
  EXPECT_EQ(MeshFormatFromName("stl"), std::nullopt);
  EXPECT_EQ(MeshFormatFromName(""), std::nullopt);
}

}  // namespace
}  // namespace fractal::meshes
