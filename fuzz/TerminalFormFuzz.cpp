// The parameters dialog on a terminal, driven by any input: it ends with OK
// or Cancel, every control holds something the dialog can hold, and the run
// command's conversions of what the user typed either read it or refuse it.
#include <cstdint>
#include <sstream>
#include <string>

#include "Conversions.h"
#include "Forms.h"
#include "FuzzCheck.h"
#include "Parameters.h"
#include "TerminalForms.h"

namespace {

using namespace fractal::settings;

template <typename Convert>
void ReadOrRefuse(Convert convert, const std::string& text) {
  try {
    convert(text);
  } catch (const ConversionError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fractal::fuzz::InputBytes input(data, size);
  const std::int32_t itemIndex = input.Take<std::int8_t>();
  const std::int32_t roughness = input.Take<std::int32_t>();
  const std::int32_t flattening = input.Take<std::int32_t>();
  std::istringstream in(input.Rest());
  std::ostringstream out;

  TerminalPresenter presenter(in, out);
  TFractalForm form(presenter);
  form.GridSizeCombo->SetItemIndex(itemIndex);
  form.SpacingEdit->SetText(FloatToStr(30.0));
  form.RandomSeedEdit->SetText(IntToStr(roughness ^ flattening));
  form.RoughnessSpinEdit->SetValue(roughness);
  form.MaxHeightEdit->SetText(IntToStr(1000));
  form.ValleySpinEdit->SetValue(flattening);
  const int result = form.ShowModal();

  FUZZ_CHECK(result == ModalResult_Ok || result == ModalResult_Cancel);
  const int count = static_cast<int>(form.GridSizeCombo->Items().size());
  FUZZ_CHECK(form.GridSizeCombo->ItemIndex() >= -1 && form.GridSizeCombo->ItemIndex() < count);
  for (const TCSpinEdit* spin : {form.RoughnessSpinEdit, form.ValleySpinEdit}) {
    FUZZ_CHECK(spin->Value() >= spin->MinValue() && spin->Value() <= spin->MaxValue());
  }
  for (const TEdit* edit : {form.SpacingEdit, form.RandomSeedEdit, form.MaxHeightEdit}) {
    FUZZ_CHECK(edit->Text().find('\n') == std::string::npos);
  }
  FUZZ_CHECK(out.str().rfind("Fractal Terrain Generator\n", 0) == 0);

  ReadOrRefuse(StrToInt, form.GridSizeCombo->Text());
  ReadOrRefuse(SpacingFromText, form.SpacingEdit->Text());
  ReadOrRefuse(MaxHeightFromText, form.MaxHeightEdit->Text());
  ReadOrRefuse(SeedFromText, form.RandomSeedEdit->Text());
  return 0;
}
