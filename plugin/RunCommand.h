// The plug-in's one command: dialog, build, stored values.
#pragma once

#include <cstdint>

#include "HostServices.h"

namespace fractal::plugin {

// Runs the command once against the given host with the platform's own
// settings store and dialog. Returns 1 when a grid was created, else 0.
std::int32_t RunPluginCommand(Host& host);

}  // namespace fractal::plugin
