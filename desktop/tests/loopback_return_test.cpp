// The desktop's loopback listener for the Google sign-in return: its request
// parsing as plain functions, and a real listener on 127.0.0.1 answering
// forged, stray and the one expected request.
#include <arpa/inet.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>
#include <string>

#include "loopback_return.hpp"

using namespace moonbrick::desktop;
using namespace std::chrono_literals;

namespace {

// One HTTP exchange with the listener; the status line of its answer.
std::string request(int port, const std::string& target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    // "refused" stands in for a status line when nothing listens, so it is unequal to every HTTP
    // status and the tests expecting no 200 also pass once the listener has closed.
    return "refused";
  }
  const std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[4096];
  // Reads until the peer closes or fails, so this returns only after the listener ends the
  // connection after its answer.
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Keeps the status line, e.g. "HTTP/1.1 200 OK"; an empty answer has no CRLF, so find gives npos
  // and "" is returned.
  return answer.substr(0, answer.find("\r\n"));
}

// Runs the default main context until `done` or a deadline.
void iterate_until(const bool& done, std::chrono::milliseconds limit = 3000ms) {
  // Iterations do not block (FALSE), so this polls; deliveries reach the callback only while the
  // default main context is run here.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
}

}  // namespace

TEST(ReturnRequest, ReadsPathAndDecodedQuery) {
  // "%2F" decodes to "/" and "+" to a space, so "4%2F0Ab-x+y" becomes "4/0Ab-x y".
  auto r = parse_return_request("GET /?state=a%2Fb&code=4%2F0Ab-x+y&scope=email HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->method, "GET");
  EXPECT_EQ(r->path, "/");
  EXPECT_EQ(r->query.at("state"), "a/b");
  EXPECT_EQ(r->query.at("code"), "4/0Ab-x y");
  // With a repeated key the first value is kept.
  auto twice = parse_return_request("GET /?state=first&state=second HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->query.at("state"), "first");
  // Refused: empty text, no target, a version other than HTTP, a target without a leading slash,
  // and a non-hex ("%zz") or cut-off ("%4") escape.
  for (const char* bad : {"", "GET\r\n\r\n", "GET / FTP/1.0\r\n\r\n", "GET noslash HTTP/1.1\r\n\r\n",
                          "GET /?state=%zz HTTP/1.1\r\n\r\n", "GET /?state=%4 HTTP/1.1\r\n\r\n"}) {
    EXPECT_FALSE(parse_return_request(bad)) << bad;
  }
}

TEST(ReturnRequest, CallbackUrlEscapesTheCodeAndState) {
  // "/", "&", "=" and "+" are escaped as %2F, %26, %3D and %2B, so a code cannot add parameters of
  // its own.
  EXPECT_EQ(callback_url({"4/0A&b=c", "s+t"}),
            "moonbrick://localhost/auth/callback?code=4%2F0A%26b%3Dc&state=s%2Bt");
  // An empty code gives the bare address without a query.
  EXPECT_EQ(callback_url({"", "s"}), "moonbrick://localhost/auth/callback");
  EXPECT_TRUE(same_state("abc", "abc"));
  EXPECT_FALSE(same_state("abc", "abd"));
  EXPECT_FALSE(same_state("abc", "ab"));
  // Two empty states do not count as the same, so an empty expected state matches nothing.
  EXPECT_FALSE(same_state("", ""));
}

TEST(LoopbackReturn, AnswersOnlyTheExpectedStateOnceThenCloses) {
  auto listener = LoopbackReturn::open(10s);
  ASSERT_TRUE(listener);
  const int port = listener->port();
  EXPECT_EQ(listener->redirect_uri(), "http://127.0.0.1:" + std::to_string(port) + "/");
  bool delivered = false;
  ReturnedCode got;
  int deliveries = 0;
  listener->arm("the-state", [&](ReturnedCode r) {
    got = std::move(r);
    delivered = true;
    ++deliveries;
  });

  // A wrong or missing state gets 400 and an unknown path 404; none of them may deliver.
  EXPECT_EQ(request(port, "/?code=forged&state=other"), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(request(port, "/?code=forged"), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(request(port, "/favicon.ico"), "HTTP/1.1 404 Not Found");
  // Runs the main context briefly so a delivery wrongly queued by those requests would show before
  // the check.
  iterate_until(delivered, 200ms);
  EXPECT_FALSE(delivered);

  // Extra parameters such as scope do not stop the match.
  EXPECT_EQ(request(port, "/?code=4%2Fgood&state=the-state&scope=openid"), "HTTP/1.1 200 OK");
  iterate_until(delivered);
  ASSERT_TRUE(delivered);
  EXPECT_EQ(got.code, "4/good");
  EXPECT_EQ(got.state, "the-state");

  // The listener took its one request: a second one, even with the right
  // state, reaches nobody and delivers nothing.
  const std::string again = request(port, "/?code=4%2Fother&state=the-state");
  EXPECT_NE(again, "HTTP/1.1 200 OK");
  bool never = false;
  iterate_until(never, 200ms);
  EXPECT_EQ(deliveries, 1);
}

TEST(LoopbackReturn, StopsAtTheEndOfItsLifetime) {
  // A 300 ms lifetime; the sleep below runs well past it before the request.
  auto listener = LoopbackReturn::open(300ms);
  ASSERT_TRUE(listener);
  bool delivered = false;
  listener->arm("s", [&](ReturnedCode) { delivered = true; });
  std::this_thread::sleep_for(600ms);
  EXPECT_NE(request(listener->port(), "/?code=c&state=s"), "HTTP/1.1 200 OK");
  iterate_until(delivered, 200ms);
  EXPECT_FALSE(delivered);
}
