/*
 * Makes blocking outgoing GET and form POST requests, each on a fresh libcurl easy handle. get and
 * post_form build an Easy, set their method options and hand the handle to perform. perform first
 * refuses any URL that url_allowed rejects, then applies the shared rules: no redirects, TLS peer
 * and host checks, deadlines, no proxy, and a body cap enforced by write_cb. The Answer's reached
 * flag separates an HTTP reply of any status from a transport failure.
 */
#include "https_client.hpp"

#include <curl/curl.h>

#include <cctype>
#include <mutex>

namespace moonbrick::backend::https {
namespace {

// Milliseconds: 5 s to connect and 15 s for the whole exchange.
constexpr long kConnectTimeoutMs = 5000;
constexpr long kTotalTimeoutMs = 15000;
constexpr std::size_t kMaxAnswerBytes = 1024 * 1024;

// std::call_once runs curl_global_init exactly once, even when several threads build their first
// Easy at the same time.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Collects the body across write_cb calls; too_large records that the cap, not the network, ended
// the transfer.
struct Sink {
  std::string body;
  bool too_large = false;
};

size_t write_cb(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  // With 1,048,000 bytes held, a 1,000-byte chunk gives 1,049,000 > 1,048,576, so the whole chunk
  // is refused, not partly kept.
  if (sink->body.size() + n > kMaxAnswerBytes) {
    sink->too_large = true;
    return 0;  // makes curl stop with a write error
  }
  sink->body.append(data, n);
  return n;
}

// scheme://host[:port]/... -> host (without brackets), or "" when unreadable.
std::string host_of(std::string_view url, std::string_view* scheme) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return {};
  *scheme = url.substr(0, sep);
  std::string_view rest = url.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (rest.find('@') != std::string_view::npos) return {};  // no credentials in provider URLs
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    return close == std::string_view::npos ? std::string() : std::string(rest.substr(1, close - 1));
  }
  return std::string(rest.substr(0, rest.find(':')));
}

bool loopback_host(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  // 127.0.0.0/8 written as a dotted quad.
  if (host.rfind("127.", 0) != 0) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

Answer perform(CURL* curl, const std::string& url) {
  Answer answer;
  // A refused URL never reaches curl, and its Answer stays unreached.
  if (!url_allowed(url)) {
    answer.error = "refused address (https only, plain http only to loopback): " + url;
    return answer;
  }
  Sink sink;
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect comes back as a plain 3xx answer, so it cannot lead to an address url_allowed would
  // refuse.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kTotalTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &write_cb);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "moonbrick-backend");
  // A proxy from the environment would see the client secret and the code.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  const CURLcode rc = curl_easy_perform(curl);
  if (rc != CURLE_OK) {
    // Preference: the size cap, then curl's detailed buffer text, then the generic text for the
    // code.
    answer.error = sink.too_large ? "answer too large" : (error[0] ? error : curl_easy_strerror(rc));
    return answer;
  }
  // Any HTTP answer counts as reached, 4xx and 5xx included; the caller judges the status.
  answer.reached = true;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  answer.body = std::move(sink.body);
  return answer;
}

// Owns one easy handle for a single request; handle stays null when curl_easy_init fails, and get
// and post_form check for that.
struct Easy {
  Easy() {
    global_init();
    handle = curl_easy_init();
  }
  ~Easy() {
    if (handle != nullptr) curl_easy_cleanup(handle);
  }
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;
  CURL* handle;
};

}  // namespace

bool url_allowed(std::string_view url) {
  std::string_view scheme;
  const std::string host = host_of(url, &scheme);
  // An empty host also covers URLs with credentials or without "://", so those are refused
  // whatever their scheme.
  if (host.empty()) return false;
  if (scheme == "https") return true;
  return scheme == "http" && loopback_host(host);
}

// Only letters, digits and - . _ ~ pass through; every other byte is percent-encoded, so a space
// becomes %20, not +.
std::string escape(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

Answer get(const std::string& url) {
  Easy easy;
  if (easy.handle == nullptr) return Answer{false, 0, {}, "curl_easy_init failed"};
  curl_easy_setopt(easy.handle, CURLOPT_HTTPGET, 1L);
  return perform(easy.handle, url);
}

Answer post_form(const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields) {
  Easy easy;
  if (easy.handle == nullptr) return Answer{false, 0, {}, "curl_easy_init failed"};
  std::string body;
  for (const auto& [name, value] : fields) {
    // Example: {{"code","a b"},{"x","1"}} gives "code=a%20b&x=1".
    if (!body.empty()) body += '&';
    body += escape(name) + '=' + escape(value);
  }
  curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
  curl_easy_setopt(easy.handle, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy.handle, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(easy.handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  Answer answer = perform(easy.handle, url);
  // Freed only after perform, because the handle points at the list until the transfer ends.
  curl_slist_free_all(headers);
  return answer;
}

}  // namespace moonbrick::backend::https
