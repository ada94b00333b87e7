// The COM handlers the web view calls back, under Wine.
#include "win32/com_callback.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "win32/edge_guard.h"

namespace nuvra::win32 {
namespace {

// A handler interface of the web view's shape.
struct DECLSPEC_NOVTABLE ICountHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(int count) = 0;
};
constexpr IID IID_ICountHandler = {0x1c0f3a52, 0x7d21, 0x4e0b, {0x9a, 0x55, 0x10, 0x22, 0x33, 0x44, 0x55, 0x66}};

TEST(ComCallback, RunsItsBodyAndAnswersForItsInterface) {
  int heard = 0;
  const auto handler = callback<ICountHandler, IID_ICountHandler>([&](int count) {
    heard = count;
    return S_OK;
  });
  EXPECT_EQ(handler->Invoke(4), S_OK);
  EXPECT_EQ(heard, 4);
  ComPtr<ICountHandler> same;
  EXPECT_EQ(handler->QueryInterface(IID_ICountHandler, &same), S_OK);
  ComPtr<IDispatch> other;
  EXPECT_EQ(handler->QueryInterface(IID_IDispatch, &other), E_NOINTERFACE);
}

// The web view's frames are not the program's: an exception ends at the
// handler, which answers E_UNEXPECTED once the loop runs.
TEST(ComCallback, AnExceptionStopsAtTheHandler) {
  mark_loop_running();
  const auto handler = callback<ICountHandler, IID_ICountHandler>(
      [](int) -> HRESULT { throw std::runtime_error("a fault in a handler"); });
  HRESULT result = S_OK;
  EXPECT_NO_THROW(result = handler->Invoke(1));
  EXPECT_EQ(result, E_UNEXPECTED);
}

}  // namespace
}  // namespace nuvra::win32
