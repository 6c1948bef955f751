#include "RunCommand.h"

#include <memory>

#include "Conversions.h"
#include "FractalSettings.h"
#include "Parameters.h"
#include "Platform.h"
#include "TerrainBuild.h"

namespace fractal::plugin {
namespace {

using settings::FractalSettings;
using settings::TFractalForm;

// Passes every call on and remembers whether the host has been asked for a
// new grid and told that the run is done, so that a run broken by an
// exception can still end the way the host expects.
class WatchedHost final : public Host {
 public:
  explicit WatchedHost(Host& host) : host_(host) {}
  void GetGridSize(GridDims* dims) override { host_.GetGridSize(dims); }
  void NewGrid(std::int32_t rows, std::int32_t columns, float spacingX, float spacingY) override {
    host_.NewGrid(rows, columns, spacingX, spacingY);
    gridCreated_ = true;  // a NewGrid that throws created no grid
  }
  void GetHeights(std::int32_t count, float* heights) override { host_.GetHeights(count, heights); }
  void SetHeights(std::int32_t count, float* heights) override { host_.SetHeights(count, heights); }
  void NotifyDone() override {
    notifyDoneCalled_ = true;  // once, even when it throws
    host_.NotifyDone();
  }
  bool GridCreated() const { return gridCreated_; }
  bool NotifyDoneCalled() const { return notifyDoneCalled_; }

 private:
  Host& host_;
  bool gridCreated_ = false;
  bool notifyDoneCalled_ = false;
};

void FillForm(TFractalForm& form, const FractalSettings& settings) {
  form.GridSizeCombo->SetItemIndex(settings.GridSizeIdx);
  form.SpacingEdit->SetText(settings::FloatToStr(static_cast<double>(settings.GridSpacing)));
  form.RandomSeedEdit->SetText(settings::IntToStr(settings.Seed));
  form.RoughnessSpinEdit->SetValue(settings.Roughness);
  form.MaxHeightEdit->SetText(settings::IntToStr(settings.MaxHeight));
  form.ValleySpinEdit->SetValue(settings.Flattening);
}

// Reads the entries in this order; the first that does not convert throws
// settings::ConversionError and the rest are not read.
BuildRequest ReadRequest(const TFractalForm& form) {
  BuildRequest request{};
  request.GridSize = settings::StrToInt(form.GridSizeCombo->Text());
  request.GridSpacing = settings::SpacingFromText(form.SpacingEdit->Text());
  request.MaxHeight = settings::MaxHeightFromText(form.MaxHeightEdit->Text());
  request.Flattening = form.ValleySpinEdit->Value();
  request.Seed = settings::SeedFromText(form.RandomSeedEdit->Text());
  request.Roughness = form.RoughnessSpinEdit->Value();
  return request;
}

// The record to store: the list's selection as it is now, the rest as built.
FractalSettings SettingsToSave(const TFractalForm& form, const BuildRequest& request) {
  FractalSettings settings{};
  settings.GridSizeIdx = form.GridSizeCombo->ItemIndex();
  settings.GridSpacing = request.GridSpacing;
  settings.Seed = request.Seed;
  settings.Roughness = request.Roughness;
  settings.MaxHeight = request.MaxHeight;
  settings.Flattening = request.Flattening;
  return settings;
}

std::int32_t Run(WatchedHost& host, settings::SettingsStore& store,
                 settings::FormPresenter& presenter, settings::MessageSink& messages) {
  const FractalSettings loaded = settings::LoadFractalSettings(store);
  const std::unique_ptr<TFractalForm> form = settings::CreateForm<TFractalForm>(presenter);
  FillForm(*form, loaded);
  if (form->ShowModal() != settings::ModalResult_Ok) return 0;

  BuildRequest request{};
  try {
    request = ReadRequest(*form);
  } catch (const settings::ConversionError&) {
    messages.ShowMessage(kInvalidEntriesMessage);
    return 0;
  }

  BuildTerrain(host, request);
  // A store that cannot be written keeps the values of the previous run; the
  // grid exists either way, so the run still completes.
  settings::SaveFractalSettings(store, SettingsToSave(*form, request));
  host.NotifyDone();
  return 1;
}

}  // namespace

std::int32_t RunCommand(Host& host, settings::SettingsStore& store,
                        settings::FormPresenter& presenter, settings::MessageSink& messages) {
  WatchedHost watched(host);
  try {
    return Run(watched, store, presenter, messages);
  } catch (...) {
    if (!watched.GridCreated()) return 0;
    if (!watched.NotifyDoneCalled()) {
      try {
        watched.NotifyDone();
      } catch (...) {
        // The host broke its own NotifyDone; the grid exists all the same.
      }
    }
    return 1;
  }
}

std::int32_t RunPluginCommand(Host& host) {
  try {
    const std::unique_ptr<settings::SettingsStore> store = settings::OpenUserSettingsStore();
    const std::unique_ptr<settings::UserInterface> ui = settings::OpenUserInterface();
    return RunCommand(host, *store, *ui, *ui);
  } catch (...) {
    return 0;
  }
}

}  // namespace fractal::plugin
