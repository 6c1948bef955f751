// Mesh files of a height grid's meshes: glTF 2.0 (binary .glb or text
// .gltf with its buffer inside) and Wavefront OBJ.
//
// Every format holds, per vertex, the position in metres (x east along the
// columns, z south along the rows, y up: the height; glTF's axes), the unit
// normal of the ground from central differences over the spacing (the
// normal map's), and texture coordinates at the centre of the vertex's pixel
// in the part's heightmap and normal map (u = (column + 0.5) / points, v
// running down the rows from the top row, as glTF takes them; OBJ's v is
// 1 - that). Triangles are counter-clockwise seen from above.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fractal/Meshes.h>

namespace fractal::meshes {

enum class MeshFormat { Glb, Gltf, Obj };

// "glb", "gltf" or "obj" (any case), with or without a leading dot.
std::optional<MeshFormat> MeshFormatFromName(const std::string& name);
const char* MeshFormatName(MeshFormat format);

// The map the meshes are cut from.
struct MeshMap {
  const float* heights = nullptr;  // columns x rows, row by row
  std::int32_t columns = 0;
  std::int32_t rows = 0;
  float spacing = 0.0f;  // metres between neighbouring points, above 0
  // Whether the map is seamless (its last row and column repeat the first):
  // the normals then wrap around its edges, so tiles meet across the wrap;
  // otherwise they take one-sided differences at the edges.
  bool wraps = false;
};

// The part of the map one file holds: a square of pointsPerSide points
// whose first point is the map's (column0, row0). Its meshes index its
// points; positions stay in the map's frame, so tiles placed side by side
// meet.
struct MeshPart {
  std::int32_t column0 = 0;
  std::int32_t row0 = 0;
  std::int32_t pointsPerSide = 0;
};

// One level of detail: its mesh and the error it was made for.
struct MeshLevel {
  double maxError = 0.0;
  GridMesh mesh;
};

// What a file records beside the meshes: the program's name and version
// ("generator"), and a JSON object of the map's facts (the entries) put in
// glTF's asset extras or as OBJ comments; empty for none.
struct MeshRecord {
  std::string generator;
  std::string extrasJson;
};

// The size of the binary buffer a glTF file of levels holds, in bytes: 32
// per vertex and 12 per triangle, per level.
std::uint64_t GltfBufferBytes(const std::vector<MeshLevel>& levels);

// Empty when a glTF file can hold a buffer of bufferBytes: within 2^31 - 1
// bytes, the limit many readers keep to (the binary container's is
// 2^32 - 1); otherwise why not, in a sentence.
std::string GltfLimitProblem(std::uint64_t bufferBytes);

// Writes levels of part of map as one glTF file: one mesh, one node and one
// scene per level (the first the default scene), each level's error in the
// node's and scene's extras ("maxError", "level") and all of them in the
// asset's extras ("levels"). Binary for MeshFormat::Glb; for Gltf the
// buffer is a base64 data URI, so the file stands alone. Throws MeshError
// for levels whose buffer GltfLimitProblem refuses (before opening path), for a spacing
// not above 0 and a part outside the map, WriteError from the file.
void WriteGltf(MeshFormat format, const MeshMap& map, const MeshPart& part, const std::vector<MeshLevel>& levels,
               const MeshRecord& record, const std::string& path);

// Writes one level of part of map as an OBJ file (v, vt, vn and f lines;
// the error and the record as comments at the top). Throws as WriteGltf.
void WriteObj(const MeshMap& map, const MeshPart& part, const MeshLevel& level, const MeshRecord& record,
              const std::string& path);

}  // namespace fractal::meshes
