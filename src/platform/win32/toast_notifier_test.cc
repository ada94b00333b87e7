// Toasts under Wine, which has no toast service: the document is built for
// the Windows that runs the test, and a toast that cannot be shown fails with
// a message instead of crashing or hanging, on any kind of thread.
#include "platform/win32/toast_notifier.h"

#include <gtest/gtest.h>
#include <objbase.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "core/notification/notification_service.h"
#include "core/settings/thread_timer.h"
#include "core/test_support/service_call.h"
#include "core/thread_pool.h"

namespace nuvra {
namespace {

TEST(ToastNotifier, ReadsTheRealWindowsVersion) {
  // Wine presents itself as Windows 10, so the adaptive template is chosen.
  EXPECT_GE(windows_major_version(), 10u);
}

// Shows `notification` twice on a fresh thread in `apartment` (or none): the
// second time the thread's runtime is already started. Where a toast service
// exists the toast is shown; where none does, the failure says why.
void show_on_thread(const DesktopNotification& notification, const std::string& folder,
                    std::optional<DWORD> apartment) {
  std::thread([&] {
    if (apartment) CoInitializeEx(nullptr, *apartment);
    ToastNotifier notifier([&] { return Result<std::string>(folder); });
    for (int time = 0; time < 2; ++time) {
      const Result<void> shown = notifier.show(notification);
      if (!shown) EXPECT_NE(shown.error(), "");
    }
    if (apartment) CoUninitialize();
  }).join();
}

TEST(ToastNotifier, ToastsThatCannotShowFailCleanly) {
  // The installed program's identity, and the development identity.
  const struct {
    DesktopNotification notification;
    std::string folder;
  } cases[] = {
      {{"New task", "Call the bank"}, R"(C:\Program Files\Nuvra OS Tasks)"},
      {{"Task due soon", "Tom & Jerry <b>\"quoted\"</b> 'x'"}, R"(C:\Program Files\Nuvra OS Tasks)"},
      {{"", ""}, R"(C:\src\nuvra\build\release)"},
  };
  for (const auto& c : cases) {
    for (std::optional<DWORD> apartment : {std::optional<DWORD>(), std::optional<DWORD>(COINIT_APARTMENTTHREADED),
                                           std::optional<DWORD>(COINIT_MULTITHREADED)}) {
      SCOPED_TRACE(c.notification.body);
      show_on_thread(c.notification, c.folder, apartment);
    }
  }
}

// The real notifier, counting the toasts it has tried.
class CountingToastNotifier final : public Notifier {
 public:
  Result<void> prepare() override { return real_.prepare(); }
  Result<void> show(const DesktopNotification& notification) override {
    const Result<void> shown = real_.show(notification);
    {
      std::lock_guard lock(mutex_);
      ++tried_;
    }
    changed_.notify_all();
    return shown;
  }
  void stop() override { real_.stop(); }
  void wait_for(int tries) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return tried_ >= tries; });
  }

 private:
  ToastNotifier real_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int tried_ = 0;
};

// Wine has no toast service: the page hears of each toast that it was not
// shown, once it has been tried, and so owes the alert.
TEST(ToastNotifier, TheServiceAnswersOnceTheToastWasTried) {
  CountingToastNotifier notifier;
  ThreadTimer timer;
  ThreadPool worker(1);
  NotificationService service(worker, notifier, timer);
  ASSERT_TRUE(service.initialize());
  for (int i = 1; i <= 3; ++i) {
    const CallResult answer = test_support::call_service(
        service, "show", Json{{"options", {{"title", "New task"}, {"body", "Call the bank"}}}});
    EXPECT_FALSE(answer.is_ok());
    EXPECT_NE(answer.error_text(), "");
    notifier.wait_for(i);
  }
  service.shut_down();
}

// Once stopped, a toast fails at once, whatever the toast service does.
TEST(ToastNotifier, FailsAtOnceOnceStopped) {
  ToastNotifier notifier([] { return Result<std::string>(std::string(R"(C:\Program Files\Nuvra OS Tasks)")); });
  notifier.stop();
  const Result<void> shown = notifier.show({"New task", "Call the bank"});
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), "the program is ending");
}

}  // namespace
}  // namespace nuvra
