// The settings store and the user interface of the platform that the plug-in
// runs on: the registry and real windows on Windows, a file under the user's
// configuration directory and the terminal elsewhere.
#pragma once

#include <memory>

#include "Forms.h"
#include "SettingsStore.h"

namespace fractal::settings {

// Shows the dialog and the run's message.
class UserInterface : public FormPresenter, public MessageSink {};

// The current user's store. Never null.
std::unique_ptr<SettingsStore> OpenUserSettingsStore();

// Windows: Win32Presenter. Elsewhere: TerminalPresenter on standard input
// and output. Never null.
std::unique_ptr<UserInterface> OpenUserInterface();

}  // namespace fractal::settings
