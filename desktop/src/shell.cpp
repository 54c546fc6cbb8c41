#include "shell.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <glib/gstdio.h>

#include "downloads.hpp"
#include "origin.hpp"
#include "private_storage.hpp"
#include "single_instance.hpp"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace moonbrick::desktop {
namespace {

constexpr std::string_view kBanner =
    "\xF0\x9F\x9A\x80 [Moonbrick Desktop] Rurovadiz Desktop Engine initialized.\n";
static_assert(kBanner.size() == 63);

[[noreturn]] void setup_failed(const std::string& error) {
  std::fprintf(stderr, "Failed to setup app: %s\n", error.c_str());
  std::exit(1);
}

// $XDG_DATA_HOME/<identifier>, or ~/.local/share/<identifier> without the variable.
std::string storage_directory(std::string_view identifier) {
  GCharPtr path(g_build_filename(g_get_user_data_dir(), std::string(identifier).c_str(), nullptr));
  return path.get();
}

}  // namespace

void open_externally(const char* uri) {
  if (uri == nullptr || !may_open_externally(uri)) return;
  g_app_info_launch_default_for_uri_async(
      uri, nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        GErrorPtr error;
        if (!g_app_info_launch_default_for_uri_finish(result, error.out())) {
          std::fprintf(stderr, "moonbrick: cannot open the address in the system browser: %s\n",
                       error.message());
        }
      },
      nullptr);
}

Shell::Shell(AppContext context, bool automation)
    : context_(std::move(context)), automation_(automation) {
  // No application id: the app is not registered with the desktop (no D-Bus
  // name), and every start is its own instance.
  app_ = GObjectPtr<GtkApplication>(gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE));
  g_signal_connect(app_.get(), "activate", G_CALLBACK(&activate_cb), this);
}

Shell::~Shell() {
  if (app_) g_signal_handlers_disconnect_by_data(app_.get(), this);
  if (web_context_) g_signal_handlers_disconnect_by_data(web_context_.get(), this);
}

int Shell::run() {
  // Arguments are not passed on: the program takes no options, and GTK's own
  // (--display, --gtk-debug ...) must not change its behaviour either.
  return g_application_run(G_APPLICATION(app_.get()), 0, nullptr);
}

void Shell::activate_cb(GtkApplication* app, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  if (shell->activated_) return;  // activate can only come once without an id, but be sure
  shell->activated_ = true;
  if (!shell->create_main_window(app)) {
    // Another start owns the storage directory: this one ends without a
    // window and without the banner.
    g_application_quit(G_APPLICATION(app));
    return;
  }
  shell->print_banner();
}

bool Shell::create_main_window(GtkApplication* app) {
  const WindowConfig& cfg = context_.config.window;

  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
               cfg.prefer_dark ? TRUE : FALSE, nullptr);

  const std::string storage = storage_directory(context_.config.identifier);
  if (!make_private_directory(storage)) {
    setup_failed("cannot create the storage directory " + storage + ": " + std::strerror(errno));
  }
  std::string instance_error;
  const auto role = SingleInstance::claim(storage, [this] { raise_window(); }, &instance_error);
  if (role == SingleInstance::Role::kSecondary) {
    if (instance_error.empty()) {
      std::fprintf(stderr, "moonbrick: Moonbrick Video is already running; its window was brought to the front\n");
    } else {
      std::fprintf(stderr, "moonbrick: Moonbrick Video is already running but did not answer: %s\n",
                   instance_error.c_str());
    }
    return false;
  }
  if (!instance_error.empty()) {
    std::fprintf(stderr, "moonbrick: a second start will not find this window: %s\n",
                 instance_error.c_str());
  }

  GObjectPtr<WebKitWebsiteDataManager> data_manager(webkit_website_data_manager_new(
      "base-data-directory", storage.c_str(), "base-cache-directory", storage.c_str(), nullptr));
  // Our own context: nothing is shared with WebKit's default one.
  web_context_ = GObjectPtr<WebKitWebContext>(
      webkit_web_context_new_with_website_data_manager(data_manager.get()));
  webkit_web_context_set_sandbox_enabled(web_context_.get(), TRUE);
  GCharPtr cookies(g_build_filename(storage.c_str(), "cookies.sqlite", nullptr));
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(data_manager.get()), cookies.get(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

  scheme_handler_ = std::make_unique<SchemeHandler>(
      *context_.assets, storage, [this](const std::string& callback_url) { finish_google_sign_in(callback_url); });
  scheme_handler_->install(web_context_.get());

  g_signal_connect(web_context_.get(), "download-started", G_CALLBACK(&download_started_cb), this);

  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
    g_signal_connect(web_context_.get(), "automation-started", G_CALLBACK(&automation_started_cb),
                     this);
  }

  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
#if MOONBRICK_DEVTOOLS
  webkit_settings_set_enable_developer_extras(settings.get(), TRUE);
#else
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
#endif
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  // Measured (bench/desktop.sh): without accelerated compositing the process
  // tree needs about a third less memory and the first page shows sooner, and
  // the web UI has nothing that needs a compositor.
  webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Test runs read the page's console from our output: the desktop tests fail
  // on any content-security violation it reports.
  if (automation_) webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), TRUE);

  web_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,               //
                                           "web-context", web_context_.get(),  //
                                           "settings", settings.get(),         //
                                           "is-controlled-by-automation",
                                           automation_ ? TRUE : FALSE, nullptr));
  g_signal_connect(web_view_, "decide-policy", G_CALLBACK(&decide_policy_cb), this);
  g_signal_connect(web_view_, "create", G_CALLBACK(&create_cb), this);
  g_signal_connect(web_view_, "permission-request", G_CALLBACK(&permission_request_cb), this);
  g_signal_connect(web_view_, "close", G_CALLBACK(&close_cb), this);
  g_signal_connect(web_view_, "web-process-terminated", G_CALLBACK(&web_process_terminated_cb),
                   this);

  window_ = gtk_application_window_new(app);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, std::string(cfg.title).c_str());
  gtk_window_set_default_size(window, cfg.width, cfg.height);
  GdkGeometry hints{};
  hints.min_width = cfg.min_width;
  hints.min_height = cfg.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, cfg.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(window, cfg.decorations ? TRUE : FALSE);

  if (context_.icon != nullptr) {
    GBytes* pixels = g_bytes_new_static(context_.icon->data(), context_.icon->size());
    GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8,
                                                         kIconSize, kIconSize, kIconSize * 4));
    g_bytes_unref(pixels);
    gtk_window_set_icon(window, icon.get());
  }

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));
  gtk_widget_show_all(window_);
  gtk_widget_grab_focus(GTK_WIDGET(web_view_));
  webkit_web_view_load_uri(web_view_, std::string(kAppStartUrl).c_str());
  return true;
}

// A later start asked for the window: show it on top, with the X server's time
// so that focus-stealing prevention lets it through.
void Shell::raise_window() {
  if (window_ == nullptr) return;
  guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
  GdkWindow* native = gtk_widget_get_window(window_);
  if (native != nullptr && GDK_IS_X11_WINDOW(native)) time = gdk_x11_get_server_time(native);
#endif
  gtk_window_present_with_time(GTK_WINDOW(window_), time);
}

// The browser came back from the consent page: bring the window to the front
// (the user was in the browser) and let the web UI finish the sign-in.
void Shell::finish_google_sign_in(const std::string& callback_url) {
  if (window_ == nullptr || web_view_ == nullptr) return;
  gtk_window_present_with_time(GTK_WINDOW(window_), GDK_CURRENT_TIME);
  webkit_web_view_load_uri(web_view_, callback_url.c_str());
}

void Shell::print_banner() {
  std::fwrite(kBanner.data(), 1, kBanner.size(), stdout);
  std::fflush(stdout);
}

// The main view only ever shows the app origin. Outside addresses go to the
// system browser; blob and data URLs made by the page may only end as
// downloads; everything else (file:, about: ...) is dropped.
gboolean Shell::decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // The main view shows only pages of the app origin. Anything else that
    // arrives there (a blob or data URL the page offered for download, a file
    // WebKit cannot show) is saved as a download instead.
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) {
      return FALSE;
    }
    const char* uri = webkit_uri_response_get_uri(
        webkit_response_policy_decision_get_response(response_decision));
    if (uri != nullptr && is_app_url(uri)) {
      if (webkit_response_policy_decision_is_mime_type_supported(response_decision)) return FALSE;
      // WebKit cannot turn a load of our own scheme into a download; save it ourselves.
      webkit_policy_decision_ignore(decision);
      start_app_download(*static_cast<Shell*>(self)->context_.assets, uri);
      return TRUE;
    }
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr &&
      (is_app_url(uri) || is_download_source(uri))) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  open_externally(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A page asking for a new window gets none; its address opens outside instead.
GtkWidget* Shell::create_cb(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  open_externally(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  return nullptr;
}

gboolean Shell::permission_request_cb(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

// The page (or a WebDriver session) closed the view: close the window with it.
void Shell::close_cb(WebKitWebView*, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  if (shell->window_ != nullptr) gtk_widget_destroy(std::exchange(shell->window_, nullptr));
}

// A crashed page would leave an empty window for good: load it again in a new
// web process. Everything the web UI keeps is in local storage, so it comes back
// as it was. A page that crashes again right away is left alone rather than
// reloaded in a loop.
void Shell::web_process_terminated_cb(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                      gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  constexpr gint64 kMinInterval = 10 * G_USEC_PER_SEC;
  const gint64 now = g_get_monotonic_time();
  if (shell->last_recovery_us_ != 0 && now - shell->last_recovery_us_ < kMinInterval) {
    std::fprintf(stderr, "moonbrick: the page stopped again right after a reload; not reloading\n");
    return;
  }
  shell->last_recovery_us_ = now;
  std::fprintf(stderr, "moonbrick: the page's process ended unexpectedly; reloading the page\n");
  webkit_web_view_reload(view);
}

namespace {

// The user's download directory, created if missing; empty when it cannot be.
std::string download_directory() {
  const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  GCharPtr fallback(g_build_filename(g_get_home_dir(), "Downloads", nullptr));
  std::string dir = special != nullptr ? special : fallback.get();
  // The process runs with umask 077 for its own data; what the user saves
  // elsewhere gets the permissions the user's own umask gives.
  const bool existed = g_file_test(dir.c_str(), G_FILE_TEST_IS_DIR);
  const int made = g_mkdir_with_parents(dir.c_str(), 0755);
  const int error = errno;
  if (made == 0 && !existed) g_chmod(dir.c_str(), 0777 & ~user_umask());
  if (made != 0) {
    std::fprintf(stderr, "moonbrick: cannot create the download directory %s: %s\n", dir.c_str(),
                 std::strerror(error));
    return {};
  }
  return dir;
}

std::string free_download_path(const std::string& dir, std::string_view suggested) {
  return unique_path(dir, safe_file_name(suggested), [](const std::string& p) {
    return g_file_test(p.c_str(), G_FILE_TEST_EXISTS);
  });
}

// One app-origin file to save as a download, off the main thread.
struct AppDownload {
  const assets::Table* table;
  std::string uri;
};

void save_app_download(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto& job = *static_cast<AppDownload*>(data);
  std::string_view path = job.uri;
  path = path.substr(0, path.find_first_of("?#"));
  // Only a file of the web build is saved: for any other path the resolver
  // answers with the entry document, which would land on disk under the
  // requested name.
  GCharPtr key(g_uri_unescape_string(
      std::string(path.substr(std::min(path.size(), kAppOrigin.size()))).c_str(), nullptr));
  assets::Response response;
  response.status = 404;
  if (key.get() != nullptr && assets::find(*job.table, key.get()) != nullptr) {
    response = assets::resolve(*job.table, job.uri, kAppOrigin);
  }
  if (response.status != 200) {
    std::fprintf(stderr, "moonbrick: a download failed: %s is not available\n", job.uri.c_str());
  } else if (std::string dir = download_directory(); !dir.empty()) {
    const std::string last(path.substr(path.rfind('/') + 1));
    GCharPtr name(g_uri_unescape_string(last.c_str(), nullptr));
    const std::string target = free_download_path(dir, name.get() != nullptr ? name.get() : "");
    GErrorPtr error;
    if (!g_file_set_contents(target.c_str(), response.body.data(),
                             static_cast<gssize>(response.body.size()), error.out())) {
      std::fprintf(stderr, "moonbrick: a download failed: %s\n", error.message());
    } else {
      g_chmod(target.c_str(), 0666 & ~user_umask());
    }
  }
  g_task_return_boolean(task, TRUE);
}

}  // namespace

void start_app_download(const assets::Table& table, const char* uri) {
  GTask* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
  g_task_set_task_data(task, new AppDownload{&table, uri},
                       [](gpointer p) { delete static_cast<AppDownload*>(p); });
  g_task_run_in_thread(task, &save_app_download);
  g_object_unref(task);
}

void Shell::download_started_cb(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  if (uri != nullptr && is_app_url(uri)) {
    // WebKit's downloader cannot read our own scheme: save the file from the
    // asset table ourselves, on a worker.
    webkit_download_cancel(download);
    start_app_download(*shell->context_.assets, uri);
    return;
  }
  g_signal_connect(download, "decide-destination", G_CALLBACK(&decide_destination_cb), self);
  g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* d, gpointer) {
                     const char* destination = webkit_download_get_destination(d);
                     if (destination == nullptr) return;
                     GCharPtr path(g_filename_from_uri(destination, nullptr, nullptr));
                     if (path.get() != nullptr) g_chmod(path.get(), 0666 & ~user_umask());
                   }),
                   nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError* error, gpointer) {
                     std::fprintf(stderr, "moonbrick: a download failed: %s\n", error->message);
                   }),
                   nullptr);
}

// Saves into the user's download directory under the suggested name, never
// over an existing file.
gboolean Shell::decide_destination_cb(WebKitDownload* download, const char* suggested, gpointer) {
  const std::string dir = download_directory();
  if (dir.empty()) {
    webkit_download_cancel(download);
    return TRUE;
  }
  const std::string path = free_download_path(dir, suggested != nullptr ? suggested : "");
  GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri.get());
  return TRUE;
}

void Shell::automation_started_cb(WebKitWebContext*, WebKitAutomationSession* session,
                                  gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(shell->context_.package.name).c_str());
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&create_web_view_cb), self);
}

// The session drives the one main view; it never gets a second one.
WebKitWebView* Shell::create_web_view_cb(WebKitAutomationSession*, gpointer self) {
  return static_cast<Shell*>(self)->web_view_;
}

}  // namespace moonbrick::desktop
