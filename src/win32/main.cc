// Nuvra OS Tasks on Windows: the platform parts the core's application runs
// on, and the message loop between its start and its end.
#include <windows.h>
#include <shobjidl.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "core/app/application.h"
#include "core/app/configuration.h"
#include "core/built_resources.h"
#include "core/platform/secure_random.h"
#include "platform/win32/dpapi_protector.h"
#include "platform/win32/known_folder.h"
#include "platform/win32/notification_identity.h"
#include "platform/win32/toast_notifier.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/win32_file_system.h"
#include "win32/edge_guard.h"
#include "win32/main_thread.h"
#include "win32/main_window.h"
#include "win32/startup_failure.h"
#include "win32/webview2_loader.h"
#include "win32/webview2_page_view.h"

namespace {

using namespace nuvra;
using namespace nuvra::win32;

constexpr int kNormalEnd = 0;
constexpr char kNoRuntime[] = "the Microsoft Edge WebView2 Runtime is not installed";

// The web view's profile: caches and site storage of the page, kept per user
// and per machine.
std::wstring profile_folder() {
  const std::optional<std::filesystem::path> folder = KnownAppDataFolder(KnownDataFolder::local).locate();
  // The lines below dereference the folder, so this relies on fail_start not returning.
  if (!folder) fail_start(std::string(kRunFailed) + "cannot find the local application data folder");
  std::error_code error;
  // A folder that already exists is not an error here, so later runs pass through unchanged. The
  // error_code overload reports failure without throwing, which lets the message name the folder.
  std::filesystem::create_directories(*folder, error);
  if (error) fail_start(std::string(kRunFailed) + "cannot create " + folder->string() + ": " + error.message());
  return folder->wstring();
}

// The identity the taskbar groups the window under and toasts carry: the
// pinned shortcut's for the installed program, so that a window started any
// other way joins it. Without it the window keeps the one Windows gives it.
void take_program_identity() {
  ProgramIdentity identity(find_executable_folder);
  if (const Result<std::string> found = identity.find(); found) {
    // The identifier is stored as UTF-8 text and Windows takes UTF-16, hence the conversion. The
    // result is ignored: a failure leaves the window with its default identity and the start goes
    // on.
    SetCurrentProcessExplicitAppUserModelID(to_wide(*found).c_str());
  }
}

void run_messages() {
  MSG message;
  // GetMessageW answers 0 for WM_QUIT and -1 for an error. Comparing with > 0 ends the loop on
  // both, where a plain truth test would keep spinning on -1.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace

// Builds the parts in order of dependence: COM, identity, loader, window, page view, application.
// Failures up to the loop end the run through one of the fail_start functions. Locals are
// destroyed in reverse, so the application goes first, while the parts it was given still exist.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // The web view lives in a single-threaded apartment on the thread that owns it.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {
    fail_start(std::string(kRunFailed) + "cannot start COM");
  }
  // Has to come before the window is created, because Windows expects the process identity to be
  // set before the program shows any user interface.
  take_program_identity();
  std::unique_ptr<WebView2Loader> loader;
  try {
    loader = std::make_unique<WebView2Loader>();
  } catch (const std::exception& error) {
    fail_start_without_loader(kRunFailed + std::string(error.what()));
  }
  // The loader can load although no Runtime is installed, so that case is checked apart and gets
  // its own failure path.
  if (!loader->runtime_version()) fail_start_without_runtime(kRunFailed + std::string(kNoRuntime));

  Win32MainThread main_thread;
  // Empty until the application has started. It is declared ahead of the window, as is the view,
  // because the window's handlers refer to both for as long as the window lives.
  std::function<void()> ending;
  std::unique_ptr<WebView2PageView> view;
  std::unique_ptr<MainWindow> window;
  try {
    // The constructor resizes the window before it returns, and the view is made after that, so
    // these handlers can run while the view is still null. That is why they test it first.
    window = std::make_unique<MainWindow>(MainWindow::Events{.on_resize =
                                                                 [&view](int, int) {
                                                                   if (view) view->fit_to_window();
                                                                 },
                                                             .on_closed = [] { PostQuitMessage(kNormalEnd); },
                                                             .on_keyboard_focus =
                                                                 [&view] {
                                                                   if (view) view->take_focus();
                                                                 },
                                                             // Windows ends the process right after: the run ends here,
                                                             // as closing the window would end it.
                                                             .on_session_end =
                                                                 [&ending] {
                                                                   // A session that ends during start-up finds this
                                                                   // empty and skips the application, which may not
                                                                   // exist yet.
                                                                   if (ending) ending();
                                                                 },
                                                             .on_move =
                                                                 [&view] {
                                                                   if (view) view->follow_window_position();
                                                                 },
                                                             .on_shown =
                                                                 [&view](bool shown) {
                                                                   if (view) view->set_shown(shown);
                                                                 }});
    // Needs the native handle, so the window must have been created first.
    view = std::make_unique<WebView2PageView>(*loader, window->native(), profile_folder());
  } catch (const WebViewFailure& failure) {
    // The Runtime can also turn out to be absent while the view is being created, after the
    // version check above passed; both cases end with the same message.
    if (failure.no_runtime) fail_start_without_runtime(kRunFailed + std::string(kNoRuntime));
    fail_start(kRunFailed + std::string(failure.what()));
  } catch (const std::exception& error) {
    fail_start(kRunFailed + std::string(error.what()));
  }

  // These parts are declared before the application so that they outlive it.
  const KnownAppDataFolder settings_folder(KnownDataFolder::roaming);
  Win32FileSystem files;
  DpapiProtector secrets;
  ToastNotifier notifier;
  Application application(PlatformParts{.window = *window,
                                        .page_view = *view,
                                        .main_thread = main_thread,
                                        .settings_folder = settings_folder,
                                        .files = files,
                                        .secrets = secrets,
                                        .notifier = notifier,
                                        .secure_random = secure_random_fill,
                                        .page_origin = page_origin::kLocalhostHttp},
                          PageContent{.assets = built_assets(), .global_script_hash = built_global_script_hash()});
  try {
    // A start can fail in two ways, by a returned error or by an exception, and both end the run
    // with the same prefix.
    if (const Result<void> started = application.start(); !started) fail_start(kRunFailed + started.error());
  } catch (const std::exception& error) {
    fail_start(kRunFailed + std::string(error.what()));
  }
  // Set after a successful start, so a session end from here on reaches a running application.
  ending = [&application] { application.end(); };

  // Must follow the start: until this call an exception stopped in a window procedure or COM
  // callback ends the run as a start-up failure, and afterwards it costs just that one call.
  mark_loop_running();
  run_messages();
  // On a normal close the window is already destroyed here: WM_CLOSE posts the quit message and
  // then destroys the window within the same dispatch, before the loop can see WM_QUIT.
  application.end();
  return kNormalEnd;
}
