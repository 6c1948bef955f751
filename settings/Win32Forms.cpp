/*
 * Shows a form as a real window with standard Win32 child controls, made modal by ShowModal's own
 * message loop. Each control gets the id kFirstControlId plus its index in the form, so any id
 * maps back to its control; Win32ControlId gives the same id by name. FormWindowProc and the loop
 * share a ModalState on ShowModal's stack: a clicked button, closing or destruction sets its
 * result, and that ends the loop. Afterwards the controls' values are copied back into the form
 * and the window and class are torn down.
 */
#include "Win32Forms.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <vector>

#include "WideText.h"

namespace fractal::settings {
namespace {

// Identifiers start above those that the dialog manager gives a meaning to
// (IDOK, IDCANCEL, ...), so that Escape's IDCANCEL reaches no control.
constexpr int kFirstControlId = 100;

// result stays ModalResult_None while the form is open; any other value ends the loop. The ids use
// the same numbering as the control windows.
struct ModalState {
  TForm* form;
  int result;
  int defaultId;   // 0: no default button
  int cancelId;    // 0: no cancel button
};

// The address of a static inside this code identifies the module that contains it, whichever that
// is. UNCHANGED_REFCOUNT means no FreeLibrary is owed. The result is null if the lookup fails.
HINSTANCE ThisModule() {
  static const char marker = 0;
  HMODULE module = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&marker), &module);
  return module;
}

// The screen's vertical logical DPI, falling back to 96 when no screen DC is available or the
// value is not positive.
int ScreenDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

std::string WindowText(HWND window) {
  const int length = GetWindowTextLengthW(window);
  if (length <= 0) return {};
  // One extra character for the terminating null that GetWindowTextW writes; the resize below
  // drops it.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int copied = GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
  return Utf8FromWide(text);
}

const TButton* ButtonOfId(const ModalState& state, int id) {
  // For example, id 100 gives index 0. A cancelId of 0 gives index -100 and so no button; a
  // control that is not a TButton gives null too.
  const int index = id - kFirstControlId;
  const auto& controls = state.form->Controls();
  if (index < 0 || static_cast<std::size_t>(index) >= controls.size()) return nullptr;
  return dynamic_cast<const TButton*>(controls[static_cast<std::size_t>(index)].get());
}

LRESULT CALLBACK FormWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // WM_NCCREATE brings the &state passed to CreateWindowExW. Messages that arrive before it find
  // no state and get default handling.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* state = reinterpret_cast<ModalState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (state == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case WM_COMMAND: {
      int id = LOWORD(wParam);
      // Only button clicks count; edit and combo notifications also arrive as WM_COMMAND.
      // IsDialogMessage's IDOK and IDCANCEL arrive with the BN_CLICKED code.
      if (HIWORD(wParam) != BN_CLICKED) break;
      // The dialog manager's Escape; it presses the cancel button only.
      if (id == IDCANCEL) id = state->cancelId;
      if (const TButton* button = ButtonOfId(*state, id)) {
        // Setting a result makes the loop in ShowModal stop after this message.
        if (button->ModalResult() != ModalResult_None) state->result = button->ModalResult();
      }
      return 0;
    }
    case DM_GETDEFID:
      // IsDialogMessage asks this to find the button that Enter presses. DC_HASDEFID in the high
      // word marks the answer as valid; 0 means there is none.
      if (state->defaultId != 0) return MAKELRESULT(state->defaultId, DC_HASDEFID);
      return 0;
    case WM_CTLCOLORSTATIC:
      // Labels draw on the button-face colour, matching the class background brush, rather than on
      // a white field.
      SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_BTNFACE));
      SetTextColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOWTEXT));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    case WM_CLOSE:
      // The window is destroyed once the message loop has ended.
      if (state->result == ModalResult_None) state->result = ModalResult_Cancel;
      return 0;
    case WM_DESTROY:
      // Destroyed by someone else: the loop must not wait for it.
      if (state->result == ModalResult_None) state->result = ModalResult_Cancel;
      break;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// disabled records only the windows that this form disabled, so that only they are enabled again.
struct ThreadWindows {
  HWND except;
  std::vector<HWND> disabled;
};

BOOL CALLBACK DisableThreadWindow(HWND window, LPARAM context) {
  auto* windows = reinterpret_cast<ThreadWindows*>(context);
  // Windows that are hidden or already disabled are left alone and stay as they were afterwards.
  // Returning TRUE continues the enumeration.
  if (window != windows->except && IsWindowVisible(window) && IsWindowEnabled(window)) {
    EnableWindow(window, FALSE);
    windows->disabled.push_back(window);
  }
  return TRUE;
}

class Scaler {
 public:
  explicit Scaler(int dpi) : dpi_(dpi) {}
  // MulDiv rounds. At 144 DPI, 10 becomes 15; at 120 DPI, 13 becomes 16.25 and rounds to 16.
  int operator()(int pixelsAt96) const { return MulDiv(pixelsAt96, dpi_, 96); }

 private:
  int dpi_;
};

HWND CreateChild(HWND parent, const wchar_t* windowClass, const std::string& text, DWORD style,
                 DWORD extendedStyle, const Bounds& place, int height, int id, HFONT font,
                 const Scaler& scale) {
  // height is separate from place.Height so that a combo box can ask for room for its list. A
  // child's id is passed in the menu parameter.
  HWND child = CreateWindowExW(extendedStyle, windowClass, WideFromUtf8(text).c_str(),
                               WS_CHILD | WS_VISIBLE | style, scale(place.Left), scale(place.Top),
                               scale(place.Width), scale(height), parent,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ThisModule(),
                               nullptr);
  // FALSE: no redraw is needed, because the form is not shown yet.
  if (child != nullptr) SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return child;
}

// Widens (or heightens) a label whose text the font on this screen draws
// larger than the described size, which was measured with the designed font.
void GrowToFitText(HWND label, const std::string& text, HFONT font) {
  const std::wstring wide = WideFromUtf8(text);
  HDC dc = GetDC(label);
  if (dc == nullptr) return;
  // The text is measured with the font the label will draw with, not the DC's default font. The
  // previous object is selected back before the DC is released.
  const HGDIOBJ previous = SelectObject(dc, font);
  SIZE extent{};
  const bool measured =
      GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &extent) != 0;
  SelectObject(dc, previous);
  ReleaseDC(label, dc);
  RECT place{};
  GetClientRect(label, &place);
  // The label only ever grows, and its position is kept.
  if (measured && (extent.cx > place.right || extent.cy > place.bottom)) {
    SetWindowPos(label, nullptr, 0, 0, std::max<LONG>(extent.cx, place.right),
                 std::max<LONG>(extent.cy, place.bottom),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

HWND CreateControlWindow(HWND parent, TControl& control, int id, HFONT font, const Scaler& scale) {
  const ControlDescription& d = control.Description();
  const Bounds& place = d.Place;
  switch (d.Kind) {
    case ControlKind::Label: {
      HWND label = CreateChild(parent, L"STATIC", d.Caption, SS_LEFT, 0, place, place.Height, id,
                               font, scale);
      if (label != nullptr) GrowToFitText(label, d.Caption, font);
      return label;
    }
    case ControlKind::Bevel:
      return CreateChild(parent, L"STATIC", "", SS_ETCHEDFRAME, 0, place, place.Height, id, font,
                         scale);
    case ControlKind::Edit:
      return CreateChild(parent, L"EDIT", static_cast<TEdit&>(control).Text(),
                         WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, place, place.Height, id,
                         font, scale);
    case ControlKind::ComboBox: {
      auto& combo = static_cast<TComboBox&>(control);
      // A combo box's height includes its dropped-down list.
      const int listHeight = d.ItemHeight * (static_cast<int>(d.Items.size()) + 1);
      HWND window = CreateChild(parent, L"COMBOBOX", "",
                                WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 0, place,
                                place.Height + listHeight, id, font, scale);
      if (window == nullptr) return nullptr;
      for (const std::string& item : d.Items) {
        SendMessageW(window, CB_ADDSTRING, 0,
                     reinterpret_cast<LPARAM>(WideFromUtf8(item).c_str()));
      }
      // Scaled like every other size, so the items keep their height relative to the font.
      if (d.ItemHeight > 0) SendMessageW(window, CB_SETITEMHEIGHT, 0, scale(d.ItemHeight));
      SendMessageW(window, CB_SETCURSEL, static_cast<WPARAM>(combo.ItemIndex()), 0);
      return window;
    }
    case ControlKind::SpinEdit: {
      auto& spin = static_cast<TCSpinEdit&>(control);
      // The edit and its up-down buttons share the described width, the
      // buttons at the right end.
      const int buttonsWidth = std::min(GetSystemMetrics(SM_CXVSCROLL), scale(place.Width) / 2);
      HWND edit = CreateWindowExW(
          WS_EX_CLIENTEDGE, L"EDIT", WideFromUtf8(spin.Text()).c_str(),
          WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, scale(place.Left), scale(place.Top),
          scale(place.Width) - buttonsWidth, scale(place.Height), parent,
          reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ThisModule(), nullptr);
      if (edit == nullptr) return nullptr;
      SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
      HWND upDown = CreateWindowExW(
          0, UPDOWN_CLASSW, nullptr,
          WS_CHILD | WS_VISIBLE | UDS_SETBUDDYINT | UDS_ARROWKEYS | UDS_NOTHOUSANDS,
          scale(place.Left) + scale(place.Width) - buttonsWidth, scale(place.Top), buttonsWidth,
          scale(place.Height), parent,
          reinterpret_cast<HMENU>(static_cast<INT_PTR>(Win32UpDownId(id))), ThisModule(), nullptr);
      if (upDown != nullptr) {
        SendMessageW(upDown, UDM_SETBUDDY, reinterpret_cast<WPARAM>(edit), 0);
        // The up-down control may settle on a width of its own: keep the pair
        // within the described width all the same.
        RECT buttons{};
        GetWindowRect(upDown, &buttons);
        const int width = buttons.right - buttons.left;
        if (width > 0 && width != buttonsWidth) {
          MoveWindow(edit, scale(place.Left), scale(place.Top), scale(place.Width) - width,
                     scale(place.Height), FALSE);
          MoveWindow(upDown, scale(place.Left) + scale(place.Width) - width, scale(place.Top),
                     width, scale(place.Height), FALSE);
        }
        // UDM_SETRANGE32 takes the lower bound in wParam and the upper bound in lParam.
        SendMessageW(upDown, UDM_SETRANGE32, static_cast<WPARAM>(spin.MinValue()),
                     static_cast<LPARAM>(spin.MaxValue()));
        SendMessageW(upDown, UDM_SETPOS32, 0, static_cast<LPARAM>(spin.Value()));
      }
      // The text as the control holds it, not as the up-down formats it.
      SetWindowTextW(edit, WideFromUtf8(spin.Text()).c_str());
      // The edit is returned, so ReadBack reads the spin value as the edit's text.
      return edit;
    }
    case ControlKind::Button:
      return CreateChild(parent, L"BUTTON", d.Caption,
                         WS_TABSTOP | (d.Default ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON), 0, place,
                         place.Height, id, font, scale);
  }
  // A kind not handled above gets no window; its entry stays null and ReadBack skips it.
  return nullptr;
}

// Copies what the user left in the control windows back into the form.
void ReadBack(TForm& form, const std::vector<HWND>& windows) {
  for (std::size_t i = 0; i < windows.size(); ++i) {
    if (windows[i] == nullptr || !IsWindow(windows[i])) continue;
    TControl* control = form.Controls()[i].get();
    if (auto* edit = dynamic_cast<TEdit*>(control)) {
      edit->SetText(WindowText(windows[i]));
    } else if (auto* spin = dynamic_cast<TCSpinEdit*>(control)) {
      spin->SetText(WindowText(windows[i]));
    } else if (auto* combo = dynamic_cast<TComboBox*>(control)) {
      // With no selection, CB_GETCURSEL gives CB_ERR (-1), which is passed on as the index.
      combo->SetItemIndex(static_cast<int>(SendMessageW(windows[i], CB_GETCURSEL, 0, 0)));
    }
  }
}

}  // namespace

// Gives the id of the first control with exactly this name, the same id that ShowModal assigns, or
// -1 when no control has it.
int Win32ControlId(const FormDescription& description, const std::string& name) {
  for (std::size_t i = 0; i < description.Controls.size(); ++i) {
    if (description.Controls[i].Name == name) return kFirstControlId + static_cast<int>(i);
  }
  return -1;
}

int Win32Presenter::ShowModal(TForm& form) {
  const FormDescription& description = form.Description();
  INITCOMMONCONTROLSEX common{sizeof(INITCOMMONCONTROLSEX), ICC_UPDOWN_CLASS | ICC_STANDARD_CLASSES};
  // Registers the up-down and standard classes, which must exist before UPDOWN_CLASSW windows are
  // created.
  InitCommonControlsEx(&common);

  const HINSTANCE module = ThisModule();
  const std::wstring className = WideFromUtf8(description.ClassName);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = FormWindowProc;
  windowClass.hInstance = module;
  windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  windowClass.lpszClassName = className.c_str();
  // A class that is already registered is used as it is. Any other failure returns
  // ModalResult_None without showing anything.
  if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return ModalResult_None;
  }

  ModalState state{&form, ModalResult_None, 0, 0};
  const std::vector<std::unique_ptr<TControl>>& controls = form.Controls();
  for (std::size_t i = 0; i < controls.size(); ++i) {
    const ControlDescription& d = controls[i]->Description();
    if (d.Kind != ControlKind::Button) continue;
    // When several buttons are marked default or cancel, the last one wins.
    if (d.Default) state.defaultId = kFirstControlId + static_cast<int>(i);
    if (d.Cancel) state.cancelId = kFirstControlId + static_cast<int>(i);
  }

  const Scaler scale(ScreenDpi());
  const Bounds& place = description.Place;
  // Owned by the active window, so the form stays above it. &state reaches FormWindowProc through
  // WM_NCCREATE and outlives the window, which is destroyed before the return.
  HWND window = CreateWindowExW(WS_EX_CONTROLPARENT, className.c_str(),
                                WideFromUtf8(description.Caption).c_str(),
                                WS_OVERLAPPEDWINDOW, scale(place.Left),
                                scale(place.Top), scale(place.Width), scale(place.Height),
                                GetActiveWindow(), nullptr, module, &state);
  if (window == nullptr) {
    UnregisterClassW(className.c_str(), module);
    return ModalResult_None;
  }
  // Scaled like the control sizes, so text and layout stay in proportion at any DPI.
  HFONT font = CreateFontW(scale(description.Font.Height), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                           DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                           DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                           WideFromUtf8(description.Font.Name).c_str());

  // Tab follows the order of creation: the Tab sequence first, then the rest,
  // the bevel last so that it lies beneath the controls it frames. The bevel
  // draws only its edges; the form (not clipping its children) paints the
  // background within it.
  std::vector<std::size_t> order = TabSequence(description);
  std::vector<bool> placed(controls.size(), false);
  for (std::size_t i : order) placed[i] = true;
  // For example, a tab sequence {2, 0} with controls 0..4, where 3 is a bevel, gives the creation
  // order 2, 0, 1, 4, 3.
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < controls.size(); ++i) {
      const bool bevel = controls[i]->Description().Kind == ControlKind::Bevel;
      if (!placed[i] && bevel == (pass == 1)) order.push_back(i);
    }
  }
  std::vector<HWND> windows(controls.size(), nullptr);
  for (std::size_t i : order) {
    windows[i] = CreateControlWindow(window, *controls[i], kFirstControlId + static_cast<int>(i),
                                     font, scale);
  }

  ThreadWindows others{window, {}};
  // Disables the thread's other visible windows so that input reaches only the form while it is
  // open.
  EnumThreadWindows(GetCurrentThreadId(), DisableThreadWindow, reinterpret_cast<LPARAM>(&others));
  ShowWindow(window, SW_SHOWNORMAL);
  SetForegroundWindow(window);
  const std::vector<std::size_t> tabs = TabSequence(description);
  // Focus starts on the first control of the tab sequence, provided its window was created.
  if (!tabs.empty() && windows[tabs.front()] != nullptr) SetFocus(windows[tabs.front()]);

  MSG message;
  while (state.result == ModalResult_None) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    // A return of 0 means WM_QUIT was taken from the queue. Posting it again lets an outer loop
    // see it.
    if (got == 0) {
      // A quit request belongs to the thread's own loop: end the form and pass it on.
      PostQuitMessage(static_cast<int>(message.wParam));
      state.result = ModalResult_Cancel;
      break;
    }
    if (got == -1) {
      state.result = ModalResult_Cancel;
      break;
    }
    // Lets the dialog manager handle Tab, Enter (via DM_GETDEFID) and Escape (as IDCANCEL).
    if (!IsDialogMessageW(window, &message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

  // Values are copied back whatever the result, Cancel included.
  ReadBack(form, windows);
  // Others first, so that activation returns to them and not elsewhere.
  for (HWND other : others.disabled) EnableWindow(other, TRUE);
  DestroyWindow(window);
  if (font != nullptr) DeleteObject(font);
  // The class is registered again on each call.
  UnregisterClassW(className.c_str(), module);
  return state.result;
}

void Win32Presenter::ShowMessage(const std::string& text) {
  // With no owner, MB_TASKMODAL disables the thread's top-level windows while the box is shown.
  MessageBoxW(nullptr, WideFromUtf8(text).c_str(), WideFromUtf8(kMessageBoxCaption).c_str(),
              MB_OK | MB_TASKMODAL);
}

}  // namespace fractal::settings
