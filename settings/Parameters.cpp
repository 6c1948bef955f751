/*
 * Builds the parameters dialog's description once and binds TFractalForm's sixteen field pointers
 * to its controls. Small helper functions fill only the ControlDescription members that each kind
 * uses and leave the rest at their defaults. FractalFormDescription keeps the description in a
 * function-local static, so the controls' references into it stay valid for any form built from
 * it. The TForm base builds all controls before the member initialisers run, so each Field lookup
 * can find its control. A missing name or wrong class throws std::logic_error.
 */
#include "Parameters.h"

namespace fractal::settings {
namespace {

// TabOrder stays -1 here, so labels and bevels never join the Tab sequence.
ControlDescription Control(const char* name, ControlKind kind, Bounds place) {
  ControlDescription control;
  control.Name = name;
  control.Kind = kind;
  control.Place = place;
  return control;
}

ControlDescription Label(const char* name, Bounds place, const char* caption) {
  ControlDescription control = Control(name, ControlKind::Label, place);
  control.Caption = caption;
  return control;
}

ControlDescription Bevel(const char* name, Bounds place) {
  return Control(name, ControlKind::Bevel, place);
}

ControlDescription ComboBox(const char* name, Bounds place, int tabOrder,
                            std::vector<std::string> items, int itemHeight) {
  ControlDescription control = Control(name, ControlKind::ComboBox, place);
  control.TabOrder = tabOrder;
  control.Items = std::move(items);
  control.ItemHeight = itemHeight;
  return control;
}

ControlDescription Edit(const char* name, Bounds place, int tabOrder) {
  ControlDescription control = Control(name, ControlKind::Edit, place);
  control.TabOrder = tabOrder;
  return control;
}

ControlDescription SpinEdit(const char* name, Bounds place, int tabOrder, int minValue,
                            int maxValue) {
  ControlDescription control = Control(name, ControlKind::SpinEdit, place);
  control.TabOrder = tabOrder;
  control.MinValue = minValue;
  control.MaxValue = maxValue;
  return control;
}

// Cancel is never set here, so no button made by this helper answers Escape.
ControlDescription Button(const char* name, Bounds place, const char* caption, int tabOrder,
                          int modalResult, bool isDefault) {
  ControlDescription control = Control(name, ControlKind::Button, place);
  control.Caption = caption;
  control.TabOrder = tabOrder;
  control.ModalResult = modalResult;
  control.Default = isDefault;
  return control;
}

// TabSequence of this description gives GridSizeCombo, RandomSeedEdit, RoughnessSpinEdit,
// OKButton, CancelButton, ValleySpinEdit, SpacingEdit, MaxHeightEdit, so Tab reaches both buttons
// before the last three fields. Item index 2 of the grid-size list is "257", matching the
// GridSizeIdx default.
FormDescription MakeFractalFormDescription() {
  FormDescription form;
  form.Name = "FractalForm";
  form.ClassName = "TFractalForm";
  form.Caption = "Fractal Terrain Generator";
  form.Place = {370, 102, 281, 248};
  form.Font = {"MS Sans Serif", -11};
  form.TextHeight = 13;
  // Top to bottom as laid out. The Tab order does not follow the rows.
  form.Controls = {
      Label("Label5", {8, 8, 238, 13}, "Creates fractalized terrain on a new landscape grid"),
      Bevel("Bevel1", {8, 24, 257, 161}),
      Label("Label1", {16, 36, 42, 13}, "Grid Size"),
      ComboBox("GridSizeCombo", {152, 32, 105, 21}, 0, {"65", "129", "257", "513", "1025"}, 13),
      Label("Label6", {16, 62, 85, 13}, "Grid point spacing"),
      Edit("SpacingEdit", {152, 56, 57, 21}, 6),
      Label("Label2", {16, 86, 104, 13}, "Random number seed"),
      Edit("RandomSeedEdit", {152, 80, 57, 21}, 1),
      Label("Label3", {16, 108, 54, 13}, "Roughness"),
      SpinEdit("RoughnessSpinEdit", {152, 104, 57, 22}, 2, 0, 100),
      Label("Label4", {16, 132, 76, 13}, "Maximum height"),
      Edit("MaxHeightEdit", {152, 128, 57, 21}, 7),
      Label("Label7", {16, 156, 47, 13}, "Glaciation"),
      SpinEdit("ValleySpinEdit", {152, 152, 57, 22}, 5, 1, 100),
      Button("OKButton", {48, 192, 75, 25}, "OK", 3, ModalResult_Ok, true),
      // Not the form's cancel button: Escape does not press it.
      Button("CancelButton", {152, 192, 75, 25}, "Cancel", 4, ModalResult_Cancel, false),
  };
  return form;
}

}  // namespace

const FormDescription& FractalFormDescription() {
  // Built on the first call, initialised once even if several threads call at the same time, and
  // kept until program exit.
  static const FormDescription description = MakeFractalFormDescription();
  return description;
}

// The initialisers run in the members' declaration order, not the description's order; this does
// not matter because each lookup is by name.
TFractalForm::TFractalForm(FormPresenter& presenter)
    : TForm(FractalFormDescription(), presenter),
      GridSizeCombo(Field<TComboBox>("GridSizeCombo")),
      Label1(Field<TLabel>("Label1")),
      RandomSeedEdit(Field<TEdit>("RandomSeedEdit")),
      Label2(Field<TLabel>("Label2")),
      RoughnessSpinEdit(Field<TCSpinEdit>("RoughnessSpinEdit")),
      Label3(Field<TLabel>("Label3")),
      Label4(Field<TLabel>("Label4")),
      OKButton(Field<TButton>("OKButton")),
      CancelButton(Field<TButton>("CancelButton")),
      Bevel1(Field<TBevel>("Bevel1")),
      Label5(Field<TLabel>("Label5")),
      Label6(Field<TLabel>("Label6")),
      ValleySpinEdit(Field<TCSpinEdit>("ValleySpinEdit")),
      Label7(Field<TLabel>("Label7")),
      SpacingEdit(Field<TEdit>("SpacingEdit")),
      MaxHeightEdit(Field<TEdit>("MaxHeightEdit")) {}

}  // namespace fractal::settings
