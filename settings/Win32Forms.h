// Forms as real modal windows and messages as message boxes, on Windows.
//
// A form becomes a sizeable top-level window at its described place and size
// (pixels at 96 pixels per inch, scaled to the screen's), with one child
// window per control in the described font: labels and the bevel as static
// controls, edits, a drop-down list, each spin edit as an edit with an up-down
// control bounded by MinValue and MaxValue, push buttons. The Tab order is the
// described one. Enter presses the default button; Escape presses the cancel
// button when the form has one and does nothing otherwise; closing the window
// from its title bar ends it with ModalResult_Cancel. While it is shown, the
// calling thread's other windows are disabled.
#pragma once

#include <string>

#include "Forms.h"

namespace fractal::settings {

class Win32Presenter final : public FormPresenter, public MessageSink {
 public:
  // Runs the window's message loop on the calling thread until a button with
  // a modal result is pressed or the window is closed; then copies the
  // controls' contents back into form. ModalResult_None when the window
  // cannot be created.
  int ShowModal(TForm& form) override;

  // A task-modal message box with one OK button, captioned
  // kMessageBoxCaption.
  void ShowMessage(const std::string& text) override;
};

inline constexpr char kMessageBoxCaption[] = "Generate Fractal Landscape";

// The child-window identifier of the control called name in a form with that
// description shown by Win32Presenter, or -1 when there is none. The up-down
// part of a spin edit has the identifier Win32UpDownId(its spin edit's id).
int Win32ControlId(const FormDescription& description, const std::string& name);
inline int Win32UpDownId(int spinEditId) { return spinEditId + 1000; }

}  // namespace fractal::settings
