// The main thread's message loop as the place where work from other threads
// runs: tasks travel as messages to a message-only window.
#pragma once

#include <windows.h>

#include <mutex>

#include "core/platform/main_thread.h"

namespace nuvra::win32 {

class Win32MainThread final : public MainThread {
 public:
  // Created on the thread that runs the message loop.
  Win32MainThread();
  // Tasks still waiting are dropped, never run.
  ~Win32MainThread() override;
  Win32MainThread(const Win32MainThread&) = delete;
  Win32MainThread& operator=(const Win32MainThread&) = delete;

  void post(std::function<void()> task) override;

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l);

  const DWORD thread_;
  HWND window_ = nullptr;
  // Held while a task is posted, so that none slips in after the last ones
  // waiting were dropped.
  std::mutex posting_;
  bool closed_ = false;
};

}  // namespace nuvra::win32
