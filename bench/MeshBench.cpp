// The error-bounded meshes beside the peer right-triangulated network
// (@mapbox/martini, run by node on the same heights in the same run):
// triangles and time at an error of 0.1% of the relief, and the largest
// error each mesh really leaves, every grid point sampled. The peer checks
// its error at the midpoints of the triangles' long sides only, so its
// meshes may leave points further off than asked; ours are measured inside
// every triangle. Hence also: our triangles at the error the peer's mesh
// really has, the like-for-like count.
//
// Usage: mesh_bench [points per side, 2^k + 1; 4097] [repeats; 3]
#include <fractal/Meshes.h>
#include <fractal/Synthesis.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Wall time since `since`, in seconds, on the steady clock so that clock adjustments do not
// disturb the timings.
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The largest vertical distance between a grid point and the surface of
// triangles over (column, row) corners, every point of every triangle.
double LargestError(const std::vector<float>& heights, int size, const std::vector<std::int64_t>& xs,
                    const std::vector<std::int64_t>& ys, const std::vector<std::uint32_t>& triangles) {
  double largest = 0.0;
  // Triangles are index triples; the `t + 2 < size` test drops any incomplete trailing triple.
  for (std::size_t t = 0; t + 2 < triangles.size(); t += 3) {
    const std::uint32_t v[3] = {triangles[t], triangles[t + 1], triangles[t + 2]};
    // Twice the signed area of the triangle made by vertices i and j and the point (x, y), in
    // exact 64-bit integers, so a point on an edge gives exactly 0.
    const auto edge = [&](int i, int j, std::int64_t x, std::int64_t y) {
      return (xs[v[j]] - xs[v[i]]) * (y - ys[v[i]]) - (ys[v[j]] - ys[v[i]]) * (x - xs[v[i]]);
    };
    // Twice the whole triangle's signed area, with its sign set by the winding; a collinear
    // triangle gives 0 and is skipped, since it covers no points and would divide by zero below.
    const std::int64_t area = edge(0, 1, xs[v[2]], ys[v[2]]);
    if (area == 0) continue;
    const std::int64_t left = std::min({xs[v[0]], xs[v[1]], xs[v[2]]}), right = std::max({xs[v[0]], xs[v[1]], xs[v[2]]});
    const std::int64_t top = std::min({ys[v[0]], ys[v[1]], ys[v[2]]}), bottom = std::max({ys[v[0]], ys[v[1]], ys[v[2]]});
    // Height at vertex i; rows are `size` points long.
    const auto h = [&](std::uint32_t i) { return static_cast<double>(heights[ys[i] * size + xs[i]]); };
    for (std::int64_t y = top; y <= bottom; ++y) {
      for (std::int64_t x = left; x <= right; ++x) {
        // Barycentric weights, each scaled by `area`: w0 belongs to v0 because it is measured
        // against the opposite edge. For (0,0), (2,0), (0,2), area is 4, and at (0,0) w0 = 4 and
        // w1 = w2 = 0, so the surface there is h(v0).
        const std::int64_t w0 = edge(1, 2, x, y), w1 = edge(2, 0, x, y), w2 = edge(0, 1, x, y);
        // The sign test accepts either winding; edge points count, so points on shared edges are
        // checked twice, which does not change a maximum.
        const bool inside = area > 0 ? (w0 >= 0 && w1 >= 0 && w2 >= 0) : (w0 <= 0 && w1 <= 0 && w2 <= 0);
        if (!inside) continue;
        // The weights always sum to `area`, so dividing by it gives the interpolated plane height.
        const double surface = (w0 * h(v[0]) + w1 * h(v[1]) + w2 * h(v[2])) / static_cast<double>(area);
        largest = std::max(largest, std::fabs(heights[y * size + x] - surface));
      }
    }
  }
  // Stays 0 when every triangle is degenerate or there are none.
  return largest;
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric repeat count reads as 0 and is raised to 1.
  const int size = argc > 1 ? std::atoi(argv[1]) : 4097;
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  // A non-empty text means the size is not accepted; it is printed and the exit status is 2.
  if (!fractal::meshes::GridSizeProblem(size).empty()) {
    std::fprintf(stderr, "mesh_bench: %s\n", fractal::meshes::GridSizeProblem(size).c_str());
    return 2;
  }
  // The tool's default entries at this size.
  std::vector<float> heights(static_cast<std::size_t>(size) * size);
  // The generator takes n = size - 1 and fills (n + 1)^2 points.
  fractal::GenerateHeightField(heights.data(), size - 1, 346, fractal::AmplitudeForMaxHeight(1000),
                               fractal::RoughnessExponent(10));
  fractal::RescaleAndFlatten(heights.data(), size * size, 1000, 20);
  const auto [low, high] = std::minmax_element(heights.begin(), heights.end());
  const double relief = static_cast<double>(*high) - *low;
  // For a relief of 800 m this asks for 0.8 m.
  const double error = 0.001 * relief;

  // Each repeat keeps the best time; the huge start lets the first run set it.
  double errorsTime = 1e30, meshTime = 1e30;
  fractal::meshes::MeshErrors errors;
  fractal::meshes::GridMesh mesh;
  // Every repeat recomputes the same errors and mesh, so the results kept after the loop are those
  // of the last repeat.
  for (int i = 0; i < repeats; ++i) {
    Clock::time_point start = Clock::now();
    errors = fractal::meshes::ComputeMeshErrors(heights.data(), size);
    errorsTime = std::min(errorsTime, Seconds(start));
    start = Clock::now();
    mesh = fractal::meshes::ExtractMesh(errors, error);
    meshTime = std::min(meshTime, Seconds(start));
  }
  std::vector<std::int64_t> xs, ys;
  // Points are flat indices row * size + column; with size 4097, p = 8195 gives column 1 and row
  // 2.
  for (std::uint32_t p : mesh.points) {
    xs.push_back(p % size);
    ys.push_back(p / size);
  }
  const double ourLargest = LargestError(heights, size, xs, ys, mesh.triangles);

  // The peer on the same heights.
  const fs::path scratch = fs::temp_directory_path() / ("mesh-bench-" + std::to_string(::getpid()));
  // The process id in the name keeps concurrent runs from sharing files.
  fs::create_directories(scratch);
  {
    std::ofstream out(scratch / "heights.f32", std::ios::binary);
    // Raw floats, 4 bytes each, in the machine's byte order.
    out.write(reinterpret_cast<const char*>(heights.data()), static_cast<std::streamsize>(heights.size() * 4));
  }
  char errorText[64];
  // With 17 significant digits the double survives the trip through text.
  std::snprintf(errorText, sizeof errorText, "%.17g", error);
  // Arguments to the script: heights file, points per side, error, output file, repeats; the paths
  // are single-quoted for the shell.
  const std::string command = "node " FRACTAL_BENCH_DIR "/martini_mesh.mjs '" + (scratch / "heights.f32").string() +
                              "' " + std::to_string(size) + " " + errorText + " '" +
                              (scratch / "martini.bin").string() + "' " + std::to_string(repeats);
  std::string printed;
  // The peer's standard output is collected; a failed start or a non-zero exit leaves it empty,
  // which counts as not run.
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char line[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr) printed += line;
    if (pclose(pipe) != 0) printed.clear();
  }
  std::printf("map: %d x %d points, the default entries, relief %.3f m; error 0.1%% of it: %.4f m\n", size, size,
              relief, error);
  std::printf("%-28s %12s %12s %12s %12s %16s\n", "", "triangles", "vertices", "errors s", "mesh s", "largest error m");
  std::printf("%-28s %12zu %12zu %12.3f %12.3f %16.4f\n", "ours", mesh.TriangleCount(), mesh.points.size(), errorsTime,
              meshTime, ourLargest);
  // Our row has been printed already; without the peer the run ends with status 1.
  if (printed.empty()) {
    std::printf("the peer did not run (node, and npm ci in tests/meshes/node: scripts/setup.sh test)\n");
    fs::remove_all(scratch);
    return 1;
  }
  // The peer prints JSON carrying errorsMs, meshMs, setupMs and node.
  const nlohmann::json peer = nlohmann::json::parse(printed);
  std::vector<unsigned char> bytes;
  {
    std::ifstream in(scratch / "martini.bin", std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  fs::remove_all(scratch);
  // Layout: two uint32 counts (vertices, then triangles), then two uint16 coordinates per vertex,
  // then three uint32 indices per triangle, all in host byte order.
  std::uint32_t counts[2];
  std::memcpy(counts, bytes.data(), 8);
  std::vector<std::uint16_t> coordinates(2 * static_cast<std::size_t>(counts[0]));
  std::memcpy(coordinates.data(), bytes.data() + 8, coordinates.size() * 2);
  std::vector<std::uint32_t> peerTriangles(3 * static_cast<std::size_t>(counts[1]));
  std::memcpy(peerTriangles.data(), bytes.data() + 8 + coordinates.size() * 2, peerTriangles.size() * 4);
  std::vector<std::int64_t> px, py;
  for (std::size_t i = 0; i < coordinates.size(); i += 2) {
    px.push_back(coordinates[i]);
    py.push_back(coordinates[i + 1]);
  }
  // The peer's mesh is measured by the same full scan as ours.
  const double peerLargest = LargestError(heights, size, px, py, peerTriangles);
  const double peerErrors = peer["errorsMs"].get<double>() / 1e3, peerMesh = peer["meshMs"].get<double>() / 1e3,
               peerSetup = peer["setupMs"].get<double>() / 1e3;
  std::printf("%-28s %12u %12u %12.3f %12.3f %16.4f   (node %s; its set-up %.3f s more)\n", "peer (martini)", counts[1],
              counts[0], peerErrors, peerMesh, peerLargest, peer["node"].get<std::string>().c_str(), peerSetup);
  // Our triangle count at the peer's real largest error is the like-for-like comparison.
  const std::uint64_t atPeerError = fractal::meshes::CountTriangles(errors, peerLargest);
  std::printf("%-28s %12llu   at the error the peer's mesh really has (%.4f m)\n", "ours, like for like",
              static_cast<unsigned long long>(atPeerError), peerLargest);
  // The total compares our two steps with all three of the peer's, set-up included.
  std::printf("\nratios, ours / peer: triangles at the same asked error %.3f, at the same real error %.3f; "
              "time for the errors %.2f (with the peer's set-up %.2f), for the mesh %.2f, in all %.2f\n",
              static_cast<double>(mesh.TriangleCount()) / counts[1], static_cast<double>(atPeerError) / counts[1],
              errorsTime / peerErrors, errorsTime / (peerErrors + peerSetup), meshTime / peerMesh,
              (errorsTime + meshTime) / (peerSetup + peerErrors + peerMesh));
  return 0;
}
