/*
 * Relates EPSG codes of projected coordinate systems in metres to their areas of use, and warns
 * when a map's ground extent leaves that area. AreaOfUseOf computes WGS 84 UTM zones by rule and
 * otherwise searches a fixed table. MapExtent turns a grid's size, spacing and optional origin
 * into the extent that AreaOfUseWarning compares against the area's box in metres.
 * ProjectedSystemName and AcceptedProjectedSystems read the code ranges of kProjectedSystems to
 * name a code and to list every accepted one.
 */
#include "ProjectedSystems.h"

#include "Conversions.h"

namespace fractal::terrain {
namespace {

// Each area holds a degrees box and a metres box, each ordered west or minX, south or minY, east
// or maxX, north or maxY, as AreaOfUseWarning indexes them.
struct CodeArea {
  std::int32_t code;
  AreaOfUse area;
};

// From the EPSG registry (GDAL's osr: GetAreaOfUse, and TransformBounds with
// 21 points a side for the metres); the tests compare every entry with it.
// The WGS 84 UTM zones follow a rule (AreaOfUseOf).
constexpr CodeArea kAreas[] = {
    {25828, {{-16.1, 34.93, -11.99, 72.44}, {399535, 3865280, 774946, 8040551}}},
    {25829, {{-12, 34.91, -6, 74.13}, {225902, 3863062, 774098, 8228848}}},
    {25830, {{-6, 35.26, 0.01, 80.49}, {227071, 3901876, 773839, 8937717}}},
    {25831, {{0, 37, 6.01, 82.45}, {233037, 4094872, 767853, 9156212}}},
    {25832, {{6, 38.76, 12.01, 84.33}, {239323, 4290144, 761546, 9365802}}},
    {25833, {{12, 46.4, 18.01, 84.42}, {269387, 5138491, 731381, 9375836}}},
    {25834, {{17.99, 58.84, 24.01, 84.54}, {326304, 6522236, 673696, 9389215}}},
    {25835, {{24, 59.64, 30.01, 84.73}, {330890, 6611319, 669674, 9410398}}},
    {25836, {{30, 61.73, 36.01, 84.7}, {341519, 6844102, 659009, 9407053}}},
    {25837, {{36, 72.99, 38.01, 79.07}, {402080, 8099631, 479046, 8779419}}},
    {25838, {{42, 37, 48, 41.65}, {233037, 4094872, 766963, 4615267}}},
    {26901, {{-180, 47.88, -173.99, 63.21}, {275705, 5302962, 725043, 7012537}}},
    {26902, {{-174, 48.66, -167.99, 73.05}, {279095, 5389660, 721641, 8108519}}},
    {26903, {{-168, 49.52, -161.99, 74.29}, {282881, 5485264, 717843, 8246693}}},
    {26904, {{-162, 15.57, -155.99, 74.71}, {178221, 1721372, 822853, 8293496}}},
    {26905, {{-156, 15.56, -149.99, 74.71}, {178206, 1720266, 822868, 8293496}}},
    {26906, {{-150, 54.05, -143.99, 74.13}, {303614, 5989084, 697040, 8228863}}},
    {26907, {{-144, 52.05, -137.99, 73.59}, {294300, 5766599, 706385, 8168690}}},
    {26908, {{-138, 48.06, -132, 79.42}, {276483, 5322969, 723517, 8818433}}},
    {26909, {{-132, 35.38, -126, 80.93}, {227475, 3915184, 772525, 8986756}}},
    {26910, {{-126, 30.54, -119.99, 81.8}, {212172, 3378624, 788788, 9083750}}},
    {26911, {{-120, 30.88, -114, 83.5}, {213181, 3416303, 786819, 9273262}}},
    {26912, {{-114, 31.33, -108, 84}, {214532, 3466175, 785468, 9329006}}},
    {26913, {{-108, 28.98, -102, 84}, {207672, 3205769, 792328, 9329006}}},
    {26914, {{-102, 25.83, -96, 84}, {199250, 2856857, 800750, 9329006}}},
    {26915, {{-96, 25.61, -90, 84}, {198695, 2832494, 801305, 9329006}}},
    {26916, {{-90, 23.97, -84, 84}, {194701, 2650905, 805299, 9329006}}},
    {26917, {{-84, 23.81, -78, 84}, {194325, 2633191, 805675, 9329006}}},
    {26918, {{-78, 28.28, -72, 84}, {205723, 3128220, 794277, 9329006}}},
    {26919, {{-72, 14.92, -66, 84}, {177229, 1649477, 822771, 9329006}}},
    {26920, {{-66, 15.63, -60, 84}, {178314, 1728008, 821686, 9329006}}},
    {26921, {{-60, 38.56, -54, 84}, {238596, 4267951, 761404, 9329006}}},
    {26922, {{-54, 39.5, -47.99, 57.65}, {242040, 4372264, 758820, 6393732}}},
    {26923, {{-48, 39.85, -42, 54.47}, {243340, 4411108, 756660, 6039960}}},
    {27700, {{-9, 49.75, 2.01, 61.01}, {-104010, -16628, 688807, 1256559}}},
    {2154, {{-9.86, 41.15, 10.38, 51.56}, {-378306, 6005281, 1320650, 7235613}}},
    {3035, {{-35.58, 24.6, 44.83, 84.73}, {-146474, 198374, 7824929, 6971478}}},
    {3857, {{-180, -85.06, 180, 85.06}, {-20037509, -20048967, 20037509, 20048967}}},
    {31467, {{7.5, 47.27, 10.51, 55.09}, {3386568, 5236824, 3614340, 6107853}}},
    {31468, {{10.5, 47.39, 13.51, 54.59}, {4386856, 5250162, 4614114, 6052199}}},
    {2056, {{5.96, 45.82, 10.49, 47.81}, {2485071, 1074261, 2837120, 1299942}}},
    {28992, {{3.2, 50.75, 7.22, 53.7}, {646, 306671, 284348, 637112}}},
    {31370, {{2.5, 49.5, 6.4, 51.51}, {14637, 20909, 297134, 246425}}},
    {2157, {{-10.56, 51.39, -5.34, 55.43}, {421849, 515251, 785109, 968016}}},
    {3006, {{10.03, 54.96, 24.17, 69.07}, {181896, 6090353, 1086313, 7689479}}},
    {3067, {{19.08, 58.84, 31.59, 70.09}, {43547, 6522236, 764797, 7795462}}},
    {2180, {{14.14, 49, 24.15, 55.93}, {144693, 125837, 876501, 908412}}},
    {2193, {{166.37, -47.33, 178.63, -34.1}, {987942, 4736810, 2119621, 6226755}}},
    {3577, {{112.85, -43.7, 153.69, -9.86}, {-2153256, -4928352, 2436271, -1033322}}},
    {5070, {{-124.79, 24.41, -66.91, 49.38}, {-2916312, 153628, 2945750, 3255275}}},
};

// Metres and degrees without an exponent ("5000000", not "5e+06").
std::string NumberText(double value) { return settings::FloatToStr(value); }

}  // namespace

std::optional<AreaOfUse> AreaOfUseOf(std::int32_t code) {
  // Each WGS 84 UTM zone is 6 degrees of longitude from 180 W, between the
  // equator and 84 N, or 80 S and the equator; the metres are every zone's.
  const bool north = code >= 32601 && code <= 32660;
  const bool south = code >= 32701 && code <= 32760;
  if (north || south) {
    // For example, code 32633 is a northern zone: west = -180 + 6 × 32 = 12, giving longitude 12
    // to 18 and latitude 0 to 84.
    const double west = -180.0 + 6.0 * (north ? code - 32601 : code - 32701);
    return north ? AreaOfUse{{west, 0, west + 6, 84}, {166021, 0, 833979, 9329006}}
                 : AreaOfUse{{west, -80, west + 6, 0}, {166021, 1116915, 833979, 10000000}};
  }
  // A linear search that returns the first matching entry; codes found neither by the rule nor in
  // the table yield nullopt.
  for (const CodeArea& entry : kAreas) {
    if (entry.code == code) return entry.area;
  }
  return std::nullopt;
}

GroundExtent MapExtent(std::int32_t columns, std::int32_t rows, double spacing,
                       const std::optional<heightmaps::GroundPoint>& origin) {
  // The spans count points, not cells: 1025 columns at 2 m spacing span 1024 × 2 = 2048 m.
  const double width = (columns - 1) * spacing;
  const double height = (rows - 1) * spacing;
  if (!origin) return {0, 0, width, height};
  // The origin is the north-west point, so rows extend south: origin y 6000000 with 1025 rows at 2
  // m gives y from 5997952 to 6000000. Without an origin, the map starts at 0,0.
  return {origin->x, origin->y - height, origin->x + width, origin->y};
}

std::string AreaOfUseWarning(std::int32_t code, const GroundExtent& extent) {
  const std::optional<AreaOfUse> area = AreaOfUseOf(code);
  // A code with no known area gives no warning.
  if (!area) return "";
  const double* box = area->metres;
  // The bounds are inclusive: an extent touching the box edges is still within it and gives an
  // empty string.
  if (extent.minX >= box[0] && extent.minY >= box[1] && extent.maxX <= box[2] && extent.maxY <= box[3]) return "";
  const double* degrees = area->degrees;
  return "the map's points span x " + NumberText(extent.minX) + " to " + NumberText(extent.maxX) + " m, y " +
         NumberText(extent.minY) + " to " + NumberText(extent.maxY) + " m, beyond the area of use of EPSG:" +
         std::to_string(code) + " (" + ProjectedSystemName(code).value_or("?") + "): x " + NumberText(box[0]) +
         " to " + NumberText(box[2]) + " m, y " + NumberText(box[1]) + " to " + NumberText(box[3]) +
         " m (longitude " + NumberText(degrees[0]) + " to " + NumberText(degrees[2]) + ", latitude " +
         NumberText(degrees[1]) + " to " + NumberText(degrees[3]) + ")";
}

std::optional<std::string> ProjectedSystemName(std::int32_t code) {
  for (const ProjectedSystemCodes& codes : kProjectedSystems) {
    // The first range that contains the code wins.
    if (code < codes.first || code > codes.last) continue;
    // A firstZone of zero marks a single system that is named by its prefix alone.
    if (codes.firstZone == 0) return std::string(codes.prefix);
    // The zone number is the code's offset from first, added to firstZone. For a range starting at
    // 32601 with firstZone 1, code 32633 is zone 33, followed by the suffix.
    return codes.prefix + std::to_string(codes.firstZone + code - codes.first) + codes.suffix;
  }
  return std::nullopt;
}

std::string AcceptedProjectedSystems() {
  std::string text;
  for (const ProjectedSystemCodes& codes : kProjectedSystems) {
    if (!text.empty()) text += ", ";
    if (codes.firstZone == 0) {
      text += std::to_string(codes.first) + " (" + codes.prefix + ")";
      continue;
    }
    // "WGS 84 / UTM zone " names the range as "WGS 84 / UTM zones 1N to 60N".
    const std::string prefix = codes.prefix;
    // Dropping the prefix's last character (its trailing space) and appending "s " pluralises it;
    // the last zone is firstZone + last − first.
    text += std::to_string(codes.first) + "-" + std::to_string(codes.last) + " (" +
            prefix.substr(0, prefix.size() - 1) + "s " + std::to_string(codes.firstZone) + codes.suffix + " to " +
            std::to_string(codes.firstZone + codes.last - codes.first) + codes.suffix + ")";
  }
  return text;
}

}  // namespace fractal::terrain
