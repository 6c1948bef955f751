/*
 * Implements the out-of-line parts of the form layer. These are the Tab order over a description,
 * the combo box's selection rule, the spin edit's reading of typed text, and building a form's
 * controls. TForm creates one control per described control in description order. Each control
 * keeps a reference to its ControlDescription inside the form's description, so that description
 * must outlive the form. Field lookups in derived forms go through FindControl and end in
 * MissingField when the name or class does not match.
 */
#include "Forms.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace fractal::settings {

std::vector<std::size_t> TabSequence(const FormDescription& description) {
  std::vector<std::size_t> sequence;
  for (std::size_t i = 0; i < description.Controls.size(); ++i) {
    // A negative TabOrder, such as the default -1, leaves the control out of the Tab sequence
    // entirely.
    if (description.Controls[i].TabOrder >= 0) sequence.push_back(i);
  }
  // stable_sort keeps controls with equal TabOrder in description order; TabOrders 2, 0, 2 give
  // indices 1, 0, 2.
  std::stable_sort(sequence.begin(), sequence.end(), [&](std::size_t a, std::size_t b) {
    return description.Controls[a].TabOrder < description.Controls[b].TabOrder;
  });
  return sequence;
}

void TComboBox::SetItemIndex(int index) {
  // The cast happens only once index >= 0 holds, so a negative index never wraps to a huge size;
  // with five items, both 5 and -3 select none.
  const bool inList = index >= 0 && static_cast<std::size_t>(index) < Items().size();
  itemIndex_ = inList ? index : -1;
}

std::string TComboBox::Text() const {
  return itemIndex_ >= 0 ? Items()[static_cast<std::size_t>(itemIndex_)] : std::string();
}

TCSpinEdit::TCSpinEdit(const ControlDescription& description) : TControl(description) {
  // SetValue clamps, so a spin edit bounded 1 to 100 starts out showing "1".
  SetValue(0);
}

int TCSpinEdit::Clamp(long long value) const {
  // std::clamp needs the low bound not above the high one, so inverted bounds give MinValue
  // instead.
  if (MaxValue() < MinValue()) return MinValue();
  return static_cast<int>(std::clamp<long long>(value, MinValue(), MaxValue()));
}

int TCSpinEdit::Value() const {
  std::size_t begin = 0;
  std::size_t end = text_.size();
  while (begin < end && (text_[begin] == ' ' || text_[begin] == '\t')) ++begin;
  while (end > begin && (text_[end - 1] == ' ' || text_[end - 1] == '\t')) --end;
  // std::from_chars accepts a minus sign but not a plus, so one leading plus is skipped; " +42 "
  // reads as 42 before clamping.
  if (begin < end && text_[begin] == '+') ++begin;
  long long value = 0;
  const char* first = text_.data() + begin;
  const char* last = text_.data() + end;
  const std::from_chars_result read = std::from_chars(first, last, value);
  // Empty text, a bare "+", or trailing junk such as "12abc" all read as MinValue.
  if (first == last || read.ptr != last) return MinValue();
  // Too large even for long long: the sign picks the bound, so a huge negative number reads as
  // MinValue and a huge positive one as MaxValue.
  if (read.ec == std::errc::result_out_of_range) return Clamp(*first == '-' ? MinValue() : MaxValue());
  return Clamp(value);
}

void TCSpinEdit::SetValue(int value) { text_ = std::to_string(Clamp(value)); }

TForm::TForm(const FormDescription& description, FormPresenter& presenter)
    : description_(description), presenter_(presenter) {
  for (const ControlDescription& control : description.Controls) {
    switch (control.Kind) {
      case ControlKind::Label: controls_.push_back(std::make_unique<TLabel>(control)); break;
      case ControlKind::Bevel: controls_.push_back(std::make_unique<TBevel>(control)); break;
      case ControlKind::ComboBox: controls_.push_back(std::make_unique<TComboBox>(control)); break;
      case ControlKind::Edit: controls_.push_back(std::make_unique<TEdit>(control)); break;
      case ControlKind::SpinEdit: controls_.push_back(std::make_unique<TCSpinEdit>(control)); break;
      case ControlKind::Button: controls_.push_back(std::make_unique<TButton>(control)); break;
    }
  }
}

TForm::~TForm() {
  // OnDestroy runs before the members are destroyed, so the controls still exist during the
  // callback.
  if (OnDestroy) OnDestroy();
}

TControl* TForm::FindControl(const std::string& name) const {
  for (const std::unique_ptr<TControl>& control : controls_) {
    // When names repeat, the first control in description order wins.
    if (control->Name() == name) return control.get();
  }
  return nullptr;
}

void TForm::MissingField(const std::string& name) const {
  throw std::logic_error("form " + description_.Name + " has no control " + name +
                         " of the field's class");
}

}  // namespace fractal::settings
