// Forms and messages on a terminal, for platforms without the dialog's
// windows. A form is shown as its caption, its free-standing labels, then one
// prompt per input control, top to bottom, each with the label on its row and
// its current text:
//
//   Grid Size [257] (65, 129, 257, 513, 1025):
//   Roughness [10] (0..100):
//
// An empty line keeps the text; any other line replaces it (a drop-down list
// takes only one of its items and asks again otherwise). A last prompt picks
// a button by its caption, the default button on an empty line. The end of
// the input cancels the form. Since it reads standard input, a script can
// drive it.
#pragma once

#include <istream>
#include <ostream>

#include "Forms.h"

namespace fractal::settings {

class TerminalPresenter final : public FormPresenter, public MessageSink {
 public:
  // in and out must outlive the presenter.
  TerminalPresenter(std::istream& in, std::ostream& out) : in_(in), out_(out) {}

  // The chosen button's modal result, or ModalResult_Cancel when the input
  // ends first.
  int ShowModal(TForm& form) override;

  // Writes text as a line of its own.
  void ShowMessage(const std::string& text) override;

 private:
  std::istream& in_;
  std::ostream& out_;
};

}  // namespace fractal::settings
