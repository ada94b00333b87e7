/*
 * Wraps one top-level window and turns its messages into the callbacks it was given. Windows calls
 * the static procedure, which finds the object through a pointer stored in the window at
 * WM_NCCREATE and passes the message to handle. That pointer and window_ are cleared together at
 * WM_DESTROY, so the object may outlive its window. Sizes in the definition are logical and are
 * scaled by the window's current DPI.
 */
#include "win32/main_window.h"

#include <stdexcept>

#include "core/identity.h"
#include "platform/win32/wide_text.h"
#include "win32/edge_guard.h"

namespace nuvra::win32 {
namespace {

constexpr wchar_t kWindowClass[] = L"com.nuvraos.tasks.main";
// The icon group's resource id in the program's resource script
// (windows/nuvra-os-tasks.rc.in).
constexpr int kIconResource = 32512;

// Used both to create the window and to compute its frame; the two must agree or the client area
// comes out the wrong size.
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kExtendedStyle = 0;

void register_class_once(HINSTANCE instance, WNDPROC procedure) {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  // A class belongs to the process, and registering the same name twice fails, so a later window
  // reuses the first registration.
  if (GetClassInfoExW(instance, kWindowClass, &existing)) return;
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // Windows takes a system colour in place of a brush when it is given as the colour's index plus
  // one.
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = kWindowClass;
  // A program without the icon resource (the tests) gets the system's.
  window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kIconResource));
  window_class.hIconSm =
      static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                    GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  if (!RegisterClassExW(&window_class)) {
    throw std::runtime_error("cannot register the window class: " + system_message(GetLastError()));
  }
}

// The outer size whose client area is `width` by `height` at `dpi`.
SIZE outer_for_client(int width, int height, UINT dpi) {
  // The rectangle grows outward from the client area, so left and top turn negative and the size
  // is the difference of the edges.
  RECT rect{0, 0, width, height};
  AdjustWindowRectExForDpi(&rect, kStyle, FALSE, kExtendedStyle, dpi);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace

MainWindow::MainWindow(Events events) : events_(std::move(events)) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  register_class_once(instance, &MainWindow::procedure);
  // The last argument hands the object to WM_NCCREATE, which sets window_ during this call; that
  // is why the returned handle is just tested.
  if (!CreateWindowExW(kExtendedStyle, kWindowClass, to_wide(main_window::kTitle).c_str(), kStyle, CW_USEDEFAULT,
                       CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, this)) {
    throw std::runtime_error("cannot create the window: " + system_message(GetLastError()));
  }
  // The definition's size is in logical pixels; the window is created on the
  // monitor it will show on, so its scale is known now.
  const SIZE outer =
      outer_for_client(scaled(main_window::kWidth), scaled(main_window::kHeight), GetDpiForWindow(window_));
  SetWindowPos(window_, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

MainWindow::~MainWindow() {
  // Null when the user has already closed the window. Otherwise WM_DESTROY still reaches handle
  // during this call, while the members are alive.
  if (window_) DestroyWindow(window_);
}

void MainWindow::show(std::function<void(bool)> on_focus) {
  // Stored before the window is shown, because showing it can deliver WM_ACTIVATE before
  // ShowWindow returns.
  on_focus_ = std::move(on_focus);
  ShowWindow(window_, SW_SHOWNORMAL);
  SetForegroundWindow(window_);
}

LRESULT CALLBACK MainWindow::procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
    self->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  // Null for messages that come before WM_NCCREATE or after WM_DESTROY; those get the default
  // handling.
  auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  try {
    return self ? self->handle(message, w, l) : DefWindowProcW(window, message, w, l);
  } catch (...) {
    // Default handling still follows, so a WM_CLOSE whose callback threw closes the window all the
    // same.
    stopped_at_edge("the window procedure");
    return DefWindowProcW(window, message, w, l);
  }
}

LRESULT MainWindow::handle(UINT message, WPARAM w, LPARAM l) {
  // Kept in a local because WM_DESTROY clears window_ before the default handling at the end needs
  // the handle.
  const HWND window = window_;
  switch (message) {
    case WM_GETMINMAXINFO: {
      const SIZE smallest =
          outer_for_client(scaled(main_window::kMinWidth), scaled(main_window::kMinHeight), GetDpiForWindow(window_));
      auto* limits = reinterpret_cast<MINMAXINFO*>(l);
      limits->ptMinTrackSize = {smallest.cx, smallest.cy};
      return 0;
    }
    case WM_DPICHANGED: {
      // Windows proposes the rectangle that keeps the window's logical size.
      const RECT* proposed = reinterpret_cast<const RECT*>(l);
      SetWindowPos(window_, nullptr, proposed->left, proposed->top, proposed->right - proposed->left,
                   proposed->bottom - proposed->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_ACTIVATE:
      if (on_focus_) on_focus_(LOWORD(w) != WA_INACTIVE);
      break;
    case WM_SIZE:
      // Reports changes alone: going from normal to maximised sends no on_shown, while minimising
      // sends false and restoring sends true. The size is withheld while minimised, so the content
      // is not shrunk to nothing.
      if ((w == SIZE_MINIMIZED) != minimized_) {
        minimized_ = w == SIZE_MINIMIZED;
        if (events_.on_shown) events_.on_shown(!minimized_);
      }
      if (events_.on_resize && w != SIZE_MINIMIZED) events_.on_resize(LOWORD(l), HIWORD(l));
      break;
    case WM_MOVE:
      if (events_.on_move) events_.on_move();
      break;
    case WM_CLOSE:
      // The callback runs while the window still exists; the default handling then destroys it.
      if (events_.on_closed) events_.on_closed();
      break;
    case WM_SETFOCUS:
      if (events_.on_keyboard_focus) events_.on_keyboard_focus();
      break;
    case WM_ENDSESSION:
      // A zero w means the session is not ending after all, so nothing is wound up.
      if (w && events_.on_session_end) events_.on_session_end();
      return 0;
    case WM_DESTROY:
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      window_ = nullptr;
      break;
  }
  return DefWindowProcW(window, message, w, l);
}

int MainWindow::scaled(double logical) const {
  // The fraction of the logical size is cut off, then MulDiv rounds to the nearest pixel: 401 at
  // 120 DPI is 401 * 120 / 96 = 501.25, giving 501.
  return MulDiv(static_cast<int>(logical), static_cast<int>(GetDpiForWindow(window_)), USER_DEFAULT_SCREEN_DPI);
}

bool MainWindow::always_on_top() const { return GetWindowLongPtrW(window_, GWL_EXSTYLE) & WS_EX_TOPMOST; }

Result<void> MainWindow::set_always_on_top(bool above) {
  if (!SetWindowPos(window_, above ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                    SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE))
    return Failure{"cannot change the window's stacking: " + system_message(GetLastError())};
  return {};
}

bool MainWindow::focused() const { return GetForegroundWindow() == window_; }
bool MainWindow::visible() const { return IsWindowVisible(window_); }
bool MainWindow::maximized() const { return IsZoomed(window_); }
bool MainWindow::minimized() const { return IsIconic(window_); }
// The window has no full-screen mode of its own.
bool MainWindow::fullscreen() const { return false; }
// Dividing by a double keeps the fraction: 144 DPI gives 1.5, where integer division would give 1.
double MainWindow::scale_factor() const { return GetDpiForWindow(window_) / double{USER_DEFAULT_SCREEN_DPI}; }

PhysicalSize MainWindow::inner_size() const {
  RECT rect{};
  GetClientRect(window_, &rect);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

PhysicalSize MainWindow::outer_size() const {
  RECT rect{};
  GetWindowRect(window_, &rect);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

void MainWindow::toggle_maximize() { ShowWindow(window_, IsZoomed(window_) ? SW_RESTORE : SW_MAXIMIZE); }

}  // namespace nuvra::win32
