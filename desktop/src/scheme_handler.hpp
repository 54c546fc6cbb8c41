// Answers the web view's requests to moonbrick://localhost. Each request is
// resolved on a worker thread (Brotli decoding or the backend never run on the
// GTK loop); the answer is handed back to the main thread, which alone touches
// WebKit objects, and every request is finished exactly once.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <mutex>
#include <string>

#include "moonbrick/assets.hpp"

namespace moonbrick::backend {
class Backend;
}

namespace moonbrick::desktop {

class SchemeHandler {
 public:
  // `storage_dir` holds the backend's database, opened on the first /api request.
  SchemeHandler(const assets::Table& table, std::string storage_dir);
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

  const assets::Table& table_;
  std::string storage_dir_;
  std::mutex backend_mutex_;
  std::unique_ptr<backend::Backend> backend_;
};

}  // namespace moonbrick::desktop
