/*
 * Shows a form on a terminal as plain text. ShowModal sorts the form's input controls and buttons
 * into reading order, prints the caption and any labels that stand on no input's row, then asks
 * for each input in turn and finally for a button. Every prompt goes through the ask lambda, which
 * reads one line from in_. If the input ends at any point, the form returns ModalResult_Cancel and
 * later controls keep their text. Only the controls that were answered before that point have been
 * changed.
 */
#include "TerminalForms.h"

#include <algorithm>
#include <string>
#include <vector>

namespace fractal::settings {
namespace {

bool IsInput(const TControl& control) {
  const ControlKind kind = control.Description().Kind;
  return kind == ControlKind::Edit || kind == ControlKind::ComboBox ||
         kind == ControlKind::SpinEdit;
}

// A label stands on a control's row when its middle lies within the
// control's height.
bool OnRowOf(const TControl& label, const TControl& control) {
  const Bounds& l = label.Description().Place;
  const Bounds& c = control.Description().Place;
  const int middle2 = 2 * l.Top + l.Height;
  return middle2 >= 2 * c.Top && middle2 <= 2 * (c.Top + c.Height);
}

std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Only blanks and tabs are stripped. For example, "  ab \t" gives begin 2 and last 3, so the
// result is "ab"; an all-blank text gives "".
std::string Trimmed(const std::string& text) {
  const std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") + 1 - begin);
}

// {"65", "129"} gives "65, 129"; an empty list gives "".
std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

}  // namespace

int TerminalPresenter::ShowModal(TForm& form) {
  std::vector<TControl*> inputs, labels, buttons;
  for (const std::unique_ptr<TControl>& control : form.Controls()) {
    if (IsInput(*control)) inputs.push_back(control.get());
    if (control->Description().Kind == ControlKind::Label) labels.push_back(control.get());
    if (control->Description().Kind == ControlKind::Button) buttons.push_back(control.get());
  }
  // Sorts top to bottom, then left to right within a row. stable_sort keeps controls at the same
  // position in the form's own order.
  const auto rowOrder = [](const TControl* a, const TControl* b) {
    const Bounds& pa = a->Description().Place;
    const Bounds& pb = b->Description().Place;
    return pa.Top != pb.Top ? pa.Top < pb.Top : pa.Left < pb.Left;
  };
  std::stable_sort(inputs.begin(), inputs.end(), rowOrder);
  std::stable_sort(buttons.begin(), buttons.end(), rowOrder);

  // Uses the first label, in form order, that stands on the input's row; with no such label the
  // prompt falls back to the control's Name.
  const auto labelFor = [&](const TControl& input) {
    for (const TControl* label : labels) {
      if (OnRowOf(*label, input)) return static_cast<const TLabel*>(label)->Caption();
    }
    return input.Name();
  };
  // False at the end of the input.
  const auto ask = [&](const std::string& prompt, std::string& answer) {
    // Flushed so that the prompt is visible before getline blocks.
    out_ << prompt << std::flush;
    if (!std::getline(in_, answer)) {
      // Ends the prompt's line so that later output starts on a line of its own.
      out_ << '\n';
      return false;
    }
    // Drops the carriage return that a CRLF-terminated script leaves behind.
    if (!answer.empty() && answer.back() == '\r') answer.pop_back();
    return true;
  };

  out_ << form.Description().Caption << '\n';
  for (const TControl* label : labels) {
    const bool onRow = std::any_of(inputs.begin(), inputs.end(),
                                   [&](const TControl* input) { return OnRowOf(*label, *input); });
    if (!onRow) out_ << static_cast<const TLabel*>(label)->Caption() << '\n';
  }

  std::string answer;
  for (TControl* input : inputs) {
    const std::string name = labelFor(*input);
    if (auto* combo = dynamic_cast<TComboBox*>(input)) {
      const std::string choices = Joined(combo->Items());
      for (;;) {
        if (!ask(name + " [" + combo->Text() + "] (" + choices + "): ", answer)) {
          return ModalResult_Cancel;
        }
        if (answer.empty()) break;
        // The trimmed answer must equal an item exactly, case included. Anything else prints the
        // choices again and repeats the prompt.
        const auto item = std::find(combo->Items().begin(), combo->Items().end(), Trimmed(answer));
        if (item != combo->Items().end()) {
          combo->SetItemIndex(static_cast<int>(item - combo->Items().begin()));
          break;
        }
        out_ << "Pick one of " << choices << ".\n";
      }
    } else if (auto* spin = dynamic_cast<TCSpinEdit*>(input)) {
      const std::string range =
          " (" + std::to_string(spin->MinValue()) + ".." + std::to_string(spin->MaxValue()) + "): ";
      if (!ask(name + " [" + std::to_string(spin->Value()) + "]" + range, answer)) {
        return ModalResult_Cancel;
      }
      // The answer goes to the control unchecked against MinValue..MaxValue; the range is only
      // shown in the prompt.
      if (!answer.empty()) spin->SetText(answer);
    } else if (auto* edit = dynamic_cast<TEdit*>(input)) {
      if (!ask(name + " [" + edit->Text() + "]: ", answer)) return ModalResult_Cancel;
      if (!answer.empty()) edit->SetText(answer);
    }
  }

  const TButton* defaultButton = nullptr;
  std::vector<std::string> captions;
  for (const TControl* control : buttons) {
    const auto* button = static_cast<const TButton*>(control);
    // A button without a modal result cannot end the form, so it is neither offered nor matched.
    if (button->ModalResult() == ModalResult_None) continue;
    captions.push_back(button->Caption());
    // When several buttons are marked default, the last one in row order wins.
    if (button->Description().Default) defaultButton = button;
  }
  std::string prompt;
  // For example, "OK or Cancel [OK]: ".
  for (const std::string& caption : captions) prompt += (prompt.empty() ? "" : " or ") + caption;
  if (defaultButton != nullptr) prompt += " [" + defaultButton->Caption() + "]";
  prompt += ": ";
  for (;;) {
    if (!ask(prompt, answer)) return ModalResult_Cancel;
    // An empty line with no default button matches no caption and so is asked again.
    if (answer.empty() && defaultButton != nullptr) return defaultButton->ModalResult();
    for (const TControl* control : buttons) {
      const auto* button = static_cast<const TButton*>(control);
      // Captions are compared without regard to ASCII case, and the answer is trimmed first.
      if (button->ModalResult() != ModalResult_None &&
          LowerAscii(button->Caption()) == LowerAscii(Trimmed(answer))) {
        return button->ModalResult();
      }
    }
    out_ << "Answer " << Joined(captions) << ".\n";
  }
}

// Flushed so that the message appears at once, even when no prompt follows.
void TerminalPresenter::ShowMessage(const std::string& text) { out_ << text << '\n' << std::flush; }

}  // namespace fractal::settings
