/*
 * Chooses the platform's settings store and user interface at compile time. Under _WIN32 these are
 * the registry and Win32 windows; elsewhere they are a file store under UserConfigurationRoot()
 * and a terminal presenter on std::cin and std::cout. PresenterInterface wraps one presenter
 * object so that both UserInterface jobs go to it.
 */
#include "Platform.h"

#include <iostream>

#ifdef _WIN32
#include "RegistrySettingsStore.h"
#include "Win32Forms.h"
#else
#include "FileSettingsStore.h"
#include "TerminalForms.h"
#endif

namespace fractal::settings {
namespace {

// Passes both jobs to one platform presenter.
template <class Presenter>
class PresenterInterface final : public UserInterface {
 public:
  template <class... Arguments>
  explicit PresenterInterface(Arguments&... arguments) : presenter_(arguments...) {}
  int ShowModal(TForm& form) override { return presenter_.ShowModal(form); }
  void ShowMessage(const std::string& text) override { presenter_.ShowMessage(text); }

 private:
  Presenter presenter_;
};

}  // namespace

std::unique_ptr<SettingsStore> OpenUserSettingsStore() {
#ifdef _WIN32
  return std::make_unique<RegistrySettingsStore>();
#else
  return std::make_unique<FileSettingsStore>(UserConfigurationRoot());
#endif
}

std::unique_ptr<UserInterface> OpenUserInterface() {
#ifdef _WIN32
  return std::make_unique<PresenterInterface<Win32Presenter>>();
#else
  return std::make_unique<PresenterInterface<TerminalPresenter>>(std::cin, std::cout);
#endif
}

}  // namespace fractal::settings
