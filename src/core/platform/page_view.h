// The web view in the main window that shows the interface page.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/hosting/page_server.h"

namespace nuvra {

// What the view hands to the core. Contract: called on the main thread only;
// nothing here blocks or fails.
class PageClient {
 public:
  virtual ~PageClient() = default;

  // The response to a request for `url_path`, the request URL after the page origin.
  virtual AssetResponse respond(std::string_view url_path) const = 0;

  // One message text the bridge posted. `on_own_page`: the view shows a
  // document of the page origin right now. `answer` hands the answer text to
  // the page; it is called once, on the main thread.
  virtual void receive(std::string_view message, bool on_own_page, std::function<void(std::string)> answer) = 0;

  // A new document was committed in the view: the previous page is gone.
  virtual void document_changed() = 0;
};

// Contract: main thread only; no call blocks. A view that cannot be created
// (no web engine installed) is the backend's fatal start-up failure, which it
// reports itself, with exit code 101.
class PageView {
 public:
  virtual ~PageView() = default;

  // The JavaScript function `(receive) => post` that carries the bridge's
  // messages in this engine (see bridge_script).
  virtual std::string_view bridge_transport() const = 0;

  // Creates the web view in the main window. Requests to `origin` are answered
  // by `client` and nothing outside it is shown; `scripts` run in the top frame
  // at every load of a document at `origin`, in order, before the page's own.
  // The view keeps its profile (caches, site storage) in the platform's
  // per-user folder for it under the application identifier, apart from the
  // settings folder. `client` outlives the view.
  virtual void open(std::string_view origin, std::vector<std::string> scripts, PageClient& client) = 0;

  // Navigates to `url`, a document at the origin.
  virtual void load(const std::string& url) = 0;

  // Runs `script` in the top frame while the view shows a document at the
  // origin; drops it otherwise.
  virtual void run_script(const std::string& script) = 0;
};

}  // namespace nuvra
