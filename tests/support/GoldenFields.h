// Fingerprints of fields made on the reference machine: the entries and the
// hashes (FieldHash.h) of the raw field and of the finished terrain. Every
// build must reproduce them bit for bit.
#pragma once

#include <cstdint>

namespace fractal::testing {

struct GoldenCase {
  int n;
  std::int32_t seed;
  std::int32_t roughness;
  std::int32_t maxHeight;
  std::int32_t flattening;
  std::uint64_t fieldHash;
  std::uint64_t terrainHash;
};

inline constexpr GoldenCase kGoldenCases[] = {
#include "GoldenFieldCases.inc"
};

}  // namespace fractal::testing
