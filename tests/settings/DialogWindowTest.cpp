// The plug-in DLL run the way a host runs it, with its real dialog: the
// command runs on a thread of its own (a fresh random source each time) while
// a user thread finds the dialog by its caption and works it through window
// messages, as keyboard and mouse would. Then the registry and the grid are
// checked. Last, the same through the reference host program, a process of
// its own, whose saved grid must hold the golden bits.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <commctrl.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FieldHash.h"
#include "GoldenFields.h"
#include "Parameters.h"
#include "PluginLibrary.h"
#include "ReferenceHost.h"
#include "RunCommand.h"
#include "Win32Forms.h"

#if !defined(FRACTAL_PLUGIN_PATH) || !defined(FRACTAL_HOST_PROGRAM)
#error "FRACTAL_PLUGIN_PATH and FRACTAL_HOST_PROGRAM must name the built plug-in and host"
#endif

namespace fractal {
namespace {

constexpr wchar_t kCaption[] = L"Fractal Terrain Generator";
constexpr wchar_t kStoreKey[] = L"software\\Tarnwick\\Vellacrest";
constexpr wchar_t kSectionKey[] = L"software\\Tarnwick\\Vellacrest\\FractalPlugin";

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }
std::string Narrow(const std::wstring& text) {
  std::string narrow;
  for (const wchar_t c : text) narrow += static_cast<char>(c);
  return narrow;
}

// Unix paths, reached through Wine's drive Z: whatever the current drive.
std::string WindowsPath(const std::string& path) {
  return (!path.empty() && path[0] == '/' ? "Z:" : "") + path;
}
const std::wstring kMessageCaption = Wide(settings::kMessageBoxCaption);

template <class Condition>
bool WaitFor(Condition condition, int milliseconds = 15000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Sleep(10);
  }
  return true;
}

HWND VisibleWindow(const wchar_t* className, const wchar_t* caption) {
  HWND window = FindWindowW(className, caption);
  return window != nullptr && IsWindowVisible(window) ? window : nullptr;
}

std::wstring TextOf(HWND window) {
  wchar_t text[512] = {};
  SendMessageW(window, WM_GETTEXT, std::size(text), reinterpret_cast<LPARAM>(text));
  return text;
}

// Adds a child window's text to the wstring at found when it is a label. An
// enumeration callback, so stdcall on 32-bit Windows, which a lambda is not.
BOOL CALLBACK AppendStaticText(HWND child, LPARAM found) {
  wchar_t className[32] = {};
  GetClassNameW(child, className, std::size(className));
  const std::wstring childText = TextOf(child);
  if (lstrcmpiW(className, L"Static") == 0 && !childText.empty()) {
    *reinterpret_cast<std::wstring*>(found) += childText;
  }
  return TRUE;
}

// Works the dialog from another thread than the one that runs it.
class DialogUser {
 public:
  // Waits for the dialog; false when it does not appear.
  bool Find() {
    return WaitFor([this] { return (dialog_ = VisibleWindow(nullptr, kCaption)) != nullptr; });
  }
  HWND Dialog() const { return dialog_; }

  HWND Control(const char* name) const {
    return GetDlgItem(dialog_, settings::Win32ControlId(settings::FractalFormDescription(), name));
  }
  std::wstring Text(const char* name) const { return TextOf(Control(name)); }
  void Type(const char* name, const wchar_t* text) const {
    SendMessageW(Control(name), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
  }
  int Selected() const {
    return static_cast<int>(SendMessageW(Control("GridSizeCombo"), CB_GETCURSEL, 0, 0));
  }
  // What the dialog shows with nothing stored (and a fresh thread's first draw).
  void ExpectTheDefaults() const {
    EXPECT_EQ(Selected(), 2);
    EXPECT_EQ(Text("SpacingEdit"), L"30");
    EXPECT_EQ(Text("RandomSeedEdit"), L"346");
    EXPECT_EQ(Text("RoughnessSpinEdit"), L"10");
    EXPECT_EQ(Text("MaxHeightEdit"), L"1000");
    EXPECT_EQ(Text("ValleySpinEdit"), L"20");
  }
  void Pick(int index) const { SendMessageW(Control("GridSizeCombo"), CB_SETCURSEL, index, 0); }
  void Click(const char* name) const { PostMessageW(Control(name), BM_CLICK, 0, 0); }
  void CloseFromTitleBar() const { PostMessageW(dialog_, WM_SYSCOMMAND, SC_CLOSE, 0); }

  // The control that has the keyboard focus in the dialog's thread.
  HWND Focus() const {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(GetWindowThreadProcessId(dialog_, nullptr), &info);
    return info.hwndFocus;
  }
  // A key press arriving at the focused control.
  void Press(WORD key) const {
    HWND target = Focus() != nullptr ? Focus() : dialog_;
    PostMessageW(target, WM_KEYDOWN, key, 1);
    PostMessageW(target, WM_KEYUP, key, 0xC0000001);
  }
  // Tab, then the name of the control that the focus moved to.
  std::string Tab() const {
    HWND before = Focus();
    Press(VK_TAB);
    if (!WaitFor([&] { return Focus() != before; }, 5000)) return "(focus stayed)";
    for (const settings::ControlDescription& control : settings::FractalFormDescription().Controls) {
      if (Control(control.Name.c_str()) == Focus()) return control.Name;
    }
    return "(unknown window)";
  }

  // The text of the message box that the run shows, after pressing its OK.
  std::wstring AnswerMessageBox() const {
    HWND box = nullptr;
    if (!WaitFor([&] { return (box = VisibleWindow(L"#32770", kMessageCaption.c_str())) != nullptr; })) {
      return L"(no message box)";
    }
    std::wstring text;
    EnumChildWindows(box, &AppendStaticText, reinterpret_cast<LPARAM>(&text));
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    return text;
  }

  // Ends whatever is still open, so that a failed script cannot hang the run.
  void Abandon() const {
    for (int attempt = 0; attempt < 20; ++attempt) {
      if (HWND box = VisibleWindow(L"#32770", kMessageCaption.c_str())) {
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      }
      if (HWND dialog = VisibleWindow(nullptr, kCaption)) PostMessageW(dialog, WM_CLOSE, 0, 0);
      Sleep(50);
    }
  }

 private:
  HWND dialog_ = nullptr;
};

// The registry value under the section, when it has that type.
std::optional<std::string> StoredBytes(const wchar_t* name, DWORD type) {
  BYTE data[64];
  DWORD storedType = REG_NONE;
  DWORD size = sizeof data;
  if (RegGetValueW(HKEY_CURRENT_USER, kSectionKey, name, RRF_RT_ANY, &storedType, data, &size) !=
          ERROR_SUCCESS ||
      storedType != type) {
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(data), size);
}
std::optional<std::int32_t> StoredDword(const wchar_t* name) {
  const auto bytes = StoredBytes(name, REG_DWORD);
  if (!bytes || bytes->size() != 4) return std::nullopt;
  std::int32_t value;
  std::memcpy(&value, bytes->data(), 4);
  return value;
}
std::optional<double> StoredDouble(const wchar_t* name) {
  const auto bytes = StoredBytes(name, REG_BINARY);
  if (!bytes || bytes->size() != 8) return std::nullopt;
  double value;
  std::memcpy(&value, bytes->data(), 8);
  return value;
}
void StoreRaw(const wchar_t* name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_CURRENT_USER, kSectionKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                  nullptr);
  RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(key);
}

class DialogWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    library_ = host::PluginLibrary::Open(FRACTAL_PLUGIN_PATH, error);
    ASSERT_NE(library_, nullptr) << error;
    std::vector<std::string> missing;
    exports_ = host::FindExports(*library_, missing);
    ASSERT_TRUE(missing.empty());
    RegDeleteTreeW(HKEY_CURRENT_USER, kStoreKey);
    exports_.Init(host_.Table());
  }
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, kStoreKey); }

  // Runs the command on a fresh thread while user works the dialog.
  std::int32_t RunWith(const std::function<void(DialogUser&)>& user) {
    std::int32_t result = -1;
    std::thread command([&] { result = exports_.Run(); });
    DialogUser person;
    if (person.Find()) {
      user(person);
    } else {
      ADD_FAILURE() << "the dialog did not appear";
    }
    if (HasFailure()) person.Abandon();
    command.join();
    return result;
  }

  std::vector<std::string> HostCalls() const {
    std::vector<std::string> calls;
    for (const host::ServiceCall& call : host_.Calls()) calls.push_back(call.Service);
    return calls;
  }

  std::unique_ptr<host::PluginLibrary> library_;
  host::PluginExports exports_;
  host::ReferenceHost host_;
};

TEST_F(DialogWindowTest, OkBuildsTheGridAndStoresTheEntries) {
  const std::int32_t result = RunWith([](DialogUser& user) {
    user.ExpectTheDefaults();
    user.Type("SpacingEdit", L"0.1");
    user.Type("RandomSeedEdit", L"12.7");
    user.Type("MaxHeightEdit", L"999.9");
    user.Type("RoughnessSpinEdit", L"55");
    user.Pick(3);
    EXPECT_EQ(TextOf(user.Control("GridSizeCombo")), L"513");
    user.Press(VK_RETURN);  // the default button
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(HostCalls(),
            (std::vector<std::string>{"NewGrid", "GetGridSize", "GetHeights", "SetHeights",
                                      "NotifyDone"}));
  EXPECT_EQ(StoredDword(L"GridSizeIdx"), 3);
  EXPECT_EQ(StoredDouble(L"GridSpacing"), 0.100000001490116119384765625);
  EXPECT_EQ(StoredDword(L"Seed"), 12);
  EXPECT_EQ(StoredDword(L"Roughness"), 55);
  EXPECT_EQ(StoredDouble(L"MaxHeight"), 999.0);
  EXPECT_EQ(StoredDword(L"Flattening"), 20);

  ASSERT_TRUE(host_.HasGrid());
  const host::Grid& grid = host_.CurrentGrid();
  EXPECT_EQ(grid.RowLength, 513);
  EXPECT_EQ(grid.RowCount, 513);
  EXPECT_EQ(grid.SpacingX, 0.1f);
  ASSERT_EQ(grid.Heights.size(), 513u * 513u);
  // Between MaxHeight * e^-2 (glaciation 20) and MaxHeight, and not flat.
  float lowest = grid.Heights[0], highest = grid.Heights[0];
  for (float height : grid.Heights) {
    lowest = std::min(lowest, height);
    highest = std::max(highest, height);
  }
  EXPECT_GE(lowest, 999.0f * std::exp(-2.0f) - 0.01f);
  EXPECT_LE(highest, 999.0f);
  EXPECT_GT(highest - lowest, 100.0f);
}

TEST_F(DialogWindowTest, EscapeDoesNothingTabFollowsTheDesignedOrderCancelChangesNothing) {
  const std::int32_t seed = 4242;
  StoreRaw(L"Seed", REG_DWORD, &seed, sizeof seed);
  std::vector<std::string> visited;
  const std::int32_t result = RunWith([&](DialogUser& user) {
    EXPECT_EQ(user.Text("RandomSeedEdit"), L"4242");
    EXPECT_EQ(user.Focus(), user.Control("GridSizeCombo"));
    for (int i = 0; i < 8; ++i) {
      visited.push_back(user.Tab());
      // In an edit, which leaves Escape to the dialog; the next Tab is
      // handled only after it.
      if (i == 0) user.Press(VK_ESCAPE);
    }
    EXPECT_TRUE(IsWindowVisible(user.Dialog())) << "Escape closed the dialog";
    user.Click("CancelButton");
  });
  EXPECT_EQ(visited, (std::vector<std::string>{"RandomSeedEdit", "RoughnessSpinEdit", "OKButton",
                                               "CancelButton", "ValleySpinEdit", "SpacingEdit",
                                               "MaxHeightEdit", "GridSizeCombo"}));
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(host_.Calls().empty());
  EXPECT_EQ(StoredDword(L"Seed"), 4242);
  EXPECT_EQ(StoredDword(L"GridSizeIdx"), std::nullopt);
}

TEST_F(DialogWindowTest, ClosingFromTheTitleBarCancels) {
  const std::int32_t result = RunWith([](DialogUser& user) {
    user.Type("SpacingEdit", L"7");
    user.CloseFromTitleBar();
  });
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(host_.Calls().empty());
  EXPECT_EQ(StoredDouble(L"GridSpacing"), std::nullopt);
}

TEST_F(DialogWindowTest, EntriesThatAreNotNumbersShowTheMessage) {
  std::wstring message;
  const std::int32_t result = RunWith([&](DialogUser& user) {
    user.Type("SpacingEdit", L"12");
    user.Type("MaxHeightEdit", L"abc");
    user.Click("OKButton");
    message = user.AnswerMessageBox();
  });
  EXPECT_EQ(message, Wide(plugin::kInvalidEntriesMessage));
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(host_.Calls().empty());
  EXPECT_EQ(StoredDouble(L"GridSpacing"), std::nullopt) << "nothing is stored, not even the spacing";
}

TEST_F(DialogWindowTest, StoredValuesShowAsLoaded) {
  const double height = 123.9;
  const wchar_t notAnInteger[] = L"4";
  const std::int32_t index = 7;
  StoreRaw(L"MaxHeight", REG_BINARY, &height, sizeof height);
  StoreRaw(L"Roughness", REG_SZ, notAnInteger, sizeof notAnInteger);
  StoreRaw(L"GridSizeIdx", REG_DWORD, &index, sizeof index);
  const std::int32_t result = RunWith([](DialogUser& user) {
    EXPECT_EQ(user.Text("MaxHeightEdit"), L"123");
    EXPECT_EQ(user.Text("RoughnessSpinEdit"), L"10");
    EXPECT_EQ(user.Selected(), -1) << "an index outside the list selects nothing";
    user.Click("OKButton");  // the empty list text does not convert
    EXPECT_EQ(user.AnswerMessageBox(), Wide(plugin::kInvalidEntriesMessage));
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(StoredDword(L"GridSizeIdx"), 7);
}

TEST_F(DialogWindowTest, LayoutFollowsTheFormDescription) {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  if (dpi != 96) GTEST_SKIP() << "positions are checked at 96 pixels per inch, the screen has " << dpi;

  const settings::FormDescription& form = settings::FractalFormDescription();
  RunWith([&](DialogUser& user) {
    RECT outer{};
    GetWindowRect(user.Dialog(), &outer);
    EXPECT_EQ(outer.left, 370);
    EXPECT_EQ(outer.top, 102);
    EXPECT_EQ(outer.right - outer.left, 281);
    EXPECT_EQ(outer.bottom - outer.top, 248);
    EXPECT_TRUE(GetWindowLongW(user.Dialog(), GWL_STYLE) & WS_THICKFRAME) << "sizeable";

    for (const settings::ControlDescription& control : form.Controls) {
      HWND window = user.Control(control.Name.c_str());
      ASSERT_NE(window, nullptr) << control.Name;
      RECT place{};
      GetWindowRect(window, &place);
      if (control.Kind == settings::ControlKind::SpinEdit) {
        // The up-down part takes its width from the edit's right end.
        RECT buttons{};
        const int id = settings::Win32ControlId(form, control.Name);
        GetWindowRect(GetDlgItem(user.Dialog(), settings::Win32UpDownId(id)), &buttons);
        place.right = buttons.right;
      }
      MapWindowPoints(nullptr, user.Dialog(), reinterpret_cast<POINT*>(&place), 2);
      EXPECT_EQ(place.left, control.Place.Left) << control.Name;
      EXPECT_EQ(place.top, control.Place.Top) << control.Name;
      if (control.Kind == settings::ControlKind::Label) {
        // Labels grow when this screen's font draws their text wider.
        EXPECT_GE(place.right - place.left, control.Place.Width) << control.Name;
      } else {
        EXPECT_EQ(place.right - place.left, control.Place.Width) << control.Name;
      }
      // A closed drop-down list is as high as its font makes it.
      if (control.Kind == settings::ControlKind::Label) {
        EXPECT_GE(place.bottom - place.top, control.Place.Height) << control.Name;
      } else if (control.Kind != settings::ControlKind::ComboBox) {
        EXPECT_EQ(place.bottom - place.top, control.Place.Height) << control.Name;
      }
    }

    const auto range = [&](const char* name) {
      const int id = settings::Win32ControlId(form, name);
      int low = -1, high = -1;
      SendMessageW(GetDlgItem(user.Dialog(), settings::Win32UpDownId(id)), UDM_GETRANGE32,
                   reinterpret_cast<WPARAM>(&low), reinterpret_cast<LPARAM>(&high));
      return std::make_pair(low, high);
    };
    EXPECT_EQ(range("RoughnessSpinEdit"), std::make_pair(0, 100));
    EXPECT_EQ(range("ValleySpinEdit"), std::make_pair(1, 100));

    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(user.Control("Label1"), WM_GETFONT, 0, 0)),
               sizeof font, &font);
    EXPECT_EQ(font.lfHeight, -11);
    EXPECT_STREQ(font.lfFaceName, L"MS Sans Serif");
    EXPECT_EQ(TextOf(user.Control("Label5")), L"Creates fractalized terrain on a new landscape grid");
    user.Click("CancelButton");
  });
}

// Not a check: holds the dialog open for scripts/dialog-screenshot.sh, which
// sets the two variables. The dialog's place goes to the ready file as
// "left top width height"; the dialog is cancelled once the done file exists.
TEST_F(DialogWindowTest, ShownForAPicture) {
  const char* ready = std::getenv("FRACTAL_DIALOG_PICTURE_READY");
  const char* done = std::getenv("FRACTAL_DIALOG_PICTURE_DONE");
  if (ready == nullptr || done == nullptr) GTEST_SKIP() << "only for scripts/dialog-screenshot.sh";
  RunWith([&](DialogUser& user) {
    Sleep(1000);  // let it paint
    RECT place{};
    GetWindowRect(user.Dialog(), &place);
    std::FILE* file = std::fopen(WindowsPath(ready).c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fprintf(file, "%ld %ld %ld %ld\n", place.left, place.top, place.right - place.left,
                 place.bottom - place.top);
    std::fclose(file);
    EXPECT_TRUE(WaitFor(
        [&] { return GetFileAttributesA(WindowsPath(done).c_str()) != INVALID_FILE_ATTRIBUTES; },
        60000));
    user.Click("CancelButton");
  });
}

// A scratch folder of the Windows side, removed with its files.
class ScratchFolder {
 public:
  ScratchFolder() {
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    path_ = std::string(temp) + "fractal-host-dialog-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(path_.c_str(), nullptr);
  }
  ~ScratchFolder() {
    for (const std::string& file : files_) DeleteFileA(file.c_str());
    RemoveDirectoryA(path_.c_str());
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  std::string File(const std::string& name) {
    files_.push_back(path_ + "\\" + name);
    return files_.back();
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

std::string ReadFileBytes(const std::string& path) {
  std::string bytes;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    char block[65536];
    std::size_t read;
    while ((read = std::fread(block, 1, sizeof block, file)) > 0) bytes.append(block, read);
    std::fclose(file);
  }
  return bytes;
}

template <class T>
std::string BytesOf(T value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// The reference host program loads the DLL and runs its command in its own
// process, with the x87 unit left at 24 bits (and, in the 32-bit build, bytes
// 4-7 of every service table entry set); this test is the person at the dialog. The host's grid must be the
// golden terrain of the same entries, which the native tool and every other
// build reproduce, and the registry must hold the six values, types and bytes.
TEST(HostProgramDialog, OkSavesTheGoldenTerrainAndStoresTheEntries) {
  const testing::GoldenCase* golden = nullptr;
  for (const testing::GoldenCase& c : testing::kGoldenCases) {
    if (c.n == 512 && c.seed == 7 && c.roughness == 10 && c.maxHeight == 1000 &&
        c.flattening == 20) {
      golden = &c;
    }
  }
  ASSERT_NE(golden, nullptr) << "the golden case of the entries below is missing";

  RegDeleteTreeW(HKEY_CURRENT_USER, kStoreKey);
  ScratchFolder folder;
  const std::string gridFile = folder.File("grid.raw");
  const std::string outputFile = folder.File("host-output.txt");
  std::string command = "\"" + WindowsPath(FRACTAL_HOST_PROGRAM) + "\" \"" +
                        WindowsPath(FRACTAL_PLUGIN_PATH) + "\" -o \"" + gridFile + "\"";
  command += " --x87-precision 24";
  if (sizeof(void*) == 4) command += " --padding 0xFFFFFFFF";

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE output = CreateFileA(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(output, INVALID_HANDLE_VALUE);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = output;
  startup.hStdError = output;
  PROCESS_INFORMATION process{};
  std::vector<char> commandLine(command.begin(), command.end());
  commandLine.push_back('\0');
  const BOOL started = CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &process);
  CloseHandle(output);
  ASSERT_TRUE(started) << command << ": error " << GetLastError();

  DialogUser user;
  if (user.Find()) {
    user.ExpectTheDefaults();
    user.Type("SpacingEdit", L"2.5");
    user.Type("RandomSeedEdit", L"7.9");
    user.Type("MaxHeightEdit", L"1000.5");
    user.Pick(3);
    EXPECT_EQ(TextOf(user.Control("GridSizeCombo")), L"513");
    user.Click("OKButton");
  } else {
    ADD_FAILURE() << "the dialog did not appear";
  }
  if (::testing::Test::HasFailure()) user.Abandon();
  if (WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "the host did not finish";
    TerminateProcess(process.hProcess, 99);
    WaitForSingleObject(process.hProcess, 10000);
  }
  DWORD status = 99;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  ASSERT_EQ(status, 0u) << ReadFileBytes(outputFile);

  const std::string grid = ReadFileBytes(gridFile);
  ASSERT_EQ(grid.size(), 513u * 513u * 4u);
  std::vector<float> heights(513u * 513u);
  std::memcpy(heights.data(), grid.data(), grid.size());
  EXPECT_EQ(testing::HashFloats(heights.data(), heights.size()), golden->terrainHash);

  struct Stored {
    const wchar_t* name;
    DWORD type;
    std::string bytes;
  };
  const Stored expected[] = {
      {L"GridSizeIdx", REG_DWORD, BytesOf<std::int32_t>(3)},
      {L"GridSpacing", REG_BINARY, BytesOf<double>(2.5)},
      {L"Seed", REG_DWORD, BytesOf<std::int32_t>(7)},
      {L"Roughness", REG_DWORD, BytesOf<std::int32_t>(10)},
      {L"MaxHeight", REG_BINARY, BytesOf<double>(1000.0)},
      {L"Flattening", REG_DWORD, BytesOf<std::int32_t>(20)},
  };
  for (const Stored& value : expected) {
    EXPECT_EQ(StoredBytes(value.name, value.type), value.bytes) << Narrow(value.name);
  }
  HKEY section = nullptr;
  DWORD values = 0;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kSectionKey, 0, KEY_READ, &section), ERROR_SUCCESS);
  RegQueryInfoKeyW(section, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                   nullptr, nullptr, nullptr);
  RegCloseKey(section);
  EXPECT_EQ(values, 6u);
  RegDeleteTreeW(HKEY_CURRENT_USER, kStoreKey);
}

}  // namespace
}  // namespace fractal
