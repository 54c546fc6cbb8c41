// Answers the web view's requests to moonbrick://localhost. Each request is
// resolved on a worker thread (Brotli decoding or the backend never run on the
// GTK loop); the answer is handed back to the main thread, which alone touches
// WebKit objects, and every request is finished exactly once.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "moonbrick/assets.hpp"

namespace moonbrick::backend {
class Backend;
}

namespace moonbrick::desktop {

class LoopbackReturn;
struct ReturnedCode;

class SchemeHandler {
 public:
  // Called on the main thread with the app-origin address that finishes a
  // Google sign-in ("moonbrick://localhost/auth/callback?code=...").
  using GoogleReturn = std::function<void(const std::string& callback_url)>;

  // `storage_dir` holds the backend's database, opened on the first /api request.
  SchemeHandler(const assets::Table& table, std::string storage_dir, GoogleReturn on_google_return = {});
  ~SchemeHandler();
  SchemeHandler(const SchemeHandler&) = delete;
  SchemeHandler& operator=(const SchemeHandler&) = delete;

  // Registers the scheme on `context` as secure and CORS-enabled. The handler
  // must outlive the context.
  void install(WebKitWebContext* context);

 private:
  struct Job;
  static void request_cb(WebKitURISchemeRequest* request, gpointer self);
  static void work_cb(GTask* task, gpointer source, gpointer job, GCancellable* cancellable);
  static void done_cb(GObject* source, GAsyncResult* result, gpointer unused);
  void answer_api(Job& job);
  backend::Backend* backend(std::string* error);
  // Main thread: the consent address has been handed out; wait for its return.
  void await_google_return(Job& job);
  void google_returned(std::uint64_t generation, const ReturnedCode& returned);

  const assets::Table& table_;
  std::string storage_dir_;
  std::mutex backend_mutex_;
  std::unique_ptr<backend::Backend> backend_;
  GoogleReturn on_google_return_;
  // The listener of the latest Google sign-in (main thread only); a newer
  // sign-in replaces and closes the previous one.
  std::unique_ptr<LoopbackReturn> google_return_;
  std::uint64_t google_generation_ = 0;
};

}  // namespace moonbrick::desktop
