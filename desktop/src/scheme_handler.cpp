#include "scheme_handler.hpp"

#include <chrono>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "gobject_ptr.hpp"
#include "loopback_return.hpp"
#include "moonbrick/backend.hpp"
#include "origin.hpp"
#include "private_storage.hpp"

namespace moonbrick::desktop {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Answer {
  int status = 200;
  Headers headers;
  std::string body;
};

[[maybe_unused]] Answer json_error(int status, std::string_view message) {
  Answer answer;
  answer.status = status;
  answer.headers = {{"Content-Type", "application/json"}, {"X-Content-Type-Options", "nosniff"}};
  answer.body = std::string(R"({"error":")") + std::string(message) + "\"}";
  return answer;
}

// Largest request body read from the web view: one byte over the backend's limit
// is enough for it to answer 413 without us holding a huge body in memory.
constexpr std::size_t kBodyReadLimit = 64 * 1024 + 1;

// How long the app waits for the browser to come back from the consent page.
constexpr auto kGoogleReturnLifetime = std::chrono::minutes(5);

bool asks_for_consent_address(const std::string& method, const std::string& path) {
  return method == "GET" && path.substr(0, path.find('?')) == "/api/auth/google/url";
}

// The `state` query value of the consent address in a backend answer.
std::string consent_state(const std::string& body) {
  auto answer = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!answer.is_object() || !answer.contains("url") || !answer["url"].is_string()) return {};
  const std::string url = answer["url"].get<std::string>();
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED_QUERY, nullptr);
  if (uri == nullptr) return {};
  std::string state;
  if (const char* query = g_uri_get_query(uri)) {
    if (GHashTable* params = g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr)) {
      if (auto* value = static_cast<const char*>(g_hash_table_lookup(params, "state"))) state = value;
      g_hash_table_unref(params);
    }
  }
  g_uri_unref(uri);
  return state;
}

}  // namespace

struct SchemeHandler::Job {
  SchemeHandler* handler = nullptr;
  GObjectPtr<WebKitURISchemeRequest> request;  // released on the main thread only
  std::string url;
  // Set for /api requests: method, path with query, headers and body stream.
  std::optional<std::string> api_path;
  std::string method;
  Headers headers;
  GObjectPtr<GInputStream> body;  // read on the worker, released on the main thread
  // For the consent-address request: the listener for the sign-in's return,
  // opened on the main thread, armed there once the backend has answered.
  std::unique_ptr<LoopbackReturn> google_return;
  std::string google_redirect_uri;
  Answer answer;
};

SchemeHandler::SchemeHandler(const assets::Table& table, std::string storage_dir,
                             GoogleReturn on_google_return)
    : table_(table), storage_dir_(std::move(storage_dir)), on_google_return_(std::move(on_google_return)) {}

SchemeHandler::~SchemeHandler() = default;

void SchemeHandler::install(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, std::string(kAppScheme).c_str(), &request_cb,
                                         this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kAppScheme).c_str());
}

// Main thread: copy what the worker needs out of the request, then hand it over.
void SchemeHandler::request_cb(WebKitURISchemeRequest* request, gpointer self) {
  auto job = std::make_unique<Job>();
  job->handler = static_cast<SchemeHandler*>(self);
  job->request = GObjectPtr<WebKitURISchemeRequest>::ref(request);
  job->url = webkit_uri_scheme_request_get_uri(request);
#if MOONBRICK_HAVE_BACKEND
  job->api_path = api_path(job->url);
  if (job->api_path) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    job->method = method != nullptr ? method : "GET";
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
      soup_message_headers_foreach(
          headers,
          [](const char* name, const char* value, gpointer out) {
            static_cast<Headers*>(out)->emplace_back(name, value);
          },
          &job->headers);
    }
    job->body = GObjectPtr<GInputStream>(webkit_uri_scheme_request_get_http_body(request));
    if (asks_for_consent_address(job->method, *job->api_path) && origin_allowed(job->headers)) {
      job->google_return = LoopbackReturn::open(kGoogleReturnLifetime);
      if (job->google_return) job->google_redirect_uri = job->google_return->redirect_uri();
    }
  }
#endif
  GTask* task = g_task_new(nullptr, nullptr, &done_cb, nullptr);
  g_task_set_task_data(task, job.release(), [](gpointer data) { delete static_cast<Job*>(data); });
  g_task_run_in_thread(task, &work_cb);
  g_object_unref(task);
}

// Worker thread: no WebKit or GTK call here.
void SchemeHandler::work_cb(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto& job = *static_cast<Job*>(data);
  if (job.api_path) {
    job.handler->answer_api(job);
  } else {
    auto response = assets::resolve(job.handler->table_, job.url, kAppOrigin);
    job.answer = {response.status, std::move(response.headers), std::move(response.body)};
  }
  g_task_return_boolean(task, TRUE);
}

void SchemeHandler::answer_api(Job& job) {
#if MOONBRICK_HAVE_BACKEND
  if (!origin_allowed(job.headers)) {
    job.answer = json_error(403, "cross-origin request refused");
    return;
  }
  std::string body;
  if (job.body) {
    char buffer[16384];
    while (body.size() < kBodyReadLimit) {
      gssize n = g_input_stream_read(job.body.get(), buffer, sizeof buffer, nullptr, nullptr);
      if (n <= 0) break;
      body.append(buffer, static_cast<std::size_t>(n));
    }
  }
  if (asks_for_consent_address(job.method, *job.api_path) && job.google_redirect_uri.empty()) {
    // Without a listener the provider could not send the browser back.
    job.answer = json_error(503, "Google sign-in cannot wait for its return right now.");
    return;
  }
  std::string error;
  backend::Backend* backend = this->backend(&error);
  if (backend == nullptr) {
    std::fprintf(stderr, "moonbrick: cannot open the account database: %s\n", error.c_str());
    job.answer = json_error(503, "account storage unavailable");
    return;
  }
  auto response = backend->handle({.method = job.method,
                                   .path = *job.api_path,
                                   .headers = job.headers,
                                   .body = std::move(body),
                                   .oauth_redirect_uri = job.google_redirect_uri});
  job.answer = {response.status, std::move(response.headers), std::move(response.body)};
#else
  (void)job;
#endif
}

backend::Backend* SchemeHandler::backend(std::string* error) {
#if MOONBRICK_HAVE_BACKEND
  // Opened on first use, on a worker, so start-up never waits for the database.
  std::lock_guard lock(backend_mutex_);
  if (!backend_) {
    const std::string database = storage_dir_ + "/moonbrick.db";
    const AtRestKey key = desktop_at_rest_key(database, storage_dir_ + "/at-rest.key");
    if (key.key.empty()) {
      *error = key.error;
      return nullptr;
    }
    // The window is the only client and its one user owns the machine: the
    // first local account with the administrator address is the administrator,
    // and a database copied here without its key still opens (its keys answer
    // as empty, with the reason in the log).
    backend_ = backend::Backend::open({.database = "sqlite:" + database,
                                       .admin_email = backend::kDefaultAdminEmail,
                                       .at_rest_key = key.key,
                                       .strict_at_rest_key = false,
                                       .admin_by_sign_up = true},
                                      error);
  }
  return backend_.get();
#else
  (void)error;
  return nullptr;
#endif
}

void SchemeHandler::await_google_return(Job& job) {
  const std::string state = job.answer.status == 200 ? consent_state(job.answer.body) : std::string();
  if (state.empty()) return;  // no sign-in under way: the listener closes with the job
  // Only the newest sign-in can come back; an older listener is closed now.
  google_return_ = std::move(job.google_return);
  const std::uint64_t generation = ++google_generation_;
  google_return_->arm(state, [this, generation](ReturnedCode returned) {
    google_returned(generation, returned);
  });
}

void SchemeHandler::google_returned(std::uint64_t generation, const ReturnedCode& returned) {
  if (generation != google_generation_) return;
  google_return_.reset();  // its thread has ended or is ending: it answered its one request
  if (on_google_return_) on_google_return_(callback_url(returned));
}

// Main thread again: build the WebKit response and finish the request.
void SchemeHandler::done_cb(GObject*, GAsyncResult* result, gpointer) {
  auto& job = *static_cast<Job*>(g_task_get_task_data(G_TASK(result)));
  if (job.google_return) job.handler->await_google_return(job);
  auto* body = new std::string(std::move(job.answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  const auto size = static_cast<gint64>(g_bytes_get_size(bytes));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);

  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(job.answer.status),
                                        nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : job.answer.headers) {
    // fetch() sees Content-Type only when it is in this list as well.
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(response.get(), value.c_str());
    }
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(job.request.get(), response.get());
  // The task's data may be freed on the worker that ran it; drop our references
  // to the WebKit request and its body stream (which shares the request's
  // body, counted without atomics) here, on the main thread.
  job.body = GObjectPtr<GInputStream>();
  job.request = GObjectPtr<WebKitURISchemeRequest>();
}

}  // namespace moonbrick::desktop
