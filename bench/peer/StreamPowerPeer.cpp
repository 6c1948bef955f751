// The erosion's rounds run by fastscapelib (0.2.2, header-only, on Debian's
// xtensor), on the same map and with the same law as `--erosion`, so that
// scripts/erosion_peer.sh can time the two side by side. Built by that
// script against a checkout of the library outside this repository; not part
// of the CMake build.
//
// Usage: stream_power_peer IN.r32 [options]
//   IN.r32           (n + 1) x (n + 1) little-endian float32 heights whose last
//                    row and column repeat the first, as fractal-terrain writes
//                    them; the n x n torus is eroded
//   --rounds N       rounds (17: our --erosion 50)
//   --strength S     rounds and capacity as our ErosionForStrength(S) (default 50)
//   --rain X         rain per point and round (0.02, ours)
//   --spacing X      distance between points (90)
//   --resolver R     pflood (fill, then route; default) or mst (route, then
//                    Boruvka merges of the basin graph and carved paths)
//   --creep X        linear diffusion per round in points squared (0.45, our
//                    creep's three passes; 0 leaves it out)
//   -o OUT.r32       the eroded map, brought back to the input's height range
//
// Each round, as fastscapelib's own examples do it: uplift, routes (router and
// resolver), drainage area, stream power (m = 0.5, n = 1, implicit), linear
// diffusion (alternating-direction implicit). The same outlets as ours (the
// lowest point of each block of an eighth of the map that is also the lowest
// of the blocks around it) are the base levels; the uplift follows the
// starting map (half the rate on its lowest ground, the full rate on its
// highest) at the rate that gives the first routes' steady state the map's
// relief, as ours. K dt = capacity * sqrt(rain): with the drainage area in
// square metres and distances in metres, K dt sqrt(A) / d is ours,
// capacity sqrt(rain * points drained) / (distance in points), at any spacing.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "xtensor/xarray.hpp"

#include "fastscapelib/eroders/diffusion_adi.hpp"
#include "fastscapelib/eroders/spl.hpp"
#include "fastscapelib/flow/flow_graph.hpp"
#include "fastscapelib/flow/flow_router.hpp"
#include "fastscapelib/flow/sink_resolver.hpp"
#include "fastscapelib/grid/raster_grid.hpp"

namespace fs = fastscapelib;

namespace {

struct Options {
  std::string input, output;
  int strength = 50;
  int rounds = 0;  // 0: from the strength
  double rain = 0.02, spacing = 90.0, creep = 0.45;
  std::string resolver = "pflood";
};

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "stream_power_peer: %s\n", message.c_str());
  std::exit(2);
}

double Number(const char* text, const char* option) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || !std::isfinite(value)) Fail(std::string(option) + ": not a number: " + text);
  return value;
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto value = [&]() -> const char* {
      if (i + 1 >= argc) Fail(a + " needs a value");
      return argv[++i];
    };
    if (a == "--rounds") o.rounds = static_cast<int>(Number(value(), "--rounds"));
    else if (a == "--strength") o.strength = static_cast<int>(Number(value(), "--strength"));
    else if (a == "--rain") o.rain = Number(value(), "--rain");
    else if (a == "--spacing") o.spacing = Number(value(), "--spacing");
    else if (a == "--creep") o.creep = Number(value(), "--creep");
    else if (a == "--resolver") o.resolver = value();
    else if (a == "-o") o.output = value();
    else if (!a.empty() && a[0] == '-') Fail("unknown option " + a);
    else if (o.input.empty()) o.input = a;
    else Fail("one input map only");
  }
  if (o.input.empty()) Fail("usage: stream_power_peer IN.r32 [--rounds N] [--resolver pflood|mst] [-o OUT.r32]");
  if (o.strength < 1 || o.strength > 100) Fail("--strength: 1 to 100");
  if (o.rounds == 0) o.rounds = (o.strength + 2) / 3;  // as ErosionForStrength
  if (o.rounds < 1 || o.rounds > 100000) Fail("--rounds: 1 to 100000");
  if (!(o.rain >= 0 && o.rain <= 1)) Fail("--rain: 0 to 1");
  if (!(o.spacing > 0)) Fail("--spacing: above 0");
  if (!(o.creep >= 0)) Fail("--creep: 0 or more");
  if (o.resolver != "pflood" && o.resolver != "mst") Fail("--resolver: pflood or mst");
  return o;
}

// The map's side n + 1 from its size in bytes.
std::vector<float> ReadMap(const std::string& path, std::size_t& side) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) Fail("cannot open " + path);
  const std::streamoff bytes = in.tellg();
  side = static_cast<std::size_t>(std::llround(std::sqrt(static_cast<double>(bytes) / 4.0)));
  if (side < 3 || static_cast<std::streamoff>(side * side * 4) != bytes)
    Fail(path + " is not a square map of float32 heights");
  std::vector<float> map(side * side);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(map.data()), bytes);
  if (!in) Fail("cannot read " + path);
  for (const float h : map) {
    if (!std::isfinite(h)) Fail(path + " holds a height that is not finite");
  }
  return map;
}

// Lower by height, then index: our outlets' order.
bool Below(double a, std::size_t ia, double b, std::size_t ib) { return a < b || (a == b && ia < ib); }

// Our outlets: the lowest point of each block of max(16, n / 8) points that
// is also the lowest among the blocks around it, across the wrap.
std::vector<std::size_t> Outlets(const xt::xarray<double>& h, std::size_t n) {
  const std::size_t side = std::max<std::size_t>(16, n / 8), blocks = (n + side - 1) / side;
  std::vector<std::size_t> lowest(blocks * blocks);
  for (std::size_t by = 0; by < blocks; ++by) {
    for (std::size_t bx = 0; bx < blocks; ++bx) {
      std::size_t best = by * side * n + bx * side;
      for (std::size_t y = by * side; y < std::min(n, (by + 1) * side); ++y) {
        for (std::size_t x = bx * side; x < std::min(n, (bx + 1) * side); ++x) {
          if (Below(h.flat(y * n + x), y * n + x, h.flat(best), best)) best = y * n + x;
        }
      }
      lowest[by * blocks + bx] = best;
    }
  }
  std::vector<std::size_t> kept;
  for (std::size_t by = 0; by < blocks; ++by) {
    for (std::size_t bx = 0; bx < blocks; ++bx) {
      const std::size_t c = lowest[by * blocks + bx];
      bool keep = true;
      for (std::size_t dy = blocks - 1; dy <= blocks + 1; ++dy) {
        for (std::size_t dx = blocks - 1; dx <= blocks + 1; ++dx) {
          const std::size_t other = lowest[(by + dy) % blocks * blocks + (bx + dx) % blocks];
          if (other != c && Below(h.flat(other), other, h.flat(c), c)) keep = false;
        }
      }
      if (keep) kept.push_back(c);
    }
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

// Processor time of this process (the peer runs on one thread) and wall
// time: on a shared machine the first is what compares.
struct Times {
  double cpu = 0, wall = 0;
};

double ProcessSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Adds the time from its start to a stage's total when it goes.
class Stopwatch {
 public:
  explicit Stopwatch(Times& total) : total_(total), cpu_(ProcessSeconds()), wall_(WallSeconds()) {}
  ~Stopwatch() {
    total_.cpu += ProcessSeconds() - cpu_;
    total_.wall += WallSeconds() - wall_;
  }
  Stopwatch(const Stopwatch&) = delete;
  Stopwatch& operator=(const Stopwatch&) = delete;

 private:
  Times& total_;
  double cpu_, wall_;
};

template <class Graph>
int Run(const Options& o, Graph& graph, fs::raster_grid& grid, xt::xarray<double>& elevation, std::size_t n,
        std::size_t stride) {
  const std::size_t cells = n * n;
  const std::vector<std::size_t> outlets = Outlets(elevation, n);
  graph.set_base_levels(outlets);

  const double lowest = xt::amin(elevation)(), highest = xt::amax(elevation)(), relief = highest - lowest;
  const double capacity = static_cast<double>(o.strength) / o.rounds;
  const double kdt = capacity * std::sqrt(o.rain);
  // Our creep's diffusivity is in points squared per round; the peer's in
  // the grid's units.
  const double kd = o.creep * o.spacing * o.spacing;

  // The uplift at a rate of 1: from half on the lowest ground to 1 on the
  // highest; the outlets keep their heights.
  xt::xarray<double> uplift = 0.5 + 0.5 * (elevation - lowest) / (relief > 0 ? relief : 1.0);
  for (const std::size_t c : outlets) uplift.flat(c) = 0.0;

  std::vector<double> base(cells);
  for (const std::size_t c : outlets) base[c] = elevation.flat(c);
  xt::xarray<double> area = xt::zeros<double>(elevation.shape());
  // The rate from the steady state of the starting map's routes (not timed:
  // ours spends one pass along the rivers on it).
  double rate = 0.0;
  {
    graph.update_routes(elevation);
    graph.accumulate(area, 1.0);
    const auto& impl = graph.impl();
    const auto& receivers = impl.receivers();
    const auto& distance = impl.receivers_distance();
    std::vector<double> steady(cells, 0.0);
    double top = 0.0;
    for (const auto c : impl.nodes_indices_bottomup()) {
      const std::size_t to = receivers(c, 0);
      if (to == c) continue;
      const double power = kdt * std::sqrt(area.flat(c)) / distance(c, 0);
      steady[c] = steady[to] + uplift.flat(c) / std::max(power, 1e-30);
      top = std::max(top, steady[c]);
    }
    rate = top > 0 ? relief / top : 0.0;
  }

  auto spl = fs::make_spl_eroder(graph, kdt, 0.5, 1.0, 1e-5);
  fs::diffusion_adi_eroder<fs::raster_grid> diffusion(grid, kd);

  Times uplifting, routing, accumulating, rivers, creeping, all;
  {
    Stopwatch whole(all);
    for (int round = 0; round < o.rounds; ++round) {
      {
        Stopwatch t(uplifting);
        elevation += rate * uplift;
      }
      const xt::xarray<double>* routed = nullptr;
      {
        Stopwatch t(routing);
        routed = &graph.update_routes(elevation);
      }
      {
        Stopwatch t(accumulating);
        graph.accumulate(area, 1.0);
      }
      {
        // The routed (filled) surface is eroded, so hollows silt up as ours do.
        Stopwatch t(rivers);
        elevation = *routed - spl.erode(*routed, area, 1.0);
      }
      if (kd > 0) {
        Stopwatch t(creeping);
        elevation -= diffusion.erode(elevation, 1.0);
        // The diffusion knows no base levels: the outlets keep their heights.
        for (const std::size_t c : outlets) elevation.flat(c) = base[c];
      }
    }
  }

  const double pointRounds = static_cast<double>(cells) * o.rounds;
  std::printf("peer fastscapelib, %zu x %zu torus (%zu points per side), %zu outlets, resolver %s, "
              "K dt %.6g, m 0.5, n 1, diffusion %.6g m^2 per round, uplift rate %.6g\n",
              n, n, stride, outlets.size(), o.resolver.c_str(), kdt, kd, rate);
  std::printf("%-10s %12s %12s %12s\n", "stage", "processor s", "per round", "wall s");
  const struct {
    const char* name;
    const Times& times;
  } stages[] = {{"uplift", uplifting}, {"routes", routing},   {"area", accumulating},
                {"rivers", rivers},    {"diffusion", creeping}, {"all", all}};
  for (const auto& s : stages)
    std::printf("%-10s %12.3f %12.4f %12.3f\n", s.name, s.times.cpu, s.times.cpu / o.rounds, s.times.wall);
  std::printf("RESULT points=%zu rounds=%d cpu=%.4f wall=%.4f per_round=%.5f routes_per_round=%.5f "
              "mpoint_rounds_per_s=%.3f\n",
              stride, o.rounds, all.cpu, all.wall, all.cpu / o.rounds, routing.cpu / o.rounds,
              pointRounds / all.cpu / 1e6);

  if (!o.output.empty()) {
    // Back to the input's height range, as ours, and the wrap repeated.
    const double top = xt::amax(elevation)();
    const double scale = top > lowest ? relief / (top - lowest) : 1.0;
    std::vector<float> out(stride * stride);
    for (std::size_t y = 0; y < stride; ++y) {
      for (std::size_t x = 0; x < stride; ++x) {
        const double h = elevation.flat((y % n) * n + x % n);
        out[y * stride + x] = static_cast<float>(std::min(highest, lowest + (h - lowest) * scale));
      }
    }
    std::ofstream file(o.output, std::ios::binary);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size() * 4));
    if (!file) Fail("cannot write " + o.output);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options o = Parse(argc, argv);
    std::size_t stride = 0;
    const std::vector<float> input = ReadMap(o.input, stride);
    const std::size_t n = stride - 1;
    fs::raster_boundary_status periodic(fs::node_status::looped);
    fs::raster_grid grid({n, n}, {o.spacing, o.spacing}, periodic);
    xt::xarray<double> elevation = xt::empty<double>({n, n});
    for (std::size_t y = 0; y < n; ++y) {
      for (std::size_t x = 0; x < n; ++x) elevation(y, x) = input[y * stride + x];
    }
    if (o.resolver == "pflood") {
      fs::flow_graph<fs::raster_grid> graph(grid, {fs::pflood_sink_resolver(), fs::single_flow_router()});
      return Run(o, graph, grid, elevation, n, stride);
    }
    fs::flow_graph<fs::raster_grid> graph(
        grid, {fs::single_flow_router(), fs::mst_sink_resolver(fs::mst_method::boruvka, fs::mst_route_method::carve)});
    return Run(o, graph, grid, elevation, n, stride);
  } catch (const std::exception& e) {
    Fail(e.what());
  }
}
