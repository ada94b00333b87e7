// The window itself under Wine, without a web view in it.
#include "win32/main_window.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "win32/edge_guard.h"

namespace nuvra::win32 {
namespace {

// Handles what is waiting, as the program's message loop does.
void pump() {
  // Takes only what is queued and returns at once when the queue is empty, so a test can call it
  // after each step without blocking.
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

TEST(MainWindow, HasTheDefinitionsTitleSizeAndSmallestSize) {
  // The tests run unaware of the monitor's scale, at 96 dots per inch.
  MainWindow window({});
  window.show(nullptr);
  pump();
  wchar_t title[64];
  GetWindowTextW(window.native(), title, 64);
  EXPECT_EQ(std::wstring(title), L"Nuvra OS Tasks");
  EXPECT_EQ(window.scale_factor(), 1.0);
  EXPECT_EQ(window.inner_size().width, 360);
  EXPECT_EQ(window.inner_size().height, 520);
  EXPECT_GT(window.outer_size().height, window.inner_size().height) << "a title bar";
  EXPECT_TRUE(window.visible());

  // Asks for 50 by 50 with the frame included; the window has to stop at 300 by 400 inside the
  // frame.
  SetWindowPos(window.native(), nullptr, 0, 0, 50, 50, SWP_NOMOVE | SWP_NOZORDER);
  pump();
  EXPECT_EQ(window.inner_size().width, 300);
  EXPECT_EQ(window.inner_size().height, 400);
}

TEST(MainWindow, AlwaysOnTopTurnsOnAndOff) {
  MainWindow window({});
  window.show(nullptr);
  // The second true shows that the state can be set again after it was cleared.
  for (bool above : {true, false, true}) {
    EXPECT_TRUE(window.set_always_on_top(above));
    pump();
    EXPECT_EQ(window.always_on_top(), above);
    // Compares the window's own answer with the style bit Windows keeps, so the two cannot drift
    // apart unnoticed.
    EXPECT_EQ((GetWindowLongPtrW(window.native(), GWL_EXSTYLE) & WS_EX_TOPMOST) != 0, above);
  }
}

TEST(MainWindow, ReportsActivationAndResizing) {
  std::vector<bool> focus;
  PhysicalSize resized{};
  // The handlers hold references to the locals above. Those are declared first and so destroyed
  // last, and a message sent while the window is being destroyed still finds them.
  MainWindow window({.on_resize = [&](int width, int height) { resized = {width, height}; }});
  window.show([&](bool focused) { focus.push_back(focused); });
  pump();
  // Stops the test here when nothing was reported, as back() on an empty vector is undefined.
  ASSERT_FALSE(focus.empty());
  EXPECT_TRUE(focus.back());
  EXPECT_TRUE(window.focused());
  // The size starts at 0 by 0, so 360 by 520 proves that showing the window already calls
  // on_resize.
  EXPECT_EQ(resized.width, 360);
  EXPECT_EQ(resized.height, 520);

  window.toggle_maximize();
  pump();
  EXPECT_TRUE(window.maximized());
  EXPECT_GT(resized.width, 360);
  window.toggle_maximize();
  pump();
  EXPECT_FALSE(window.maximized());
  EXPECT_EQ(resized.width, 360);
}

TEST(MainWindow, ClosingEndsTheMessageLoop) {
  bool closed = false;
  MainWindow window({.on_closed = [&] {
    closed = true;
    PostQuitMessage(0);
  }});
  window.show(nullptr);
  // Kept from before the close, to ask Windows about the same handle once the window is gone.
  const HWND native = window.native();
  // Posted, not sent: the close waits in the queue until the loop below takes it. PostQuitMessage
  // in on_closed then makes GetMessageW return 0; without it the loop would wait for ever.
  PostMessageW(native, WM_CLOSE, 0, 0);
  MSG message;
  int status = -1;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  // The message that ended the loop is WM_QUIT, whose wParam carries the code given to
  // PostQuitMessage.
  status = static_cast<int>(message.wParam);
  EXPECT_TRUE(closed);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(IsWindow(native));
}

TEST(MainWindow, ReportsMovesAndMinimising) {
  int moves = 0;
  std::vector<bool> shown;
  MainWindow window({.on_move = [&] { ++moves; }, .on_shown = [&](bool now) { shown.push_back(now); }});
  window.show(nullptr);
  pump();
  // Showing the window may report moves of its own, so only an increase from here on counts.
  const int before = moves;
  SetWindowPos(window.native(), nullptr, 30, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  pump();
  EXPECT_GT(moves, before);
  ShowWindow(window.native(), SW_MINIMIZE);
  pump();
  ShowWindow(window.native(), SW_RESTORE);
  pump();
  // Exactly two reports, hidden and then shown again: the first show must add none, and neither
  // change may be reported twice.
  EXPECT_EQ(shown, (std::vector<bool>{false, true}));
}

// An exception of the program's own never unwinds through Windows' frames:
// once the loop runs, the one message's work is dropped and the window goes on.
TEST(MainWindow, AnExceptionStopsAtTheWindowProcedure) {
  // Comes before the window is made, because showing it can already call the throwing handler.
  mark_loop_running();
  int resizes = 0;
  MainWindow window({.on_resize = [&](int, int) {
    ++resizes;
    throw std::runtime_error("a fault in a handler");
  }});
  window.show(nullptr);
  EXPECT_NO_THROW({
    SetWindowPos(window.native(), nullptr, 0, 0, 500, 600, SWP_NOMOVE | SWP_NOZORDER);
    pump();
  });
  // Without this the test would also pass if the handler had never been called and nothing had
  // been thrown.
  EXPECT_GT(resizes, 0);
  EXPECT_TRUE(IsWindow(window.native()));
}

}  // namespace
}  // namespace nuvra::win32
