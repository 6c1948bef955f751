// A small form layer: a form is built from a form description (plain data:
// controls, positions, sizes, texts, font, tab order and settings) and holds
// one control object per described control. Showing a form is the job of a
// FormPresenter (a real window on Windows, the terminal elsewhere, a script
// in tests); the controls hold the state that the caller sets before and
// reads after.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fractal::settings {

// ---- Form descriptions --------------------------------------------------------

enum class ControlKind { Label, Bevel, ComboBox, Edit, SpinEdit, Button };

// Left, top, width and height in pixels at 96 pixels per inch; a control's
// position is relative to the form's client area, a form's to the screen and
// its size the outer size.
struct Bounds {
  int Left;
  int Top;
  int Width;
  int Height;
};

struct ControlDescription {
  std::string Name;
  ControlKind Kind = ControlKind::Label;
  Bounds Place{};
  std::string Caption;             // labels and buttons
  int TabOrder = -1;               // position in the Tab sequence; -1: not in it
  std::vector<std::string> Items;  // combo box: the list, pick from it only
  int ItemHeight = 0;              // combo box
  int MinValue = 0;                // spin edit bounds
  int MaxValue = 0;
  int ModalResult = 0;             // button: the result that pressing it ends the form with
  bool Default = false;            // button: pressed by Enter
  bool Cancel = false;             // button: pressed by Escape
};

struct FontDescription {
  std::string Name;
  int Height;  // negative: character height in pixels at 96 pixels per inch
};

struct FormDescription {
  std::string Name;
  std::string ClassName;
  std::string Caption;
  Bounds Place;
  FontDescription Font;
  int TextHeight;
  std::vector<ControlDescription> Controls;  // in creation order
};

// Results of ShowModal. Anything but ModalResult_Ok counts as not confirmed.
enum ModalResult : int { ModalResult_None = 0, ModalResult_Ok = 1, ModalResult_Cancel = 2 };

// Indices of description's controls that take part in Tab, in Tab order.
std::vector<std::size_t> TabSequence(const FormDescription& description);

// ---- Controls -----------------------------------------------------------------

class TControl {
 public:
  explicit TControl(const ControlDescription& description) : description_(description) {}
  virtual ~TControl() = default;
  const ControlDescription& Description() const { return description_; }
  const std::string& Name() const { return description_.Name; }

 private:
  const ControlDescription& description_;
};

class TLabel final : public TControl {
 public:
  using TControl::TControl;
  const std::string& Caption() const { return Description().Caption; }
};

class TBevel final : public TControl {
 public:
  using TControl::TControl;
};

class TButton final : public TControl {
 public:
  using TControl::TControl;
  const std::string& Caption() const { return Description().Caption; }
  int ModalResult() const { return Description().ModalResult; }
};

// A single-line text field that accepts any text.
class TEdit final : public TControl {
 public:
  using TControl::TControl;
  const std::string& Text() const { return text_; }
  void SetText(std::string text) { text_ = std::move(text); }

 private:
  std::string text_;
};

// A drop-down list: the user picks one of Items or none.
class TComboBox final : public TControl {
 public:
  using TControl::TControl;
  const std::vector<std::string>& Items() const { return Description().Items; }
  // The selected item's index, -1 when none is selected.
  int ItemIndex() const { return itemIndex_; }
  // Selects item index; an index outside the list selects none.
  void SetItemIndex(int index);
  // The selected item's text, empty when none is selected.
  std::string Text() const;

 private:
  int itemIndex_ = -1;
};

// A whole-number field with up and down buttons, bounded by MinValue and
// MaxValue. It holds the text that the user typed; Value reads it as a whole
// number brought into the bounds, and text that is not a whole number reads
// as MinValue.
class TCSpinEdit final : public TControl {
 public:
  explicit TCSpinEdit(const ControlDescription& description);
  int MinValue() const { return Description().MinValue; }
  int MaxValue() const { return Description().MaxValue; }
  int Value() const;
  // Shows value brought into the bounds.
  void SetValue(int value);
  const std::string& Text() const { return text_; }
  void SetText(std::string text) { text_ = std::move(text); }

 private:
  int Clamp(long long value) const;
  std::string text_;
};

// ---- Forms --------------------------------------------------------------------

class TForm;

// Shows forms to the user. ShowModal returns once the user has ended the form,
// with the ended form's controls holding what the user left in them.
class FormPresenter {
 public:
  virtual ~FormPresenter() = default;
  // The modal result: a button's ModalResult, ModalResult_Cancel when the user
  // closed the form otherwise, ModalResult_None when it could not be shown.
  virtual int ShowModal(TForm& form) = 0;
};

// Tells the user one message and returns once the user has seen it.
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  virtual void ShowMessage(const std::string& text) = 0;
};

class TForm {
 public:
  // Builds one control per described control. description must outlive the form.
  TForm(const FormDescription& description, FormPresenter& presenter);
  virtual ~TForm();
  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;

  const FormDescription& Description() const { return description_; }
  // The controls in the description's order.
  const std::vector<std::unique_ptr<TControl>>& Controls() const { return controls_; }
  // The control of that name, or null.
  TControl* FindControl(const std::string& name) const;

  // Shows the form through its presenter until the user ends it.
  int ShowModal() { return presenter_.ShowModal(*this); }

  // Called when the form is destroyed.
  std::function<void()> OnDestroy;

 protected:
  // The control of that name and class; throws std::logic_error when the
  // description lacks it, a fault of the description.
  template <class Control>
  Control* Field(const std::string& name) const {
    Control* control = dynamic_cast<Control*>(FindControl(name));
    if (control == nullptr) MissingField(name);
    return control;
  }

 private:
  [[noreturn]] void MissingField(const std::string& name) const;

  const FormDescription& description_;
  FormPresenter& presenter_;
  std::vector<std::unique_ptr<TControl>> controls_;
};

// Creates a form of class FormClass, whose constructor takes the presenter and
// builds the form from the class's own description.
template <class FormClass>
std::unique_ptr<FormClass> CreateForm(FormPresenter& presenter) {
  return std::make_unique<FormClass>(presenter);
}

}  // namespace fractal::settings
