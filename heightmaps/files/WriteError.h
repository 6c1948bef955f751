// The one failure the writers report: what could not be written, and why.
#pragma once

#include <stdexcept>
#include <string>

namespace fractal::heightmaps {

class WriteError : public std::runtime_error {
 public:
  explicit WriteError(const std::string& message) : std::runtime_error(message) {}
};

// "cannot write 'path': reason" with the text of the error number.
WriteError WriteErrorFromErrno(const std::string& path, int errorNumber);

}  // namespace fractal::heightmaps
