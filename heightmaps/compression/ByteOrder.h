// Integers stored in a file's byte order, whatever the machine's. The
// compilers turn a whole word's bytes into one store (with a byte swap
// where the orders differ), so these serve the coders' inner loops too.
#pragma once

#include <cstdint>

namespace fractal::heightmaps {

// The low `bytes` bytes of value, least significant first.
inline void PutLittleEndian(std::uint64_t value, int bytes, unsigned char* out) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The low `bytes` bytes of value, most significant first.
inline void PutBigEndian(std::uint64_t value, int bytes, unsigned char* out) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(value >> (8 * (bytes - 1 - i)));
}

}  // namespace fractal::heightmaps
