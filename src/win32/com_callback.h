// COM objects for the completion and event handlers the web view calls back:
// one small reference-counted object per handler, around a function.
#pragma once

#include <windows.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <utility>

#include "win32/edge_guard.h"

namespace nuvra::win32 {

using Microsoft::WRL::ComPtr;

template <class Interface, const IID& kIid, class Method = decltype(&Interface::Invoke)>
class ComCallback;

template <class Interface, const IID& kIid, class... Args>
class ComCallback<Interface, kIid, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final : public Interface {
 public:
  explicit ComCallback(std::function<HRESULT(Args...)> body) : body_(std::move(body)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kIid)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    try {
      return body_(args...);
    } catch (...) {
      stopped_at_edge("a web view callback");
      return E_UNEXPECTED;
    }
  }

 private:
  ~ComCallback() = default;

  std::function<HRESULT(Args...)> body_;
  std::atomic<ULONG> references_{1};
};

// The handler `Interface` (whose interface id is `kIid`) that runs `body`.
template <class Interface, const IID& kIid, class Body>
ComPtr<Interface> callback(Body body) {
  ComPtr<Interface> handler;
  handler.Attach(new ComCallback<Interface, kIid>(std::move(body)));
  return handler;
}

}  // namespace nuvra::win32
