// How much memory a large allocation can still get, so that a map too big
// for the machine is refused with a message instead of failing midway.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace fractal::terrain {

// Bytes available from the text of /proc/meminfo: MemAvailable plus
// SwapFree (each "Name: N kB"). nullopt when MemAvailable is missing.
std::optional<std::uint64_t> AvailableMemoryFromMeminfo(const std::string& text);

// Bytes left under a control group's limit from the texts of its limit and
// usage files (memory.max and memory.current in v2); nullopt without a limit ("max") or
// on unreadable text.
std::optional<std::uint64_t> CgroupMemoryLeft(const std::string& maxText, const std::string& currentText);

// The same for this process: the smaller of what /proc/meminfo and the
// process's control group allow; nullopt when neither can be read.
std::optional<std::uint64_t> AvailableMemory();

}  // namespace fractal::terrain
