// Our window shell over GTK 3 and WebKitGTK 4.1: one application, one main
// window, one web view on its own web context showing the app origin.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "context.hpp"
#include "gobject_ptr.hpp"
#include "scheme_handler.hpp"

namespace moonbrick::desktop {

class Shell {
 public:
  Shell(AppContext context, bool automation);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Runs the GTK loop on the calling thread until the main window has closed;
  // returns the loop's exit status.
  int run();

 private:
  static void activate_cb(GtkApplication* app, gpointer self);
  // False when another running app owns the storage directory (it was asked
  // to raise its window instead).
  bool create_main_window(GtkApplication* app);
  void raise_window();
  void print_banner();
  void finish_google_sign_in(const std::string& callback_url);
  static gboolean decide_policy_cb(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* create_cb(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static gboolean permission_request_cb(WebKitWebView* view, WebKitPermissionRequest* request,
                                        gpointer self);
  static void close_cb(WebKitWebView* view, gpointer self);
  static void download_started_cb(WebKitWebContext* context, WebKitDownload* download,
                                  gpointer self);
  static gboolean decide_destination_cb(WebKitDownload* download, const char* suggested,
                                        gpointer self);
  static void web_process_terminated_cb(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer self);
  static void automation_started_cb(WebKitWebContext* context, WebKitAutomationSession* session,
                                    gpointer self);
  static WebKitWebView* create_web_view_cb(WebKitAutomationSession* session, gpointer self);

  AppContext context_;
  bool automation_;
  GObjectPtr<GtkApplication> app_;
  GObjectPtr<WebKitWebContext> web_context_;
  GtkWidget* window_ = nullptr;        // owned by GTK (a toplevel)
  WebKitWebView* web_view_ = nullptr;  // owned by the window
  std::unique_ptr<SchemeHandler> scheme_handler_;
  bool activated_ = false;
  gint64 last_recovery_us_ = 0;  // monotonic time of the last reload after a crash
};

// Saves an app-origin file (`uri`) into the user's download directory, from the
// asset table, on a worker thread.
void start_app_download(const assets::Table& table, const char* uri);

// Hands an outside address to the system's browser (http, https and mailto only).
void open_externally(const char* uri);

}  // namespace moonbrick::desktop
