#include "RunCommand.h"

namespace fractal::plugin {

// Placeholder until the dialog and the stored settings exist.
std::int32_t RunPluginCommand(Host&) { return 0; }

}  // namespace fractal::plugin
