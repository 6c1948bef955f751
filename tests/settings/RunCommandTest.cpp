// The run command with a scripted dialog, an in-memory store and a fake host.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "MemoryStore.h"
#include "Parameters.h"
#include "RunCommand.h"
#include "TerrainBuild.h"

namespace fractal::plugin {
namespace {

using settings::ModalResult_Cancel;
using settings::ModalResult_None;
using settings::ModalResult_Ok;
using settings::TFractalForm;
using settings::testing::MemoryStore;
using Calls = std::vector<std::string>;

// A host with a real grid that logs its calls; onCall runs before each.
class FakeHost final : public Host {
 public:
  // Names of the host calls in the order they were made. The tests compare this against exact
  // expected sequences.
  Calls calls;
  // The row count from the last NewGrid. GetGridSize reports it as both row length and row count,
  // so the grid is always square.
  std::int32_t gridSize = 0;
  float spacing = 0;
  std::vector<float> heights;
  std::function<void(const std::string&)> onCall;

  void GetGridSize(GridDims* dims) override {
    Record("GetGridSize");
    dims->RowLength = gridSize;
    dims->RowCount = gridSize;
  }
  void NewGrid(std::int32_t rows, std::int32_t, float spacingX, float) override {
    Record("NewGrid");
    gridSize = rows;
    spacing = spacingX;
    // The product is computed in size_t so that rows*rows is formed without int overflow.
    heights.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(rows), 0.0f);
  }
  void GetHeights(std::int32_t count, float* buffer) override {
    Record("GetHeights");
    // Copies the first count heights. The caller must not ask for more than rows*rows values.
    std::copy(heights.begin(), heights.begin() + count, buffer);
  }
  void SetHeights(std::int32_t count, float* buffer) override {
    Record("SetHeights");
    // Replaces the whole grid with the count values passed, whatever size it had before.
    heights.assign(buffer, buffer + count);
  }
  void NotifyDone() override { Record("NotifyDone"); }

 private:
  // The call is logged before onCall runs. When onCall throws, the failing call is still in calls,
  // which is why the expected sequences in FailuresOutsideTheEntriesNeverEscape end with it.
  void Record(const std::string& call) {
    calls.push_back(call);
    if (onCall) onCall(call);
  }
};

// What the dialog showed when it opened.
struct Shown {
  // Holds the texts and spin values read when the dialog opened, before the user script changes
  // anything.
  std::string gridSize, spacing, seed, maxHeight;
  int roughness = 0, glaciation = 0;
};

// Plays the user: user edits the open dialog and returns the button's result.
class ScriptedDialog final : public settings::FormPresenter, public settings::MessageSink {
 public:
  // By default the user presses OK without editing anything.
  std::function<int(TFractalForm&)> user = [](TFractalForm&) { return ModalResult_Ok; };
  Calls messages;
  Shown shown;
  // Set by ShowModal and cleared by the OnDestroy hook. This lets a host callback reach the live
  // dialog in the middle of a build.
  TFractalForm* open = nullptr;  // the dialog of the current run, until freed
  int formsShown = 0;
  int formsFreed = 0;

  // Counts the showing and hooks OnDestroy to count the freeing. It captures the shown values,
  // then returns whatever the user script returns as the modal result. dynamic_cast throws
  // std::bad_cast for any other form type.
  int ShowModal(settings::TForm& form) override {
    auto& dialog = dynamic_cast<TFractalForm&>(form);
    ++formsShown;
    open = &dialog;
    // Tests compare formsFreed with formsShown to prove every dialog is destroyed, including runs
    // that fail part-way.
    dialog.OnDestroy = [this] {
      ++formsFreed;
      open = nullptr;
    };
    shown = {dialog.GridSizeCombo->Text(),        dialog.SpacingEdit->Text(),
             dialog.RandomSeedEdit->Text(),       dialog.MaxHeightEdit->Text(),
             dialog.RoughnessSpinEdit->Value(),   dialog.ValleySpinEdit->Value()};
    return user(dialog);
  }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
};

// Returns result after typing into the three edits (null keeps a text) and,
// when pick >= 0, picking that item of the grid-size list.
std::function<int(TFractalForm&)> Type(const char* spacing, const char* seed,
                                       const char* maxHeight, int pick = -1,
                                       int result = ModalResult_Ok) {
  // Captures by value. The char pointers are string literals, so they outlive the returned
  // function.
  return [=](TFractalForm& dialog) {
    if (spacing != nullptr) dialog.SpacingEdit->SetText(spacing);
    if (seed != nullptr) dialog.RandomSeedEdit->SetText(seed);
    if (maxHeight != nullptr) dialog.MaxHeightEdit->SetText(maxHeight);
    if (pick >= 0) dialog.GridSizeCombo->SetItemIndex(pick);
    return result;
  };
}

// An allocator that always fails. Installing it via SetHeightBufferHeap forces the path where the
// height buffer cannot be allocated.
void* NoMemory(std::size_t) { return nullptr; }

class RunCommandTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  // Restores the default heap so that a failing allocator set by one case cannot reach other
  // tests.
  void TearDown() override { SetHeightBufferHeap({nullptr, nullptr}); }

  // A fresh store holding the values of an earlier run (so that a run that
  // stores nothing shows), a fresh host and dialog.
  void Reset() {
    // Reassigns every member, so a table-driven test can call this once per case and start clean.
    store = MemoryStore();
    host = FakeHost();
    dialog = ScriptedDialog();
    storedAtNotify = false;
    // These stand for an earlier run's save. For example, index 0 is shown as grid size "65" and
    // 800.0 is shown as "800".
    store.values = {{"FractalPlugin/GridSizeIdx", 0}, {"FractalPlugin/GridSpacing", 2.5},
                    {"FractalPlugin/Seed", 1234},     {"FractalPlugin/Roughness", 40},
                    {"FractalPlugin/MaxHeight", 800.0}, {"FractalPlugin/Flattening", 30}};
    before = store.values;
    // Records at NotifyDone whether the save had already gone through. This is how the tests check
    // that the save comes before NotifyDone.
    host.onCall = [this](const std::string& call) {
      if (call == "NotifyDone") storedAtNotify = Stored();
    };
  }

  // The same object serves as both form presenter and message sink.
  std::int32_t Run() { return RunCommand(host, store, dialog, dialog); }
  // True when a save went through (whether or not the values differ).
  bool Stored() const {
    // A save counts only when "commit" was logged and commits are not set to fail.
    return !store.failCommit &&
           std::find(store.log.begin(), store.log.end(), "commit") != store.log.end();
  }
  // True when nothing was even attempted to be written and the values are as before.
  bool StoreUnchanged() const {
    for (const std::string& entry : store.log) {
      // rfind with position 0 is a prefix test: any log entry beginning with "write" counts as an
      // attempted write.
      if (entry.rfind("write", 0) == 0) return false;
    }
    return store.values == before;
  }

  MemoryStore store;
  std::map<std::string, settings::testing::StoredValue> before;
  FakeHost host;
  ScriptedDialog dialog;
  bool storedAtNotify = false;
};

// Cancel, whether from the button or the title bar, and a dialog that was never shown all return 0
// and touch nothing. A failed conversion shows the one message. When the height buffer cannot be
// allocated, the run still returns 1 and saves, but it skips GetHeights and SetHeights.
TEST_F(RunCommandTest, FourWaysToEnd) {
  struct Case {
    const char* name;
    std::function<int(TFractalForm&)> user;
    bool noMemory;
    std::int32_t result;
    Calls hostCalls;
    bool stored;
    bool message;
  };
  // The full host sequence of a build that runs to the end.
  const Calls completed = {"NewGrid", "GetGridSize", "GetHeights", "SetHeights", "NotifyDone"};
  const Case cases[] = {
      {"cancelled", Type("7", nullptr, nullptr, -1, ModalResult_Cancel), false, 0, {}, false, false},
      {"closed from the title bar", Type("7", nullptr, nullptr, -1, ModalResult_Cancel), false, 0,
       {}, false, false},
      {"not shown", Type(nullptr, nullptr, nullptr, -1, ModalResult_None), false, 0, {}, false,
       false},
      {"an entry fails to convert", Type("abc", nullptr, nullptr), false, 0, {}, false, true},
      {"no memory for the heights", Type(nullptr, nullptr, nullptr), true, 1,
       {"NewGrid", "GetGridSize", "NotifyDone"}, true, false},
      {"completed", Type(nullptr, nullptr, nullptr), false, 1, completed, true, false},
  };
  for (const Case& c : cases) {
    Reset();
    dialog.user = c.user;
    SetHeightBufferHeap({c.noMemory ? &NoMemory : nullptr, nullptr});

    EXPECT_EQ(Run(), c.result) << c.name;
    EXPECT_EQ(host.calls, c.hostCalls) << c.name;
    EXPECT_EQ(Stored(), c.stored) << c.name;
    // A run that does not save must not even attempt a write, so these two checks must be exact
    // opposites.
    EXPECT_EQ(StoreUnchanged(), !c.stored) << c.name;
    if (c.stored) {
      EXPECT_TRUE(storedAtNotify) << c.name << ": NotifyDone comes after the save";
    }
    EXPECT_EQ(dialog.messages,
              c.message ? Calls{"Please enter valid numeric data for grid spacing and maxiumim height"}
                        : Calls{})
        << c.name;
    EXPECT_EQ(dialog.formsFreed, 1) << c.name;
  }
}

// Shows how stored values appear: index 0 as "65", doubles with no trailing zeros, and the spin
// edits as the integers 40 and 30.
TEST_F(RunCommandTest, OpensWithTheStoredValues) {
  dialog.user = Type(nullptr, nullptr, nullptr, -1, ModalResult_Cancel);
  Run();
  EXPECT_EQ(dialog.shown.gridSize, "65");
  EXPECT_EQ(dialog.shown.spacing, "2.5");
  EXPECT_EQ(dialog.shown.seed, "1234");
  EXPECT_EQ(dialog.shown.roughness, 40);
  EXPECT_EQ(dialog.shown.maxHeight, "800");
  EXPECT_EQ(dialog.shown.glaciation, 30);
}

// The seed text is converted through a double and truncated toward zero: 12.7 gives 12, -3.9 gives
// -3, 1E3 gives 1000. For 3000000000 the low 32 bits are kept: 3000000000 - 4294967296 =
// -1294967296. Stored indices 0, 2 and 3 build 65, 257 and 513. Empty, non-numeric, infinite, NaN
// or out-of-range text rejects every entry together, even when an earlier entry was valid.
TEST_F(RunCommandTest, EntriesConvertOrFailAsAWhole) {
  struct Case {
    const char* name;
    std::int32_t storedIdx;
    std::function<int(TFractalForm&)> user;
    bool builds;
    // What a run that builds passes to the host and stores.
    std::int32_t gridSize = 0, seed = 0, maxHeight = 0, savedIdx = 0;
    float spacing = 0;
  };
  const Case cases[] = {
      {"seed 12.7", 2, Type(nullptr, "12.7", nullptr), true, 257, 12, 800, 2, 2.5f},
      {"seed -3.9", 2, Type(nullptr, "-3.9", nullptr), true, 257, -3, 800, 2, 2.5f},
      {"seed 1E3", 2, Type(nullptr, "1E3", nullptr), true, 257, 1000, 800, 2, 2.5f},
      {"seed beyond 32 bits keeps the low bits", 2, Type(nullptr, "3000000000", nullptr), true,
       257, -1294967296, 800, 2, 2.5f},
      {"maximum height 999.9", 2, Type(nullptr, nullptr, "999.9"), true, 257, 1234, 999, 2, 2.5f},
      {"spacing 30.1 as a float", 2, Type("30.1", nullptr, nullptr), true, 257, 1234, 800, 2,
       30.1f},
      {"stored index outside the list, a size picked", 7, Type(nullptr, nullptr, nullptr, 3), true,
       513, 1234, 800, 3, 2.5f},
      {"stored index -1, a size picked", -1, Type(nullptr, nullptr, nullptr, 0), true, 65, 1234,
       800, 0, 2.5f},
      {"stored index outside the list, none picked", 7, Type(nullptr, nullptr, nullptr), false},
      {"spacing abc", 2, Type("abc", nullptr, nullptr), false},
      {"empty spacing", 2, Type("", nullptr, nullptr), false},
      {"empty seed", 2, Type(nullptr, "", nullptr), false},
      {"empty maximum height", 2, Type(nullptr, nullptr, ""), false},
      {"valid spacing, then a failing maximum height", 2, Type("7", nullptr, "x"), false},
      {"maximum height beyond 32 bits", 2, Type(nullptr, nullptr, "3e9"), false},
      {"spacing beyond the float range", 2, Type("1e39", nullptr, nullptr), false},
      {"infinite seed", 2, Type(nullptr, "inf", nullptr), false},
      {"NaN maximum height", 2, Type(nullptr, nullptr, "nan"), false},
  };
  for (const Case& c : cases) {
    Reset();
    // Overrides the stored list index for this case, then takes the snapshot again so
    // StoreUnchanged compares against it.
    store.values["FractalPlugin/GridSizeIdx"] = c.storedIdx;
    before = store.values;
    dialog.user = c.user;

    EXPECT_EQ(Run(), c.builds ? 1 : 0) << c.name;
    if (!c.builds) {
      // A rejected entry stops the run before any host call.
      EXPECT_TRUE(host.calls.empty()) << c.name;
      EXPECT_TRUE(StoreUnchanged()) << c.name;
      EXPECT_EQ(dialog.messages.size(), 1u) << c.name;
      continue;
    }
    EXPECT_EQ(host.gridSize, c.gridSize) << c.name;
    EXPECT_EQ(host.spacing, c.spacing) << c.name;
    EXPECT_EQ(store.Integer("FractalPlugin/GridSizeIdx"), c.savedIdx) << c.name;
    // The spacing is saved as the float widened to double, so 30.1f is saved as the float's value,
    // not the double 30.1.
    EXPECT_EQ(store.Double("FractalPlugin/GridSpacing"), static_cast<double>(c.spacing)) << c.name;
    EXPECT_EQ(store.Integer("FractalPlugin/Seed"), c.seed) << c.name;
    // The height is saved as the double of the truncated integer, for example 999.0 for "999.9".
    EXPECT_EQ(store.Double("FractalPlugin/MaxHeight"), c.maxHeight) << c.name;
    EXPECT_EQ(store.Integer("FractalPlugin/Roughness"), 40) << c.name;
    EXPECT_EQ(store.Integer("FractalPlugin/Flattening"), 30) << c.name;
    EXPECT_TRUE(dialog.messages.empty()) << c.name;
  }
}

// The grid is built from index 0 (65), but the combo is moved to index 4 during GetHeights, and 4
// is what gets saved. The index is therefore read after the build, not before it.
TEST_F(RunCommandTest, SavesTheListSelectionAsItIsAfterTheBuild) {
  host.onCall = [this](const std::string& call) {
    if (call == "GetHeights") dialog.open->GridSizeCombo->SetItemIndex(4);
  };
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(host.gridSize, 65);
  EXPECT_EQ(store.Integer("FractalPlugin/GridSizeIdx"), 4);
}

// On a new thread with an empty store, the first default seed shown is 346 and the second is 130.
// The random source is per thread, and a cancelled run still consumes its draw.
TEST(RunCommandRandomSource, FreshThreadProposes346ThenTheNextDraw) {
  std::thread([] {
    MemoryStore store;
    FakeHost host;
    ScriptedDialog dialog;
    dialog.user = Type(nullptr, nullptr, nullptr, -1, ModalResult_Cancel);
    EXPECT_EQ(RunCommand(host, store, dialog, dialog), 0);
    EXPECT_EQ(dialog.shown.seed, "346");
    EXPECT_EQ(RunCommand(host, store, dialog, dialog), 0);
    EXPECT_EQ(dialog.shown.seed, "130") << "a cancelled run still drew its default";
  }).join();
}

// Typing 0.1 saves the double of 0.1f. The next run shows that double to 15 significant digits. A
// stored 123.9 shows as "123" and is saved back as 123.0.
TEST(RunCommandStoredValues, ShowOnTheNextRunAsTheyWereStored) {
  MemoryStore store;
  FakeHost host;
  ScriptedDialog dialog;
  dialog.user = Type("0.1", nullptr, nullptr, 0);
  ASSERT_EQ(RunCommand(host, store, dialog, dialog), 1);
  EXPECT_EQ(store.Double("FractalPlugin/GridSpacing"), 0.100000001490116119384765625);

  store.values["FractalPlugin/MaxHeight"] = 123.9;  // written by some other means
  dialog.user = Type(nullptr, nullptr, nullptr);
  ASSERT_EQ(RunCommand(host, store, dialog, dialog), 1);
  EXPECT_EQ(dialog.shown.spacing, "0.100000001490116");
  EXPECT_EQ(dialog.shown.maxHeight, "123");
  EXPECT_EQ(store.Double("FractalPlugin/MaxHeight"), 123.0);
}

// No failure escapes as an exception, and none shows a message. A failed open or an unshowable
// dialog returns 0. A failed commit still builds but does not save. If the host throws in
// GetHeights, SetHeights is skipped but NotifyDone still comes. A throw in NotifyDone happens
// after the save.
TEST_F(RunCommandTest, FailuresOutsideTheEntriesNeverEscape) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::int32_t result;
    Calls hostCalls;
    bool stored;
  };
  // Returns an arrange step that makes the host throw std::runtime_error on the named call.
  const auto hostThrowsOn = [this](const char* failing) {
    return [this, failing] {
      host.onCall = [failing](const std::string& call) {
        if (call == failing) throw std::runtime_error(call);
      };
    };
  };
  const Case cases[] = {
      {"store cannot be opened", [this] { store.throwOnOpen = true; }, 0, {}, false},
      {"store cannot be written", [this] { store.failCommit = true; }, 1,
       {"NewGrid", "GetGridSize", "GetHeights", "SetHeights", "NotifyDone"}, false},
      {"dialog cannot be shown",
       [this] { dialog.user = [](TFractalForm&) -> int { throw std::bad_alloc(); }; }, 0, {},
       false},
      {"host fails to create the grid", hostThrowsOn("NewGrid"), 0, {"NewGrid"}, false},
      {"host fails during the build", hostThrowsOn("GetHeights"), 1,
       {"NewGrid", "GetGridSize", "GetHeights", "NotifyDone"}, false},
      {"host fails in NotifyDone", hostThrowsOn("NotifyDone"), 1,
       {"NewGrid", "GetGridSize", "GetHeights", "SetHeights", "NotifyDone"}, true},
  };
  for (const Case& c : cases) {
    Reset();
    c.arrange();

    std::int32_t result = -1;
    // result starts at -1, so an exception that escaped would also show as a wrong result.
    EXPECT_NO_THROW(result = Run()) << c.name;
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(host.calls, c.hostCalls) << c.name;
    EXPECT_EQ(Stored(), c.stored) << c.name;
    if (!c.stored) {
      EXPECT_EQ(store.values, before) << c.name;
    }
    // Equal counts mean every dialog that was shown was freed. Both are zero when the run fails
    // before the dialog opens.
    EXPECT_EQ(dialog.formsFreed, dialog.formsShown) << c.name;
    EXPECT_TRUE(dialog.messages.empty()) << c.name;
  }
}

}  // namespace
}  // namespace fractal::plugin
