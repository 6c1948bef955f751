/*
 * Turns a path and an errno into a WriteError carrying strerror's text.
 */
#include "WriteError.h"

#include <cstring>

namespace fractal::heightmaps {

WriteError WriteErrorFromErrno(const std::string& path, int errorNumber) {
  return WriteError("cannot write '" + path + "': " + std::strerror(errorNumber));
}

}  // namespace fractal::heightmaps
