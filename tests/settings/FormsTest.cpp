// The form layer, the parameters dialog's form and the terminal presenter.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Forms.h"
#include "Parameters.h"
#include "TerminalForms.h"

namespace fractal::settings {
namespace {

// This presenter never displays anything and always returns ModalResult_None, so forms can be
// created and inspected without a screen or terminal.
class NoPresenter final : public FormPresenter {
 public:
  int ShowModal(TForm&) override { return ModalResult_None; }
};

// TabSequence gives control indices in tab order; these are mapped to the controls' names.
std::vector<std::string> TabNames(const FormDescription& description) {
  std::vector<std::string> names;
  for (std::size_t i : TabSequence(description)) names.push_back(description.Controls[i].Name);
  return names;
}

// The controls are compared pairwise, so each named member must point at the control with that
// exact name. The count check rules out any control beyond these sixteen.
TEST(FractalForm, BindsItsSixteenFieldsToTheDescribedControls) {
  NoPresenter presenter;
  const auto form = CreateForm<TFractalForm>(presenter);
  const TControl* fields[] = {form->GridSizeCombo, form->Label1,       form->RandomSeedEdit,
                              form->Label2,        form->RoughnessSpinEdit, form->Label3,
                              form->Label4,        form->OKButton,     form->CancelButton,
                              form->Bevel1,        form->Label5,       form->Label6,
                              form->ValleySpinEdit, form->Label7,      form->SpacingEdit,
                              form->MaxHeightEdit};
  const char* names[] = {"GridSizeCombo", "Label1",  "RandomSeedEdit", "Label2",
                         "RoughnessSpinEdit", "Label3", "Label4", "OKButton",
                         "CancelButton", "Bevel1", "Label5", "Label6",
                         "ValleySpinEdit", "Label7", "SpacingEdit", "MaxHeightEdit"};
  for (std::size_t i = 0; i < std::size(fields); ++i) EXPECT_EQ(fields[i]->Name(), names[i]);
  EXPECT_EQ(form->Controls().size(), 16u);
  EXPECT_EQ(form->Description().Caption, "Fractal Terrain Generator");
}

// The labels and the bevel have no tab stop, and after OK and Cancel the focus goes back up to the
// glaciation, spacing and height fields.
TEST(FractalForm, TabOrderDoesNotFollowTheRows) {
  EXPECT_EQ(TabNames(FractalFormDescription()),
            (std::vector<std::string>{"GridSizeCombo", "RandomSeedEdit", "RoughnessSpinEdit",
                                      "OKButton", "CancelButton", "ValleySpinEdit",
                                      "SpacingEdit", "MaxHeightEdit"}));
}

TEST(FractalForm, ButtonsEndTheDialogWithTheirResults) {
  NoPresenter presenter;
  const auto form = CreateForm<TFractalForm>(presenter);
  EXPECT_EQ(form->OKButton->ModalResult(), ModalResult_Ok);
  EXPECT_TRUE(form->OKButton->Description().Default);
  EXPECT_EQ(form->CancelButton->ModalResult(), ModalResult_Cancel);
  EXPECT_FALSE(form->CancelButton->Description().Cancel) << "Escape must not press Cancel";
}

// The list holds five items, so 5 is the first index past its end. INT_MIN is included as an
// extreme. Each out-of-range index clears both the selection and the text.
TEST(ComboBox, AnIndexOutsideTheListSelectsNothing) {
  NoPresenter presenter;
  const auto form = CreateForm<TFractalForm>(presenter);
  TComboBox& combo = *form->GridSizeCombo;
  combo.SetItemIndex(2);
  EXPECT_EQ(combo.Text(), "257");
  for (int index : {5, 7, -1, -2147483647 - 1}) {
    combo.SetItemIndex(index);
    EXPECT_EQ(combo.ItemIndex(), -1) << index;
    EXPECT_EQ(combo.Text(), "") << index;
  }
}

TEST(SpinEdit, ValueStaysWithinItsBounds) {
  NoPresenter presenter;
  const auto form = CreateForm<TFractalForm>(presenter);
  TCSpinEdit& valley = *form->ValleySpinEdit;  // 1..100
  struct Case {
    const char* text;
    int value;
  };
  // Spaces and a leading '+' are accepted, and numbers outside the range are clamped, even one too
  // large for an int. Text that does not parse as a whole integer, such as "2.5", "abc" or empty
  // text, gives the minimum, 1.
  const Case cases[] = {{"20", 20},  {" 7 ", 7}, {"+5", 5},  {"150", 100}, {"0", 1},
                        {"-3", 1},   {"", 1},    {"abc", 1}, {"2.5", 1},   {"99999999999999999999", 100}};
  for (const Case& c : cases) {
    valley.SetText(c.text);
    EXPECT_EQ(valley.Value(), c.value) << '"' << c.text << '"';
  }
  // SetValue clamps as well, and Text follows the clamped value.
  valley.SetValue(250);
  EXPECT_EQ(valley.Text(), "100");
  valley.SetValue(-4);
  EXPECT_EQ(valley.Value(), 1);
}

// OnDestroy is set after creation and must run exactly once when the unique_ptr frees the form at
// the end of the block.
TEST(Form, OnDestroyRunsWhenTheFormIsFreed) {
  NoPresenter presenter;
  int destroyed = 0;
  {
    const auto form = CreateForm<TFractalForm>(presenter);
    form->OnDestroy = [&] { ++destroyed; };
  }
  EXPECT_EQ(destroyed, 1);
}

// ---- Terminal presenter ---------------------------------------------------------

struct TerminalRun {
  int result;
  std::string output;
};

// Feeds input to the terminal presenter from a string and collects everything it prints, together
// with its modal result.
TerminalRun ShowOnTerminal(TFractalForm& form, const std::string& input) {
  std::istringstream in(input);
  std::ostringstream out;
  TerminalPresenter terminal(in, out);
  const int result = terminal.ShowModal(form);
  return {result, out.str()};
}

class TerminalFormTest : public ::testing::Test {
 protected:
  // The form is created with the silent presenter; the terminal presenter is only used inside
  // ShowOnTerminal.
  void SetUp() override {
    form_ = CreateForm<TFractalForm>(none_);
    form_->GridSizeCombo->SetItemIndex(2);
    form_->SpacingEdit->SetText("30");
    form_->RandomSeedEdit->SetText("346");
    form_->RoughnessSpinEdit->SetValue(10);
    form_->MaxHeightEdit->SetText("1000");
    form_->ValleySpinEdit->SetValue(20);
  }
  // Members are destroyed in reverse order, so form_ is freed while none_, which it was created
  // with, still exists.
  NoPresenter none_;
  std::unique_ptr<TFractalForm> form_;
};

// The seven empty lines answer the six fields and the button prompt. Enter keeps each current text
// and takes the default button, OK. Prompts end without a newline, since the answer follows on the
// same line.
TEST_F(TerminalFormTest, ShowsEachRowWithItsLabelAndCurrentText) {
  const TerminalRun run = ShowOnTerminal(*form_, "\n\n\n\n\n\n\n");
  EXPECT_EQ(run.result, ModalResult_Ok);
  EXPECT_EQ(run.output,
            "Fractal Terrain Generator\n"
            "Creates fractalized terrain on a new landscape grid\n"
            "Grid Size [257] (65, 129, 257, 513, 1025): "
            "Grid point spacing [30]: "
            "Random number seed [346]: "
            "Roughness [10] (0..100): "
            "Maximum height [1000]: "
            "Glaciation [20] (1..100): "
            "OK or Cancel [OK]: ");
  EXPECT_EQ(form_->SpacingEdit->Text(), "30");
  EXPECT_EQ(form_->GridSizeCombo->ItemIndex(), 2);
}

TEST_F(TerminalFormTest, TypedLinesReplaceTheTexts) {
  // The "\r" before "\n" is dropped. The edit fields keep any text ("12.7", "abc"), while the spin
  // edit clamps 150 to 100. An empty answer keeps 20, and "cancel" in lower case still picks
  // Cancel.
  const TerminalRun run = ShowOnTerminal(*form_, "513\r\n0.5\n12.7\n150\nabc\n\ncancel\n");
  EXPECT_EQ(run.result, ModalResult_Cancel);
  EXPECT_EQ(form_->GridSizeCombo->ItemIndex(), 3);
  EXPECT_EQ(form_->SpacingEdit->Text(), "0.5");
  EXPECT_EQ(form_->RandomSeedEdit->Text(), "12.7");
  EXPECT_EQ(form_->RoughnessSpinEdit->Value(), 100);
  EXPECT_EQ(form_->MaxHeightEdit->Text(), "abc");
  EXPECT_EQ(form_->ValleySpinEdit->Value(), 20);
}

TEST_F(TerminalFormTest, TheListTakesOnlyItsItemsAndTheButtonsOnlyTheirCaptions) {
  // "100" is not in the list, so the presenter explains and asks again, and then " 1025 " is
  // accepted once trimmed. "maybe" is not a caption, while "Ok" matches OK in any case.
  const TerminalRun run = ShowOnTerminal(*form_, "100\n 1025 \n\n\n\n\n\nmaybe\nOk\n");
  EXPECT_EQ(run.result, ModalResult_Ok);
  EXPECT_EQ(form_->GridSizeCombo->Text(), "1025");
  EXPECT_NE(run.output.find("Pick one of 65, 129, 257, 513, 1025.\n"), std::string::npos);
  EXPECT_NE(run.output.find("Answer OK, Cancel.\n"), std::string::npos);
}

TEST_F(TerminalFormTest, TheEndOfTheInputCancels) {
  // The input runs out at each stage: before the first answer, partway through the fields, at the
  // button, and after a rejected answer. Each time the result is Cancel.
  for (const char* input : {"", "513\n", "\n\n\n\n\n\n", "\n\n\n\n\n\nmaybe\n"}) {
    EXPECT_EQ(ShowOnTerminal(*form_, input).result, ModalResult_Cancel) << '"' << input << '"';
  }
}

TEST_F(TerminalFormTest, AnEmptyListShowsEmptyAndStaysEmptyOnEnter) {
  // Index 7 is out of range, so nothing is selected. Pressing Enter then keeps -1 rather than
  // choosing an item.
  form_->GridSizeCombo->SetItemIndex(7);
  const TerminalRun run = ShowOnTerminal(*form_, "\n\n\n\n\n\n\n");
  EXPECT_EQ(run.result, ModalResult_Ok);
  EXPECT_NE(run.output.find("Grid Size [] ("), std::string::npos);
  EXPECT_EQ(form_->GridSizeCombo->ItemIndex(), -1);
}

// The input stream is never read; a message only prints its text followed by a newline.
TEST(TerminalMessage, IsALineOfItsOwn) {
  std::istringstream in;
  std::ostringstream out;
  TerminalPresenter(in, out).ShowMessage("hello");
  EXPECT_EQ(out.str(), "hello\n");
}

}  // namespace
}  // namespace fractal::settings
