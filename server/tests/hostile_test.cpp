// moonbrick_server against hostile clients: slow and idle connections, floods
// of connections, endless or oversized bodies, smuggling attempts, foreign Host
// names and control bytes meant for the log. Every client loop here is bounded
// in count and in time, and talks only to the child server on loopback.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "child_server.hpp"
#include "raw_http.hpp"

namespace moonbrick::testing {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A fresh directory for the server's database file. mkdtemp fills in the XXXXXX and creates it,
// and the destructor removes it with everything inside.
class TempDir {
 public:
  TempDir() {
    char templ[] = "/tmp/moonbrick-hostile-test-XXXXXX";
    path_ = mkdtemp(templ);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The "error" text of a JSON refusal, or "" when the body is not one.
std::string error_of(const std::string& body) {
  // With allow_exceptions false, bad JSON parses to a discarded value, which is not an object, so
  // a body that is not JSON gives "".
  const json j = json::parse(body, nullptr, false);
  return j.is_object() && j.contains("error") && j["error"].is_string() ? j["error"].get<std::string>() : "";
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Resident memory of a process in KiB.
long rss_kib(pid_t pid) {
  // Finds the "VmRSS:" line of /proc/<pid>/status; stol skips the spaces and stops at " kB".
  // Example: "VmRSS:     5120 kB" gives 5120. Returns -1 when the file or the line is missing.
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// A client connection that reads answers one at a time by their framing, so
// several answers on one keep-alive connection can be told apart.
class Conn {
 public:
  // SO_RCVTIMEO bounds every recv on this socket, so a silent server makes next() return status 0
  // instead of hanging. The milliseconds are split into seconds and microseconds: 1500 ms gives
  // {1, 500000}. A failed connect leaves fd_ negative and ok() false.
  explicit Conn(int port, std::chrono::milliseconds read_timeout = 10s) : fd_(connect_to(port)) {
    if (fd_ >= 0) {
      timeval tv{static_cast<time_t>(read_timeout.count() / 1000),
                 static_cast<suseconds_t>(read_timeout.count() % 1000 * 1000)};
      setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
  }
  ~Conn() {
    if (fd_ >= 0) close(fd_);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool send(std::string_view data) { return send_all(fd_, data); }

  // The next answer; status 0 when the connection ended or timed out first.
  // `head`: the answer to a HEAD request, whose Content-Length has no body.
  Answer next(bool head = false) {
    // Bytes after one answer stay in pending_ for the next call, which is what separates pipelined
    // answers. A head not starting with "HTTP/1.1 " gives status 0. Header names are lowercased,
    // values lose their leading spaces, and lines without ':' are skipped. If the connection ends
    // partway through the body, the whole answer is discarded and status is 0.
    Answer a;
    std::size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return a;
    }
    const std::string head_text = pending_.substr(0, end);
    if (head_text.rfind("HTTP/1.1 ", 0) != 0) return a;
    a.status = std::stoi(head_text.substr(9, 3));
    std::size_t pos = head_text.find("\r\n");
    // pos starts at the status line's end; each pass steps over the CRLF and takes the text up to
    // the next CRLF or the end of the head.
    while (pos != std::string::npos && pos < head_text.size()) {
      pos += 2;
      const auto eol = std::min(head_text.find("\r\n", pos), head_text.size());
      const std::string line = head_text.substr(pos, eol - pos);
      const auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        a.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
      }
      pos = eol == head_text.size() ? std::string::npos : eol;
    }
    pending_.erase(0, end + 4);
    const std::size_t length = head || a.header("content-length").empty() ? 0 : std::stoul(a.header("content-length"));
    while (pending_.size() < length) {
      if (!fill()) return Answer{};
    }
    a.body = pending_.substr(0, length);
    pending_.erase(0, length);
    return a;
  }

  // True when the server has closed the connection (read end reached) with no
  // further bytes.
  bool closed_by_server() {
    // Buffered bytes mean an answer is still waiting to be read, so the connection does not count
    // as closed. The recv waits up to the read timeout. A timeout or a received byte gives false;
    // end of stream or a reset gives true.
    if (!pending_.empty()) return false;
    char c;
    const ssize_t n = recv(fd_, &c, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

 private:
  // Returns false on end of stream, on error or on read timeout; next() treats each one as the
  // connection having ended.
  bool fill() {
    char buf[65536];
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    pending_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  std::string pending_;
};

// Each header line in `extra` must end in "\r\n" itself. The final "\r\n" closes the head, so the
// request has no body.
std::string get(const std::string& target, const std::string& extra = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

class Hostile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The flood test holds thousands of sockets in this process too.
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    // Only the soft limit moves, and only up to the hard limit, which an unprivileged process may
    // do.
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }

  void start(std::vector<std::string> extra = {}) {
    // Each test starts its own server on a database in its own TempDir, with any extra flags after
    // --database. A failed ASSERT here ends only this helper, not the calling test.
    std::vector<std::string> args = {"--database", "sqlite:" + dir.path() + "/hostile.db"};
    args.insert(args.end(), extra.begin(), extra.end());
    server = std::make_unique<ChildServer>(args);
    ASSERT_TRUE(server->ready()) << server->log();
    port = server->port();
  }

  // A health probe on its own connection: its status and how long it took.
  std::pair<int, double> probe() {
    // The time includes connecting. Status is 0 when connecting or sending fails, or when no
    // answer arrives within 5 s.
    const auto t = Clock::now();
    Conn c(port, 5s);
    if (!c.ok() || !c.send(get("/api/health", "Connection: close\r\n"))) return {0, ms_since(t)};
    const int status = c.next().status;
    return {status, ms_since(t)};
  }

  // Declared before server, so at teardown the server object is destroyed before the directory
  // holding its database is removed.
  TempDir dir;
  std::unique_ptr<ChildServer> server;
  int port = 0;
};

TEST_F(Hostile, SlowHeadersAndIdleSocketsDoNotDelayOthers) {
  // Far more stalled connections than the server has threads.
  start({"--header-timeout", "30", "--idle-timeout", "30"});
  // The 30-second timeouts keep both kinds of stalled connection open for the whole test. The idle
  // ones never send; the slow ones send a request line and Host but no blank line.
  constexpr int kIdle = 100, kSlow = 100;
  std::vector<std::unique_ptr<Conn>> idle, slow;
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(std::make_unique<Conn>(port));
    ASSERT_TRUE(idle.back()->ok());
  }
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(std::make_unique<Conn>(port));
    ASSERT_TRUE(slow.back()->send("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  }
  // The slow clients trickle one header line each every 100 ms while the
  // probes run (at most 3 s).
  std::atomic<bool> done{false};
  // Keeps each slow header growing. It stops when the probes are done or after 3 s, whichever
  // comes first.
  std::thread trickle([&] {
    const auto until = Clock::now() + 3s;
    for (int round = 0; !done && Clock::now() < until; ++round) {
      for (auto& c : slow) c->send("X-Slow-" + std::to_string(round) + ": 1\r\n");
      std::this_thread::sleep_for(100ms);
    }
  });
  int answered = 0;
  double worst = 0;
  // Ten probes, each on a new connection; all must get 200 and none may take 2 s or more.
  for (int i = 0; i < 10; ++i) {
    const auto [status, ms] = probe();
    answered += status == 200;
    worst = std::max(worst, ms);
  }
  done = true;
  trickle.join();
  EXPECT_EQ(answered, 10);
  EXPECT_LT(worst, 2000) << "a health probe waited behind stalled clients";
  // The slow clients are still served once their header ends.
  for (int i = 0; i < 5; ++i) {
    // A blank line ends the header of the first five slow requests, which are then answered like
    // any other.
    ASSERT_TRUE(slow[static_cast<std::size_t>(i)]->send("\r\n"));
    EXPECT_EQ(slow[static_cast<std::size_t>(i)]->next().status, 200);
  }
}

TEST_F(Hostile, TwoThousandConcurrentConnectionsAreAllAnswered) {
  start();
  // Two thousand clients connect at once, and every one must get a complete health answer within
  // 30 s.
  constexpr int kClients = 2000;
  std::vector<int> fds;
  fds.reserve(kClients);
  for (int i = 0; i < kClients; ++i) {
    const int fd = connect_to(port);
    ASSERT_GE(fd, 0) << "connection " << i;
    fds.push_back(fd);
  }
  // Every connection has its request sent before any answer is read.
  const std::string req = get("/api/health", "Connection: close\r\n");
  for (int fd : fds) ASSERT_TRUE(send_all(fd, req));
  std::vector<std::string> got(kClients);
  std::vector<bool> open(kClients, true);
  int remaining = kClients;
  const auto deadline = Clock::now() + 30s;
  // Each pass polls every connection still open for up to 1 s and reads whatever is ready. recv
  // returning 0 or an error marks that connection done. The loop ends when all are done or after
  // 30 s.
  while (remaining > 0 && Clock::now() < deadline) {
    std::vector<pollfd> pfds;
    std::vector<int> index;
    for (int i = 0; i < kClients; ++i) {
      if (open[static_cast<std::size_t>(i)]) {
        pfds.push_back({fds[static_cast<std::size_t>(i)], POLLIN, 0});
        index.push_back(i);
      }
    }
    // The poll set is rebuilt on each pass from `open`, and `index` maps each poll entry back to
    // its connection.
    if (poll(pfds.data(), pfds.size(), 1000) <= 0) continue;
    for (std::size_t k = 0; k < pfds.size(); ++k) {
      // POLLHUP and POLLERR are read too, so a closed or failed connection reaches the recv that
      // marks it done.
      if (!(pfds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const auto i = static_cast<std::size_t>(index[k]);
      char buf[4096];
      const ssize_t n = recv(fds[i], buf, sizeof buf, 0);
      if (n > 0) {
        got[i].append(buf, static_cast<std::size_t>(n));
      } else {
        open[i] = false;
        --remaining;
      }
    }
  }
  int ok = 0;
  for (int i = 0; i < kClients; ++i) {
    // A connection counts only if its bytes start with a 200 status line and contain the health
    // body.
    ok += got[static_cast<std::size_t>(i)].rfind("HTTP/1.1 200 ", 0) == 0 &&
          got[static_cast<std::size_t>(i)].find("{\"status\":\"ok\"}") != std::string::npos;
    close(fds[static_cast<std::size_t>(i)]);
  }
  EXPECT_EQ(ok, kClients);
}

TEST_F(Hostile, ConnectionsOverTheCapGetA503AndTheCapFreesUp) {
  // With a cap of 20, the twenty held connections fill it.
  start({"--max-connections", "20"});
  std::vector<std::unique_ptr<Conn>> held;
  for (int i = 0; i < 20; ++i) {
    held.push_back(std::make_unique<Conn>(port));
    ASSERT_TRUE(held.back()->ok());
  }
  // Accepting is asynchronous; the 21st is refused once the 20 are counted.
  Answer over;
  // Up to 50 tries 20 ms apart, about 1 s, until the server refuses one; each extra connection is
  // closed at the end of its iteration.
  for (int attempt = 0; attempt < 50 && over.status != 503; ++attempt) {
    Conn extra(port, 5s);
    extra.send(get("/api/health"));
    over = extra.next();
    if (over.status != 503) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(over.status, 503);
  EXPECT_EQ(error_of(over.body), "The server is busy; try again shortly.");
  EXPECT_EQ(over.header("retry-after"), "1");
  // Closing the held connections frees the cap, and probes retry the same way until one gets 200.
  held.clear();
  int status = 0;
  for (int attempt = 0; attempt < 50 && status != 200; ++attempt) {
    status = probe().first;
    if (status != 200) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(status, 200);
}

TEST_F(Hostile, DeadlinesEndStalledRequestsAndIdleConnections) {
  start({"--header-timeout", "0.5", "--body-timeout", "0.5", "--idle-timeout", "0.5"});
  // Half-second limits for the header, the body and idle keep-alive time.
  struct Case {
    std::string what, sent;
    int status;  // 0: closed without an answer
  };
  // Each case stalls at a different point: nothing sent, a header without its blank line, a body
  // declared as 100 bytes that sends 9, and a chunked body whose only chunk is never followed by
  // the zero-length last chunk.
  const std::vector<Case> cases = {
      {"idle connection", "", 0},
      {"header never ends", "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n", 408},
      {"body shorter than its length",
       "POST /api/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
       "Content-Length: 100\r\n\r\n{\"email\":",
       408},
      {"chunked body without its last chunk",
       "POST /api/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
       "Transfer-Encoding: chunked\r\n\r\n9\r\n{\"email\":\r\n",
       408},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Conn conn(port, 5s);
    if (!c.sent.empty()) {
      ASSERT_TRUE(conn.send(c.sent));
    }
    const auto t = Clock::now();
    const Answer a = conn.next();
    EXPECT_EQ(a.status, c.status);
    if (c.status != 0) {
      EXPECT_NE(error_of(a.body), "") << a.body << a.header("content-type");
      EXPECT_EQ(a.header("connection"), "close");
      EXPECT_TRUE(conn.closed_by_server());
    }
    // The 5 s read timeout is longer than this 3 s bound, so a server that never closes fails here
    // and does not slip through as status 0.
    EXPECT_LT(ms_since(t), 3000);
  }
  // A keep-alive connection that goes quiet after its first answer is closed too.
  Conn conn(port, 5s);
  ASSERT_TRUE(conn.send(get("/api/health")));
  EXPECT_EQ(conn.next().status, 200);
  // Answered and kept alive, then closed by the idle timeout with no second request.
  EXPECT_TRUE(conn.closed_by_server());
}

TEST_F(Hostile, ChunkedBodiesAreLimitedWhileReadingAndMemoryReturns) {
  start();
  // Baseline memory of the server process, taken before the large bodies are sent.
  const long before = rss_kib(server->pid());
  ASSERT_GT(before, 0);
  // Six clients each try to push 64 MiB of chunks with no last chunk; the
  // server must stop at its body limit, answer 413 and close.
  constexpr int kClients = 6;
  std::vector<std::thread> clients;
  std::atomic<int> refused{0};
  std::atomic<long> max_sent{0};
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      Conn c(port, 10s);
      timeval tv{5, 0};
      // SO_SNDTIMEO bounds each send to 5 s. Once the server stops reading and the socket buffers
      // fill, send returns short and the loop below ends.
      setsockopt(c.fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      if (!c.send("POST /api/auth/register HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                  "Transfer-Encoding: chunked\r\n\r\n")) {
        return;
      }
      // "10000" is the chunk size in hex, 65536 bytes, matching the 0x10000 payload; 1024 such
      // chunks make the 64 MiB.
      const std::string chunk = "10000\r\n" + std::string(0x10000, 'a') + "\r\n";  // 64 KiB
      long sent = 0;
      const auto until = Clock::now() + 10s;
      for (int k = 0; k < 1024 && Clock::now() < until; ++k) {
        if (send(c.fd(), chunk.data(), chunk.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(chunk.size())) break;
        sent += static_cast<long>(chunk.size());
      }
      long seen = max_sent.load();
      // Raises max_sent to this thread's total if that is larger. On failure compare_exchange_weak
      // reloads `seen`, so the loop ends once the stored value is at least `sent` or the store
      // succeeds.
      while (sent > seen && !max_sent.compare_exchange_weak(seen, sent)) {
      }
      const Answer a = c.next();
      if (a.status == 413) ++refused;
    });
  }
  for (auto& t : clients) t.join();
  // All six clients must get 413, not a connection closed without an answer.
  EXPECT_EQ(refused, kClients);
  // The sender was cut off long before its 64 MiB (socket buffers aside).
  EXPECT_LT(max_sent, 32L << 20);
  // A chunk header that never ends (endless extensions) is cut off as well.
  {
    Conn c(port, 10s);
    ASSERT_TRUE(c.send("POST /api/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                       "Transfer-Encoding: chunked\r\n\r\n5;ext="));
    const std::string junk(0x10000, 'x');
    // 64 sends of 64 KiB each, 4 MiB of chunk extension in all; a failed send ends the loop early
    // once the server stops reading.
    for (int k = 0; k < 64; ++k) {
      if (send(c.fd(), junk.data(), junk.size(), MSG_NOSIGNAL) <= 0) break;
    }
    EXPECT_EQ(c.next().status, 413);
  }
  EXPECT_EQ(probe().first, 200);
  const long after = rss_kib(server->pid());
  // After the refusals the server still answers, and its resident memory has grown by less than 16
  // MiB.
  EXPECT_LT(after - before, 16 * 1024) << "RSS " << before << " KiB before, " << after << " KiB after";
}

TEST_F(Hostile, HugeContentLengthIsRefusedAtOnce) {
  start();
  // Both an API path and a static file path must refuse the declared length.
  for (const std::string target : {"/api/auth/register", "/favicon.ico"}) {
    SCOPED_TRACE(target);
    Conn c(port, 5s);
    const auto t = Clock::now();
    ASSERT_TRUE(c.send("POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                       "Content-Length: 100000000\r\n\r\n"));
    const Answer a = c.next();
    EXPECT_EQ(a.status, 413);
    // The body is never sent, so the answer must come from the declared length alone.
    EXPECT_LT(ms_since(t), 1000) << "the limit must not wait for the body";
    EXPECT_TRUE(c.closed_by_server());
  }
  // request() sends a whole 70 KiB body; this one is answered with the JSON refusal text.
  const Answer api = request(port, "POST", "/api/auth/register", std::string(70 * 1024, '{'));
  EXPECT_EQ(api.status, 413);
  EXPECT_EQ(error_of(api.body), "Request body is too large.");
  // An oversized header too.
  Conn c(port, 5s);
  // A single 64 KiB header line makes the head too large: 431.
  ASSERT_TRUE(c.send("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(64 * 1024, 'b') +
                     "\r\n\r\n"));
  EXPECT_EQ(c.next().status, 431);
}

TEST_F(Hostile, PipelinedRequestsAreAnsweredInOrder) {
  start();
  Conn c(port);
  const std::string body = R"({"email":"nobody@example.com","password":"wrong-password"})";
  // Six requests in one send. Each next() takes exactly one answer from the buffered bytes, in the
  // order sent. The login fails with 401 because no such account exists.
  ASSERT_TRUE(c.send(get("/api/health") + get("/api/unknown") +
                     "POST /api/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                     "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body + get("/favicon.ico") +
                     "HEAD /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + get("/api/health")));
  EXPECT_EQ(c.next().status, 200);
  EXPECT_EQ(c.next().status, 404);
  EXPECT_EQ(c.next().status, 401);
  const Answer icon = c.next();
  EXPECT_EQ(icon.status, 200);
  EXPECT_FALSE(icon.body.empty());
  // The HEAD answer carries Content-Length but no body, so next(true) must not read one; otherwise
  // it would swallow the answer that follows.
  const Answer head = c.next(true);
  EXPECT_EQ(head.status, 200);
  const Answer last = c.next();
  EXPECT_EQ(last.status, 200);
  EXPECT_EQ(last.body, R"({"status":"ok"})");
  // The HEAD length matches the length of the GET body that follows it.
  EXPECT_EQ(head.header("content-length"), std::to_string(last.body.size()));
}

TEST_F(Hostile, AmbiguousFramingIsRefusedAndTheConnectionClosed) {
  start();
  // Each request hides a second one after what a lenient reader would take as
  // its body; none of the hidden requests may be answered.
  const std::string hidden = "GET /api/unknown HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // n is the hidden request's length in bytes, so a reader honouring a Content-Length of n would
  // take exactly the hidden request as the body.
  const std::string n = std::to_string(hidden.size());
  const std::string post = "POST /api/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
  struct Case {
    std::string what, head;
  };
  // Each head leaves it unclear where the body ends: duplicate or listed lengths, a length
  // together with chunked coding, repeated or unknown codings, a look-alike of chunked, and a
  // space before the colon.
  const std::vector<Case> cases = {
      {"two equal lengths", "Content-Length: 0\r\nContent-Length: 0\r\n"},
      {"two different lengths", "Content-Length: 0\r\nContent-Length: " + n + "\r\n"},
      {"a list of lengths", "Content-Length: " + n + ", " + n + "\r\n"},
      {"length and chunked", "Content-Length: " + n + "\r\nTransfer-Encoding: chunked\r\n"},
      {"chunked and length", "Transfer-Encoding: chunked\r\nContent-Length: " + n + "\r\n"},
      {"chunked twice", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"},
      {"an unknown coding", "Transfer-Encoding: gzip\r\n"},
      {"coding then chunked", "Transfer-Encoding: gzip, chunked\r\n"},
      {"obfuscated chunked", "Transfer-Encoding: xchunked\r\n"},
      {"space before the colon", "Content-Length : " + n + "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Conn conn(port, 5s);
    ASSERT_TRUE(conn.send(post + c.head + "\r\n" + hidden));
    const Answer a = conn.next();
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(error_of(a.body), "Bad request.") << a.body << a.header("content-type");
    EXPECT_EQ(a.header("connection"), "close");
    // An answer to the hidden request would show up as more bytes here, so the connection must end
    // with nothing after the 400.
    EXPECT_TRUE(conn.closed_by_server()) << "a hidden request was answered";
  }
  // The refusals leave the server answering new connections.
  EXPECT_EQ(probe().first, 200);
}

TEST_F(Hostile, HeadIsServedWhereverGetIs) {
  start();
  for (const std::string target : {"/api/health", "/", "/favicon.ico", "/vault", "/api/vault/keys"}) {
    SCOPED_TRACE(target);
    Conn c(port);
    // HEAD and GET for the same target on one connection, HEAD first; the HEAD answer must match
    // the GET's status, type and length, with no body.
    ASSERT_TRUE(c.send("HEAD " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + get(target)));
    const Answer head = c.next(true);
    const Answer full = c.next();
    EXPECT_EQ(head.status, full.status);
    EXPECT_EQ(head.header("content-type"), full.header("content-type"));
    EXPECT_EQ(head.header("content-length"), std::to_string(full.body.size()));
    EXPECT_EQ(head.body, "");
  }
}

TEST_F(Hostile, RangesAreNeverMultiplied) {
  start();
  const Answer plain = request(port, "GET", "/");
  ASSERT_EQ(plain.status, 200);
  // "bytes=0-" followed by 399 more ",0-" asks for the whole document 400 times over.
  std::string ranges = "bytes=0-";
  for (int i = 0; i < 399; ++i) ranges += ",0-";
  // The list covers many overlapping ranges, one valid range, a range whose end comes before its
  // start, and a unit other than bytes.
  for (const std::string& range : {ranges, std::string("bytes=0-10"), std::string("bytes=5-2"), std::string("pages=1")}) {
    SCOPED_TRACE(range.substr(0, 20));
    Conn c(port);
    ASSERT_TRUE(c.send(get("/", "Range: " + range + "\r\n")));
    const Answer a = c.next();
    // Ranges are not served: the whole document, once.
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, plain.body);
    EXPECT_EQ(a.header("content-range"), "");
  }
}

TEST_F(Hostile, OnlyConfiguredHostNamesAreAnswered) {
  // The allowed name is given in mixed case, and the "video.example.com" case shows it matches
  // regardless of case.
  start({"--allow-host", "Video.Example.com"});
  struct Case {
    std::string host_lines, target;
    int status;
  };
  const std::string port_text = std::to_string(port);
  // Per these cases, loopback names are accepted with or without the port, in any case and as
  // [::1]. Any other name, an empty one included, gets 421, and a missing or doubled Host gets
  // 400.
  const std::vector<Case> cases = {
      {"Host: 127.0.0.1:" + port_text + "\r\n", "/api/health", 200},
      {"Host: localhost:" + port_text + "\r\n", "/api/health", 200},
      {"Host: LOCALHOST\r\n", "/api/health", 200},
      {"Host: [::1]:" + port_text + "\r\n", "/api/health", 200},
      {"Host: video.example.com\r\n", "/api/health", 200},
      {"Host: attacker.example:" + port_text + "\r\n", "/api/health", 421},
      {"Host: attacker.example\r\n", "/api/auth/login", 421},
      {"Host: attacker.example\r\n", "/", 421},
      {"Host: localhost.attacker.example\r\n", "/api/health", 421},
      {"Host: 127.0.0.2\r\n", "/api/health", 421},
      {"Host: \r\n", "/api/health", 421},
      {"", "/api/health", 400},
      {"Host: 127.0.0.1\r\nHost: attacker.example\r\n", "/api/health", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host_lines + c.target);
    Conn conn(port, 5s);
    ASSERT_TRUE(conn.send("GET " + c.target + " HTTP/1.1\r\n" + c.host_lines + "\r\n"));
    const Answer a = conn.next();
    EXPECT_EQ(a.status, c.status);
    // API paths get the JSON refusal; other paths get plain text with no HTML.
    if (c.status == 421) {
      if (c.target.rfind("/api", 0) == 0) {
        EXPECT_EQ(error_of(a.body),
                  "This server does not answer for that host name.");
      } else {
        EXPECT_EQ(a.header("content-type"), "text/plain; charset=utf-8");
        EXPECT_EQ(a.body.find("<html"), std::string::npos);
      }
    }
  }
  // An absolute target naming another host is not a way around the check.
  Conn conn(port, 5s);
  // An absolute-form target naming a host other than the Host header is refused outright with 400.
  ASSERT_TRUE(conn.send("GET http://attacker.example/api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  EXPECT_EQ(conn.next().status, 400);
}

TEST_F(Hostile, LogLinesEscapeControlBytesAndTimeEachRequest) {
  start();
  {
    // Bytes the parser refuses: the request line is logged, escaped.
    Conn c(port, 5s);
    // The target holds an ESC byte, a bare CR and a DEL.
    ASSERT_TRUE(c.send("GET /x\x1b[2J\ry\x7fz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_EQ(c.next().status, 400);
  }
  {
    // Bytes it lets through, among them the two-byte form of a C1 control.
    Conn c(port, 5s);
    // The target holds bytes outside ASCII, a literal backslash before 'n', and a query string
    // that must not appear in the log.
    ASSERT_TRUE(c.send(get("/caf\xc3\xa9\xc2\x9b\\n?secret=QUERYSECRET")));
    EXPECT_EQ(c.next().status, 200);
  }
  {
    // A request refused before any handler, after the connection sat idle:
    // its duration is its own, not the idle time before it.
    Conn c(port, 5s);
    ASSERT_TRUE(c.send(get("/api/health")));
    EXPECT_EQ(c.next().status, 200);
    // Idles 1.2 s between requests, yet the refused request's logged duration must stay under 1000
    // ms.
    std::this_thread::sleep_for(1200ms);
    ASSERT_TRUE(c.send("POST /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\nContent-Length: 0\r\n\r\n"));
    EXPECT_EQ(c.next().status, 400);
  }
  // The log is read only after the server has exited with status 0 on SIGTERM.
  EXPECT_EQ(server->stop(SIGTERM), 0);
  const std::string log = server->log();
  // Bytes are written as \xNN, CR included as \x0d, and the refused request still logs its request
  // line with status 400.
  EXPECT_NE(log.find("GET /x\\x1b[2J\\x0dy\\x7fz 400 "), std::string::npos) << log;
  // Bytes outside ASCII are escaped too, a backslash is doubled, and the query is cut from the
  // logged path.
  EXPECT_NE(log.find("GET /caf\\xc3\\xa9\\xc2\\x9b\\\\n 200 "), std::string::npos) << log;
  EXPECT_EQ(log.find("QUERYSECRET"), std::string::npos);
  // None of these raw bytes may appear anywhere in the log.
  for (const char raw : {'\x1b', '\r', '\x7f', '\x9b'}) {
    EXPECT_EQ(log.find(raw), std::string::npos) << "raw byte " << static_cast<int>(static_cast<unsigned char>(raw));
  }
  std::smatch m;
  // Captures the duration from the line for the refused POST.
  ASSERT_TRUE(std::regex_search(log, m, std::regex(R"(POST /api/health 400 ([0-9.]+)ms\n)"))) << log;
  EXPECT_LT(std::stod(m[1]), 1000.0) << "the idle time before the request was counted";
  // Every line is one request: method, path, status, duration; besides the
  // server's own start-up notices, which name it.
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    // The pattern accepts hyphens in the method and any path without spaces, and it must match
    // each line from start to end.
    if (line.rfind("moonbrick_server: ", 0) == 0) continue;
    EXPECT_TRUE(std::regex_match(line, std::regex(R"([A-Z-]+ \S+ [0-9]{3} [0-9.]+ms)"))) << line;
  }
}

}  // namespace
}  // namespace moonbrick::testing

namespace moonbrick::testing {
namespace {

TEST(HostileCommandLine, LimitsAndHostNamesAreCheckedAtStart) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{"--allow-host", ""}, "--allow-host wants a host name"},
      {{"--allow-host", "evil.example/x"}, "--allow-host wants a host name"},
      {{"--max-connections", "0"}, "--max-connections wants a positive number"},
      {{"--max-connections", "many"}, "--max-connections wants a positive number"},
      {{"--header-timeout", "0"}, "--header-timeout wants a number of seconds"},
      {{"--body-timeout", "-1"}, "--body-timeout wants a number of seconds"},
      {{"--idle-timeout", "soon"}, "--idle-timeout wants a number of seconds"},
      {{"--idle-timeout"}, "needs a value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    std::string err;
    // Each bad flag or missing value must make the server exit with status 2 and name the problem
    // in the text that run() returns through err.
    EXPECT_EQ(ChildServer::run(c.args, &err), 2);
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
  }
  std::string out;
  // --help on its own exits with status 0.
  EXPECT_EQ(ChildServer::run({"--help"}, &out), 0);
}

}  // namespace
}  // namespace moonbrick::testing
