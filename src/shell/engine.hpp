#pragma once
// The web engine the windows' views run in: one web context with its own data and
// cache folders, its pages' processes confined, and the "vorn" scheme served
// through it. Each view is served from the pages its shell names for it, so an
// engine may outlive a shell and serve the next one.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/assets/assets.hpp"
#include "base/error.hpp"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace vorn::shell {

class Engine {
 public:
  struct Folders {
    std::filesystem::path data, cache;
  };
  // The application's own: "webview" in its data and cache folders.
  static Folders app_folders();

  // Initialises GTK on the calling thread (the main thread) when that is not done
  // yet. Fails when no display can be opened.
  static Result<std::shared_ptr<Engine>> create(const Folders& folders);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  WebKitWebContext* context() const { return context_; }

  // What the scheme answers a view: the assets `find` gives, under the policy.
  struct Pages {
    std::function<const assets::Asset*(std::string_view)> find;
    std::string csp;
  };
  // Serves the view's requests from the pages, which must outlive the view.
  static void serve(WebKitWebView* view, const Pages& pages);
  // The view's pages are going: its later requests find nothing.
  static void stop_serving(WebKitWebView* view);

 private:
  explicit Engine(WebKitWebContext* context) : context_(context) {}
  WebKitWebContext* context_;
};

}  // namespace vorn::shell
