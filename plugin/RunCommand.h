// The plug-in's one command: dialog, build, stored values.
#pragma once

#include <cstdint>

#include "HostServices.h"

namespace fractal::settings {
class SettingsStore;
class FormPresenter;
class MessageSink;
}  // namespace fractal::settings

namespace fractal::plugin {

// The one message of a run, shown when an entry is not a number.
inline constexpr char kInvalidEntriesMessage[] =
    "Please enter valid numeric data for grid spacing and maxiumim height";

// Runs the command once: loads the stored values from store, shows the
// parameters dialog through presenter, reads the six entries, builds the
// terrain on host, saves the entries, calls NotifyDone. Returns 1 when a
// grid was created, else 0:
//
//   dialog not confirmed       no host call, nothing stored, no message    0
//   an entry does not convert  no host call, nothing stored, the message   0
//   no memory for the heights  NewGrid, GetGridSize, store, NotifyDone     1
//   completed                  NewGrid, GetGridSize, GetHeights,
//                              SetHeights, store, NotifyDone               1
//
// The entries convert as settings/Conversions.h says: grid size by StrToInt,
// spacing by SpacingFromText, maximum height by MaxHeightFromText, seed by
// SeedFromText; the spin edits' values as they are.
//
// Nothing escapes: a store that cannot be written leaves the values stored
// before; any exception ends the run with 0 when no NewGrid has returned, and
// otherwise, without storing, with NotifyDone (called at most once) and 1,
// since the host then holds a new grid. The dialog is freed on every path.
std::int32_t RunCommand(Host& host, settings::SettingsStore& store,
                        settings::FormPresenter& presenter, settings::MessageSink& messages);

// RunCommand with the platform's own settings store and dialog.
std::int32_t RunPluginCommand(Host& host);

}  // namespace fractal::plugin
