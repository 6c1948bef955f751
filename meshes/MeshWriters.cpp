// The glTF and OBJ writers. glTF's binary container is three headers around
// a JSON text and one buffer, written here directly so that the buffer goes
// from the vertices to the file a level at a time (a general glTF library
// would first copy every buffer into its model of the file).
#include <fractal/MeshFiles.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <limits>

#include "FileSink.h"
#include "HeightMap.h"

namespace fractal::meshes {
namespace {

using heightmaps::FileSink;
using nlohmann::json;

// Each vertex holds 3 floats of position, 3 of normal and 2 of texture coordinates, at 4 bytes
// each; each triangle is three 4-byte indices.
constexpr std::uint64_t kBytesPerVertex = 12 + 12 + 8;  // position, normal, texture coordinates
constexpr std::uint64_t kBytesPerTriangle = 12;
// 2^31 - 1 bytes, the largest buffer that GltfLimitProblem accepts.
constexpr std::uint64_t kBufferLimit = 0x7fffffff;

// A level's vertex attributes, as the files hold them.
struct Vertices {
  std::vector<float> positions;  // x, y, z
  std::vector<float> normals;    // x, y, z
  std::vector<float> uvs;        // u, v (v down the rows)
  // The per-axis bounds of the positions, which the POSITION accessor records as min and max.
  std::array<float, 3> min{}, max{};
};

void CheckPart(const MeshMap& map, const MeshPart& part) {
  // Written as !(spacing > 0) so that NaN is rejected along with zero and negative values;
  // isfinite rejects infinity.
  if (!(map.spacing > 0.0f) || !std::isfinite(map.spacing)) {
    throw MeshError("a mesh needs a spacing above 0 to place its points, not " + std::to_string(map.spacing));
  }
  // The sums are taken in 64 bits so that a large column0 or row0 plus pointsPerSide cannot
  // overflow before the comparison with the map's size. A part needs at least 2 points per side.
  if (part.column0 < 0 || part.row0 < 0 || part.pointsPerSide < 2 ||
      static_cast<std::int64_t>(part.column0) + part.pointsPerSide > map.columns ||
      static_cast<std::int64_t>(part.row0) + part.pointsPerSide > map.rows) {
    throw MeshError("the mesh's part lies outside the map");
  }
}

class VertexMaker {
 public:
  VertexMaker(const MeshMap& map, const MeshPart& part) : map_(map), part_(part) {}

  // Turns a level's points, each an index into the part's pointsPerSide x pointsPerSide grid, into
  // map positions, normals and texture coordinates, and tracks the bounds along the way.
  Vertices Make(const GridMesh& mesh) const {
    Vertices v;
    const std::size_t count = mesh.points.size();
    v.positions.resize(3 * count);
    v.normals.resize(3 * count);
    v.uvs.resize(2 * count);
    v.min.fill(std::numeric_limits<float>::infinity());
    v.max.fill(-std::numeric_limits<float>::infinity());
    const std::uint32_t side = static_cast<std::uint32_t>(mesh.pointsPerSide);
    for (std::size_t i = 0; i < count; ++i) {
      // Points are numbered row by row within the part: with a side of 65, point 66 is column 1 of
      // row 1.
      const std::int32_t c = static_cast<std::int32_t>(mesh.points[i] % side);
      const std::int32_t r = static_cast<std::int32_t>(mesh.points[i] / side);
      const std::int32_t column = part_.column0 + c, row = part_.row0 + r;
      float* p = &v.positions[3 * i];
      // x and z are the map column and row times spacing, computed in double before rounding to
      // float, and y is the height at that point, so y points up.
      p[0] = static_cast<float>(static_cast<double>(column) * map_.spacing);
      p[1] = Height(column, row);
      p[2] = static_cast<float>(static_cast<double>(row) * map_.spacing);
      for (int k = 0; k < 3; ++k) {
        v.min[k] = std::min(v.min[k], p[k]);
        v.max[k] = std::max(v.max[k], p[k]);
      }
      Normal(column, row, &v.normals[3 * i]);
      // Coordinates sit at point centers: with 65 points per side, column 0 gets 0.5 / 65 and
      // column 64 gets 64.5 / 65.
      v.uvs[2 * i] = static_cast<float>((c + 0.5) / part_.pointsPerSide);
      v.uvs[2 * i + 1] = static_cast<float>((r + 0.5) / part_.pointsPerSide);
    }
    return v;
  }

 private:
  float Height(std::int32_t column, std::int32_t row) const {
    // The map's heights are stored row after row, map.columns per row. The index is computed in
    // size_t so that large maps cannot overflow int.
    return map_.heights[static_cast<std::size_t>(row) * map_.columns + column];
  }

  // The slope along one axis at index i of n points: central differences,
  // wrapped around a seamless map (whose point n - 1 repeats point 0) or
  // one-sided at the edges.
  template <typename At>
  double Slope(std::int32_t i, std::int32_t n, At at) const {
    // With n = 65 on a wrapping map, i = 0 takes 63 as its neighbour before, because point 64
    // repeats point 0, and i = 64 takes 1 as its neighbour after. Without wrapping, i = 0 uses
    // points 0 and 1 over one step instead of two.
    std::int32_t before = i - 1, after = i + 1;
    double steps = 2.0;
    if (map_.wraps) {
      if (before < 0) before = n - 2;
      if (after > n - 1) after = 1;
    } else {
      if (before < 0) before = 0, steps = 1.0;
      if (after > n - 1) after = n - 1, steps = 1.0;
    }
    return (static_cast<double>(at(after)) - static_cast<double>(at(before))) / (steps * map_.spacing);
  }

  void Normal(std::int32_t column, std::int32_t row, float* out) const {
    const double east = Slope(column, map_.columns, [&](std::int32_t c) { return Height(c, row); });
    const double south = Slope(row, map_.rows, [&](std::int32_t r) { return Height(column, r); });
    // The surface y = h(x, z) has the upward normal (-dh/dx, 1, -dh/dz), normalized here: an east
    // slope of 1 with no south slope gives about (-0.707, 0.707, 0).
    const double length = std::sqrt(east * east + 1.0 + south * south);
    out[0] = static_cast<float>(-east / length);
    out[1] = static_cast<float>(1.0 / length);
    out[2] = static_cast<float>(-south / length);
  }

  const MeshMap& map_;
  const MeshPart& part_;
};

// Where the bytes of the buffer go: straight to the file (GLB) or through
// base64 (a .gltf's data URI).
class BufferOut {
 public:
  BufferOut(FileSink& sink, bool base64) : sink_(sink), base64_(base64) {}

  // Without base64, bytes go straight to the sink. With base64 they are grouped in threes, each
  // group becoming four characters, and leftover bytes wait in pending_ for the next Write or for
  // Finish.
  void Write(const void* data, std::size_t size) {
    if (!base64_) {
      sink_.Write(data, size);
      return;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
      pending_[pendingCount_++] = bytes[i];
      if (pendingCount_ == 3) EncodePending();
    }
    // The encoded text goes to the sink once it reaches 1 MiB, which bounds memory while a large
    // buffer streams.
    if (text_.size() >= (1u << 20)) Flush();
  }

  // Writes what is pending, with base64's padding at the end.
  void Finish() {
    // One or two leftover bytes become four characters ending in "==" or "=".
    if (base64_ && pendingCount_ > 0) EncodePending();
    Flush();
  }

 private:
  void EncodePending() {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The three bytes form a 24-bit value that is cut into four 6-bit digits; missing bytes count
    // as zero.
    const unsigned value = (pending_[0] << 16) | (pendingCount_ > 1 ? pending_[1] << 8 : 0) |
                           (pendingCount_ > 2 ? pending_[2] : 0);
    text_.push_back(kDigits[(value >> 18) & 63]);
    text_.push_back(kDigits[(value >> 12) & 63]);
    text_.push_back(pendingCount_ > 1 ? kDigits[(value >> 6) & 63] : '=');
    text_.push_back(pendingCount_ > 2 ? kDigits[value & 63] : '=');
    pendingCount_ = 0;
  }

  void Flush() {
    sink_.Write(text_.data(), text_.size());
    text_.clear();
  }

  FileSink& sink_;
  bool base64_;
  unsigned char pending_[3] = {};
  std::size_t pendingCount_ = 0;
  std::string text_;
};

// The level's record, stored under extras on its node, on its scene and in the asset's list of
// levels.
json LevelRecord(const MeshLevel& level, std::size_t index) {
  return {{"level", index},
          {"maxError", level.maxError},
          {"vertices", level.mesh.points.size()},
          {"triangles", level.mesh.TriangleCount()}};
}

std::string LevelName(const MeshLevel& level) {
  char text[64];
  // Prints up to nine significant digits; for example, a maxError of 0.5 gives "error 0.5 m".
  std::snprintf(text, sizeof text, "error %.9g m", level.maxError);
  return text;
}

json GltfDocument(const std::vector<MeshLevel>& levels, const std::vector<std::array<float, 6>>& bounds,
                  const MeshRecord& record, const MeshPart& part) {
  json scenes = json::array(), nodes = json::array(), meshes = json::array(), accessors = json::array(),
       views = json::array(), levelRecords = json::array();
  std::uint64_t offset = 0;
  // Views are laid out back to back in the single buffer. They must follow the order in which
  // WriteGltf later streams the arrays: positions, normals, texture coordinates, then indices,
  // level by level.
  const auto addView = [&](std::uint64_t bytes, int target) {
    views.push_back({{"buffer", 0}, {"byteOffset", offset}, {"byteLength", bytes}, {"target", target}});
    offset += bytes;
    return views.size() - 1;
  };
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const MeshLevel& level = levels[i];
    const std::uint64_t vertices = level.mesh.points.size();
    const std::size_t first = accessors.size();
    const auto& b = bounds[i];
    // 34962 and 34963 are glTF's targets for vertex data and index data; 5126 and 5125 are its
    // codes for float and 32-bit unsigned components.
    accessors.push_back({{"bufferView", addView(12 * vertices, 34962)}, {"componentType", 5126},
                         {"count", vertices}, {"type", "VEC3"},
                         {"min", {b[0], b[1], b[2]}}, {"max", {b[3], b[4], b[5]}}});
    accessors.push_back({{"bufferView", addView(12 * vertices, 34962)}, {"componentType", 5126},
                         {"count", vertices}, {"type", "VEC3"}});
    accessors.push_back({{"bufferView", addView(8 * vertices, 34962)}, {"componentType", 5126},
                         {"count", vertices}, {"type", "VEC2"}});
    // The index accessor counts indices, three per triangle, not triangles.
    accessors.push_back({{"bufferView", addView(4 * level.mesh.triangles.size(), 34963)}, {"componentType", 5125},
                         {"count", level.mesh.triangles.size()}, {"type", "SCALAR"}});
    const json levelRecord = LevelRecord(level, i);
    // Each level becomes its own mesh, node and scene, so a viewer can show one level at a time.
    // Mode 4 draws the indices as triangles.
    meshes.push_back({{"name", "terrain, " + LevelName(level)},
                      {"primitives", json::array({json{{"attributes", {{"POSITION", first}, {"NORMAL", first + 1},
                                                                         {"TEXCOORD_0", first + 2}}},
                                                         {"indices", first + 3}, {"mode", 4}}})}});
    nodes.push_back({{"name", "terrain, " + LevelName(level)}, {"mesh", i}, {"extras", levelRecord}});
    scenes.push_back({{"name", LevelName(level)}, {"nodes", json::array({i})}, {"extras", levelRecord}});
    levelRecords.push_back(levelRecord);
  }
  // An empty extrasJson gives an empty object; otherwise json::parse throws on text that isn't
  // JSON.
  json extras = record.extrasJson.empty() ? json::object() : json::parse(record.extrasJson);
  extras["levels"] = levelRecords;
  extras["part"] = {{"column", part.column0}, {"row", part.row0}, {"pointsPerSide", part.pointsPerSide}};
  json asset = {{"version", "2.0"}, {"extras", extras}};
  if (!record.generator.empty()) asset["generator"] = record.generator;
  // Scene 0, the first level, is the default scene.
  return {{"asset", asset},       {"scene", 0},         {"scenes", scenes},
          {"nodes", nodes},       {"meshes", meshes},   {"accessors", accessors},
          {"bufferViews", views}, {"buffers", json::array({json{{"byteLength", offset}}})}};
}

// The bytes are written in an explicit order so that GLB's 32-bit header fields are little-endian
// on any machine.
void WriteLittleEndian32(FileSink& sink, std::uint32_t value) {
  const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                  static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  sink.Write(bytes, 4);
}

// The data as little-endian bytes (every supported build is little-endian;
// a big-endian one would swap here).
template <typename T>
void WriteArray(BufferOut& out, const std::vector<T>& values) {
  // Only 4-byte components are allowed, so every array's length is a multiple of 4 and GLB's
  // binary chunk needs no padding.
  static_assert(sizeof(T) == 4, "4-byte components");
  out.Write(values.data(), values.size() * sizeof(T));
}

}  // namespace

std::optional<MeshFormat> MeshFormatFromName(const std::string& name) {
  // A leading dot and letter case are ignored, so ".GLB" and "glb" both give Glb; any other name
  // gives nullopt.
  const std::string lower = heightmaps::LowerCase(name.size() > 0 && name[0] == '.' ? name.substr(1) : name);
  if (lower == "glb") return MeshFormat::Glb;
  if (lower == "gltf") return MeshFormat::Gltf;
  if (lower == "obj") return MeshFormat::Obj;
  return std::nullopt;
}

const char* MeshFormatName(MeshFormat format) {
  switch (format) {
    case MeshFormat::Glb: return "glb";
    case MeshFormat::Gltf: return "gltf";
    case MeshFormat::Obj: return "obj";
  }
  // Reached only for a value outside the enumerators.
  return "";
}

std::uint64_t GltfBufferBytes(const std::vector<MeshLevel>& levels) {
  std::uint64_t bytes = 0;
  for (const MeshLevel& level : levels) {
    // Must equal the total length of the views that GltfDocument lays out, because the GLB header
    // and the buffer's byteLength both rely on it.
    bytes += kBytesPerVertex * level.mesh.points.size() + kBytesPerTriangle * level.mesh.TriangleCount();
  }
  return bytes;
}

std::string GltfLimitProblem(std::uint64_t bytes) {
  if (bytes <= kBufferLimit) return {};
  return "the mesh needs a glTF buffer of " + std::to_string(bytes) +
         " bytes, beyond the 2147483647 (2 GiB - 1) that glTF readers take: give a larger error, fewer levels or "
         "tiles";
}

void WriteGltf(MeshFormat format, const MeshMap& map, const MeshPart& part, const std::vector<MeshLevel>& levels,
               const MeshRecord& record, const std::string& path) {
  CheckPart(map, part);
  // The size is checked before anything is built or the file is opened, so an oversized mesh fails
  // without writing.
  const std::string problem = GltfLimitProblem(GltfBufferBytes(levels));
  if (!problem.empty()) throw MeshError(problem);
  if (levels.empty()) throw MeshError("a mesh file needs at least one level");

  const VertexMaker maker(map, part);
  std::vector<std::array<float, 6>> bounds;
  // The first pass builds each level's vertices only for their bounds, which the JSON needs before
  // any buffer byte is written. The second pass below rebuilds them while streaming, so only one
  // level's vertices are in memory at a time.
  for (const MeshLevel& level : levels) {
    const Vertices v = maker.Make(level.mesh);
    bounds.push_back({v.min[0], v.min[1], v.min[2], v.max[0], v.max[1], v.max[2]});
  }
  json document = GltfDocument(levels, bounds, record, part);
  const std::uint64_t bufferBytes = GltfBufferBytes(levels);

  FileSink sink(path);
  const bool binary = format == MeshFormat::Glb;
  std::string suffix;
  if (binary) {
    std::string text = document.dump();
    // The JSON chunk is padded with spaces to a multiple of 4 bytes, and its header records the
    // padded length.
    text.append((4 - text.size() % 4) % 4, ' ');
    const std::uint64_t binBytes = bufferBytes;  // a multiple of 4 already
    // 12 bytes of file header and 8 bytes per chunk header, plus both chunks.
    const std::uint64_t total = 12 + 8 + text.size() + 8 + binBytes;
    sink.Write("glTF", 4);
    WriteLittleEndian32(sink, 2);
    WriteLittleEndian32(sink, static_cast<std::uint32_t>(total));
    WriteLittleEndian32(sink, static_cast<std::uint32_t>(text.size()));
    sink.Write("JSON", 4);
    sink.Write(text.data(), text.size());
    WriteLittleEndian32(sink, static_cast<std::uint32_t>(binBytes));
    sink.Write("BIN\0", 4);
  } else {
    // The text around the buffer's data URI, the data streamed between.
    static const std::string kMarker = "@@buffer@@";
    // The buffer's uri is set to a marker, the document is printed, and the text is split at the
    // marker, so the base64 data can be written between the two halves without ever being held as
    // one string.
    document["buffers"][0]["uri"] = kMarker;
    const std::string text = document.dump(1);
    const std::size_t at = text.find(kMarker);
    const std::string prefix = text.substr(0, at) + "data:application/octet-stream;base64,";
    suffix = text.substr(at + kMarker.size()) + "\n";
    sink.Write(prefix.data(), prefix.size());
  }
  // For a .gltf the bytes are base64-encoded between prefix and suffix; for GLB they follow the
  // BIN chunk header directly.
  BufferOut out(sink, !binary);
  for (const MeshLevel& level : levels) {
    const Vertices v = maker.Make(level.mesh);
    WriteArray(out, v.positions);
    WriteArray(out, v.normals);
    WriteArray(out, v.uvs);
    WriteArray(out, level.mesh.triangles);
  }
  // Writes the pending encoded text, including base64's last group, before the suffix follows.
  out.Finish();
  if (!binary) sink.Write(suffix.data(), suffix.size());
  sink.Close();
}

void WriteObj(const MeshMap& map, const MeshPart& part, const MeshLevel& level, const MeshRecord& record,
              const std::string& path) {
  CheckPart(map, part);
  const Vertices v = VertexMaker(map, part).Make(level.mesh);
  FileSink sink(path);
  std::string text;
  // Lines gather in this string, which goes to the sink each time it reaches 1 MiB.
  text.reserve(1 << 21);
  const auto flushIfFull = [&] {
    if (text.size() >= (1u << 20)) {
      sink.Write(text.data(), text.size());
      text.clear();
    }
  };
  // The shortest text that reads back as the same float, as to_chars writes
  // it (also where the standard library's to_chars has no floats).
  const auto number = [&](float value) {
    text.push_back(' ');
    text += heightmaps::FloatText(value);
  };
  if (!record.generator.empty()) text += "# " + record.generator + "\n";
  // substr(6) drops "error " from the level name, so "error 0.5 m" becomes "0.5 m".
  text += "# " + LevelName(level) + ": every point of the map within " + LevelName(level).substr(6) +
          " of this surface\n";
  text += "# " + LevelRecord(level, 0).dump() + "\n";
  if (!record.extrasJson.empty()) text += "# " + json::parse(record.extrasJson).dump() + "\n";
  text += "o terrain\n";
  const std::size_t count = level.mesh.points.size();
  for (std::size_t i = 0; i < count; ++i) {
    text += "v";
    for (int k = 0; k < 3; ++k) number(v.positions[3 * i + k]);
    text += "\n";
    flushIfFull();
  }
  for (std::size_t i = 0; i < count; ++i) {
    // OBJ's v runs up from the bottom row.
    text += "vt";
    number(v.uvs[2 * i]);
    // uvs run v downward from the first row, so it is flipped here.
    number(1.0f - v.uvs[2 * i + 1]);
    text += "\n";
    flushIfFull();
  }
  for (std::size_t i = 0; i < count; ++i) {
    text += "vn";
    for (int k = 0; k < 3; ++k) number(v.normals[3 * i + k]);
    text += "\n";
    flushIfFull();
  }
  for (std::size_t t = 0; t < level.mesh.TriangleCount(); ++t) {
    text += "f";
    for (int k = 0; k < 3; ++k) {
      // OBJ indices start at 1. Position, texture coordinate and normal share one index because
      // every point has exactly one of each.
      const std::string index = std::to_string(level.mesh.triangles[3 * t + k] + 1);
      text += " " + index + "/" + index + "/" + index;
    }
    text += "\n";
    flushIfFull();
  }
  sink.Write(text.data(), text.size());
  sink.Close();
}

}  // namespace fractal::meshes
