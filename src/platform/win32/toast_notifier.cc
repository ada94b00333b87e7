/*
 * Shows a notification by passing it from the caller's thread to a worker, where the Windows
 * Runtime calls are made. There the title and body become an XML document, the document a toast,
 * and a notifier made for the program's identity shows it. The helpers throw at the first failing
 * HRESULT, and the job given to the worker turns that exception into a Failure for the caller. The
 * runtime has to be started on the thread before the first of these calls.
 */
#include "platform/win32/toast_notifier.h"

#include <roapi.h>
#include <winstring.h>
#include <wrl/client.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "platform/win32/toast_document.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/winrt_toast_interfaces.h"

namespace nuvra {
namespace {

using Microsoft::WRL::ComPtr;
using namespace win32::winrt;

// Success codes other than S_OK pass as well, since FAILED looks only at the sign of the result.
// The text thrown is the step, a colon and the system's message.
void check(HRESULT result, const char* step) {
  if (FAILED(result)) {
    throw std::runtime_error(std::string(step) + ": " + system_message(static_cast<unsigned long>(result)));
  }
}

// A Windows Runtime string that lives as long as this object.
class RuntimeString {
 public:
  explicit RuntimeString(const std::wstring& text) {
    // The length counts characters without the terminator. If this throws, the destructor does not
    // run, and there is no string to delete.
    check(WindowsCreateString(text.c_str(), static_cast<UINT32>(text.size()), &value_), "cannot make a string");
  }
  ~RuntimeString() { WindowsDeleteString(value_); }
  // A copy would delete the same HSTRING twice.
  RuntimeString(const RuntimeString&) = delete;
  RuntimeString& operator=(const RuntimeString&) = delete;
  HSTRING get() const { return value_; }

 private:
  HSTRING value_ = nullptr;
};

// The Windows Runtime for the life of the thread. A thread that already
// runs in a single-threaded apartment keeps it: the calls work there too.
class ThreadRuntime {
 public:
  ThreadRuntime() {
    const HRESULT result = RoInitialize(RO_INIT_MULTITHREADED);
    // S_FALSE, for a thread already initialized in this mode, counts as success too and needs its
    // own RoUninitialize.
    initialized_ = SUCCEEDED(result);
    if (!initialized_ && result != RPC_E_CHANGED_MODE) check(result, "cannot start the Windows Runtime");
  }
  ~ThreadRuntime() {
    // After RPC_E_CHANGED_MODE nothing was added, so an uninitialize here would undo the start
    // made by the thread's other user.
    if (initialized_) RoUninitialize();
  }

 private:
  bool initialized_ = false;
};

// Built on a thread's first call and destroyed when that thread ends. If the constructor throws,
// the next call on the thread tries again.
void ensure_thread_runtime() { thread_local ThreadRuntime runtime; }

// Each step names the class or the method that failed.
template <class Interface>
ComPtr<Interface> factory(const wchar_t* runtime_class, const IID& iid) {
  ComPtr<Interface> found;
  // `iid` must be the id of `Interface`, because the cast hides a mismatch from the compiler. The
  // temporary string lives until the whole call is over.
  check(RoGetActivationFactory(RuntimeString(runtime_class).get(), iid, reinterpret_cast<void**>(found.GetAddressOf())),
        ("the toast service is not available (no " + to_utf8(runtime_class) + ")").c_str());
  return found;
}

// Both interfaces are asked of the same instance: one loads the XML, and the other, which is
// returned, sees what was loaded.
ComPtr<IXmlDocument> load_document(const std::string& xml) {
  ComPtr<IInspectable> instance;
  check(RoActivateInstance(RuntimeString(kXmlDocumentClass).get(), &instance),
        ("cannot create an XML document (" + to_utf8(kXmlDocumentClass) + ")").c_str());
  ComPtr<IXmlDocumentIO> loader;
  check(instance->QueryInterface(kIidXmlDocumentIO, reinterpret_cast<void**>(loader.GetAddressOf())),
        "cannot load an XML document (IXmlDocumentIO)");
  check(loader->LoadXml(RuntimeString(to_wide(xml)).get()), "the toast document was not taken (LoadXml)");
  ComPtr<IXmlDocument> document;
  check(instance->QueryInterface(kIidXmlDocument, reinterpret_cast<void**>(document.GetAddressOf())),
        "cannot read an XML document (IXmlDocument)");
  return document;
}

}  // namespace

Result<void> ToastNotifier::prepare() {
  // Only tells whether an identity can be found; `show` asks for it again itself.
  if (const Result<std::string> identity = identity_.find(); !identity) return Failure{identity.error()};
  return {};
}

Result<void> ToastNotifier::show(const DesktopNotification& notification) {
  const Result<std::string> identity = identity_.find();
  if (!identity) return Failure{identity.error()};
  // Copies: a toast the program stopped waiting for may still run later.
  std::optional<Result<void>> shown = worker_.run([notification, identity = *identity]() -> Result<void> {
    // The Windows Runtime steps stop at the first that fails.
    try {
      show_toast(notification, identity);
    } catch (const std::runtime_error& failed) {
      return Failure{failed.what()};
    }
    return {};
  });
  // No answer from the worker means it was stopped; a toast that failed comes back as an answer
  // holding a Failure.
  if (!shown) return Failure{"the program is ending"};
  return *shown;
}

void ToastNotifier::stop() { worker_.stop(); }

void ToastNotifier::show_toast(const DesktopNotification& notification, const std::string& identity) {
  ensure_thread_runtime();
  const ComPtr<IXmlDocument> document =
      load_document(toast_document(notification.title, notification.body, windows_major_version()));
  ComPtr<IToastNotification> toast;
  check(factory<IToastNotificationFactory>(kToastNotificationClass, kIidToastNotificationFactory)
            ->CreateToastNotification(document.Get(), &toast),
        "cannot create the toast (CreateToastNotification)");
  ComPtr<IToastNotifier> notifier;
  check(factory<IToastNotificationManagerStatics>(kToastNotificationManagerClass, kIidToastNotificationManagerStatics)
            ->CreateToastNotifierWithId(RuntimeString(to_wide(identity)).get(), &notifier),
        "cannot reach the toast notifier (CreateToastNotifierWithId)");
  check(notifier->Show(toast.Get()), "the toast was not shown (Show)");
}

// A result of 0 makes toast_document choose the legacy template.
unsigned windows_major_version() {
  using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto get_version =
      ntdll ? reinterpret_cast<GetVersion>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion"))) : nullptr;
  OSVERSIONINFOW info{};
  // RtlGetVersion reads this size to know which structure it was given, so it must be set before
  // the call.
  info.dwOSVersionInfoSize = sizeof info;
  if (!get_version || get_version(&info) != 0) return 0;
  return info.dwMajorVersion;
}

}  // namespace nuvra
