// The projected coordinate systems in metres that a GeoTIFF may name by its
// EPSG code: the UTM zones and the common national grids. A short table of
// our own, so that the tool needs no projection library; the tests check
// every code against a real registry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "HeightMap.h"

namespace fractal::terrain {

// Codes first..last, their names "prefix" + zone + suffix for zones
// firstZone, firstZone + 1, ...; a single code when first == last and
// firstZone is 0 (the name is prefix alone).
struct ProjectedSystemCodes {
  std::int32_t first;
  std::int32_t last;
  const char* prefix;
  std::int32_t firstZone;
  const char* suffix;
};

inline constexpr ProjectedSystemCodes kProjectedSystems[] = {
    {32601, 32660, "WGS 84 / UTM zone ", 1, "N"},
    {32701, 32760, "WGS 84 / UTM zone ", 1, "S"},
    {25828, 25838, "ETRS89 / UTM zone ", 28, "N"},
    {26901, 26923, "NAD83 / UTM zone ", 1, "N"},
    {27700, 27700, "OSGB36 / British National Grid", 0, ""},
    {2154, 2154, "RGF93 v1 / Lambert-93", 0, ""},
    {3035, 3035, "ETRS89-extended / LAEA Europe", 0, ""},
    {3857, 3857, "WGS 84 / Pseudo-Mercator", 0, ""},
    {31467, 31467, "DHDN / 3-degree Gauss-Kruger zone 3", 0, ""},
    {31468, 31468, "DHDN / 3-degree Gauss-Kruger zone 4", 0, ""},
    {2056, 2056, "CH1903+ / LV95", 0, ""},
    {28992, 28992, "Amersfoort / RD New", 0, ""},
    {31370, 31370, "BD72 / Belgian Lambert 72", 0, ""},
    {2157, 2157, "IRENET95 / Irish Transverse Mercator", 0, ""},
    {3006, 3006, "SWEREF99 TM", 0, ""},
    {3067, 3067, "ETRS89 / TM35FIN(E,N)", 0, ""},
    {2180, 2180, "ETRF2000-PL / CS92", 0, ""},
    {2193, 2193, "NZGD2000 / New Zealand Transverse Mercator 2000", 0, ""},
    {3577, 3577, "GDA94 / Australian Albers", 0, ""},
    {5070, 5070, "NAD83 / Conus Albers", 0, ""},
};

// Where a system is meant to be used, as the registry bounds it: a box of
// longitude and latitude in degrees (west, south, east, north; west above
// east where it crosses 180 degrees), and the smallest box in the system's
// own metres that holds it (minX, minY, maxX, maxY), rounded outwards.
struct AreaOfUse {
  double degrees[4];
  double metres[4];
};

// The area of use of a code in the table, or nullopt for any other code.
std::optional<AreaOfUse> AreaOfUseOf(std::int32_t code);

// The ground that a map's points cover, in its system's metres.
struct GroundExtent {
  double minX;
  double minY;
  double maxX;
  double maxY;
};

// The ground that the points of a columns x rows map spacing apart cover,
// its first (north-west) point on origin, or else its first column on x = 0
// and its last row on y = 0 (as the GeoTIFFs place it).
GroundExtent MapExtent(std::int32_t columns, std::int32_t rows, double spacing,
                       const std::optional<heightmaps::GroundPoint>& origin);

// Empty when extent lies within the metres' box of code's area of use (or
// code is none of the table's); otherwise the warning, naming the system,
// the map's extent and the area: "the map's points span x 0 to 1966080 m,
// y 0 to 1966080 m, beyond the area of use of EPSG:32633 (WGS 84 / UTM zone
// 33N): x 166021 to 833979 m, y 0 to 9329006 m (longitude 12 to 18,
// latitude 0 to 84)".
std::string AreaOfUseWarning(std::int32_t code, const GroundExtent& extent);

// The registry's name of a code in the table ("WGS 84 / UTM zone 33N"), or
// nullopt for any other code.
std::optional<std::string> ProjectedSystemName(std::int32_t code);

// The accepted codes for a message: "32601-32660 (WGS 84 / UTM zones 1N to
// 60N), ..., 5070 (NAD83 / Conus Albers)".
std::string AcceptedProjectedSystems();

}  // namespace fractal::terrain
