// The parameters dialog "Fractal Terrain Generator": its form description
// and the form class with its sixteen controls.
#pragma once

#include "Forms.h"

namespace fractal::settings {

// The dialog's layout and settings, the data that TFractalForm is built from.
const FormDescription& FractalFormDescription();

// The dialog. It has no behaviour of its own beyond its controls': the run
// command fills it, shows it and reads it.
class TFractalForm final : public TForm {
 public:
  // Builds the form from FractalFormDescription(); presenter shows it.
  explicit TFractalForm(FormPresenter& presenter);

  TComboBox* const GridSizeCombo;
  TLabel* const Label1;
  TEdit* const RandomSeedEdit;
  TLabel* const Label2;
  TCSpinEdit* const RoughnessSpinEdit;
  TLabel* const Label3;
  TLabel* const Label4;
  TButton* const OKButton;
  TButton* const CancelButton;
  TBevel* const Bevel1;
  TLabel* const Label5;
  TLabel* const Label6;
  TCSpinEdit* const ValleySpinEdit;
  TLabel* const Label7;
  TEdit* const SpacingEdit;
  TEdit* const MaxHeightEdit;
};

}  // namespace fractal::settings
