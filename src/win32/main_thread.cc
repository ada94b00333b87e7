/*
 * Carries work to the loop's thread by boxing each task on the heap and posting its pointer to a
 * message-only window, whose procedure runs and frees it. The message owns the box while it waits.
 * The destructor must run on the creating thread, since no other can read that queue or destroy
 * the window.
 */
#include "win32/main_thread.h"

#include <memory>
#include <stdexcept>

#include "platform/win32/wide_text.h"
#include "win32/edge_guard.h"

namespace nuvra::win32 {
namespace {

constexpr wchar_t kWindowClass[] = L"com.nuvraos.tasks.tasks";
constexpr UINT kRunTask = WM_APP;

using Task = std::function<void()>;

}  // namespace

Win32MainThread::Win32MainThread() : thread_(GetCurrentThreadId()) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  if (!GetClassInfoExW(instance, kWindowClass, &window_class)) {
    window_class.lpfnWndProc = &Win32MainThread::procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = kWindowClass;
    if (!RegisterClassExW(&window_class)) {
      throw std::runtime_error("cannot register the task window class: " + system_message(GetLastError()));
    }
  }
  window_ = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
  if (!window_) throw std::runtime_error("cannot create the task window: " + system_message(GetLastError()));
}

Win32MainThread::~Win32MainThread() {
  {
    // A post already under way finishes first, so its message is in the queue before the drain
    // below; later ones see closed_ and give up.
    const std::lock_guard lock(posting_);
    closed_ = true;
  }
  MSG message;
  while (PeekMessageW(&message, window_, kRunTask, kRunTask, PM_REMOVE)) {
    delete reinterpret_cast<Task*>(message.lParam);
  }
  DestroyWindow(window_);
}

void Win32MainThread::post(Task task) {
  // Runs at once, ahead of tasks still queued, and an exception reaches the caller instead of the
  // edge guard.
  if (GetCurrentThreadId() == thread_) {
    task();
    return;
  }
  const std::lock_guard lock(posting_);
  if (closed_) return;
  auto* boxed = new Task(std::move(task));
  // Fails only when the queue is full (10,000 messages): the task is dropped.
  if (!PostMessageW(window_, kRunTask, 0, reinterpret_cast<LPARAM>(boxed))) delete boxed;
}

LRESULT CALLBACK Win32MainThread::procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message != kRunTask) return DefWindowProcW(window, message, w, l);
  // Takes ownership back, so the task is freed even when it throws.
  std::unique_ptr<Task> task(reinterpret_cast<Task*>(l));
  try {
    (*task)();
  } catch (...) {
    stopped_at_edge("a task of the main thread");
  }
  return 0;
}

}  // namespace nuvra::win32
