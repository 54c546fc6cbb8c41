// Plain HTTP/1.1 over a loopback socket, byte for byte as given, for tests that
// need requests no well-behaved client library would send.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace moonbrick::testing {

// A status of 0 also results when read_answer finds no "HTTP/1.1 " status line or no end of
// headers.
struct Answer {
  int status = 0;  // 0: no answer (connection refused or closed)
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  // Names must be given in lower case because read_answer lower-cases them. A missing header
  // yields "".
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// The loopback address this thread's requests come from ("127.0.0.2" ...);
// empty: the kernel's choice (127.0.0.1). Lets a test play several clients.
inline thread_local std::string t_source_address;

// Returns -1 when the bind or the connect fails. Binding first fixes the source address per
// thread. The 30 s receive timeout keeps a server that never answers from hanging the test.
inline int connect_to(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (!t_source_address.empty()) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, t_source_address.c_str(), &from.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      close(fd);
      return -1;
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  timeval tv{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// send may write only part of the data, so it is called until everything has gone. MSG_NOSIGNAL
// turns a closed peer into a failed send instead of a SIGPIPE that would kill the test process.
inline bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until the peer closes, or until an error or the receive timeout, which relies on the
// "Connection: close" the request sends. For "HTTP/1.1 200 OK" the three characters from index 9
// give 200. Each header value starts after the colon and any spaces, and a repeated header keeps
// its last value.
inline Answer read_answer(int fd) {
  std::string raw;
  char buf[65536];
  for (;;) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<std::size_t>(n));
  }
  Answer a;
  const auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos || raw.rfind("HTTP/1.1 ", 0) != 0) return a;
  a.status = std::stoi(raw.substr(9, 3));
  std::size_t pos = raw.find("\r\n") + 2;
  while (pos < end) {
    const auto eol = raw.find("\r\n", pos);
    const std::string line = raw.substr(pos, eol - pos);
    const auto colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    a.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    pos = eol + 2;
  }
  a.body = raw.substr(end + 4);
  return a;
}

// One request on its own connection ("Connection: close").
inline Answer request(int port, const std::string& method, const std::string& target,
               const std::optional<std::string>& body = std::nullopt,
               const std::string& content_type = "application/json", const std::string& token = "") {
  // Every request opens its own connection and asks the server to close it, which is how
  // read_answer knows the answer has ended.
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!token.empty()) req += "Authorization: Bearer " + token + "\r\n";
  // std::nullopt sends no body headers, while "" sends Content-Length: 0. An empty content_type
  // leaves out Content-Type but keeps Content-Length.
  if (body) {
    if (!content_type.empty()) req += "Content-Type: " + content_type + "\r\n";
    req += "Content-Length: " + std::to_string(body->size()) + "\r\n";
  }
  req += "\r\n";
  if (body) req += *body;
  const int fd = connect_to(port);
  // A failed connection returns a default Answer with status 0.
  if (fd < 0) return {};
  send_all(fd, req);
  Answer a = read_answer(fd);
  close(fd);
  return a;
}

}  // namespace moonbrick::testing
