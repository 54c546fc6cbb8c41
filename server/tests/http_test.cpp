// moonbrick_server as a client sees it: a real child process on a loopback port,
// spoken to over raw sockets so every byte of a bad request is under our control.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <barrier>
#include <filesystem>
#include <random>
#include <regex>
#include <set>
#include <thread>

#if MOONBRICK_HAVE_ASSETS
#include <moonbrick/assets.hpp>
#endif

#include "child_server.hpp"
#include "sqlite_rows.hpp"
#include "raw_http.hpp"

namespace moonbrick::testing {
namespace {

using nlohmann::json;

class TempDir {
 public:
  TempDir() {
    // mkdtemp rewrites the trailing XXXXXX of this array in place, so it has to be a writable
    // array rather than a string literal; the resulting name is unique under /tmp for each test.
    char templ[] = "/tmp/moonbrick-server-test-XXXXXX";
    path_ = mkdtemp(templ);
  }
  // remove_all deletes the whole tree, which includes the database, WAL and key files the server
  // created inside it.
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  // Declared in the fixture before server, so it is destroyed after the ChildServer object and the
  // directory outlives it.
  std::string path_;
};

// dump() escapes each value, so quotes or SQL text in a name or password stay inside one JSON
// string; the default password has 11 characters and matches login_body's default.
std::string sign_up_body(const std::string& email, const std::string& password = "password123",
                         const std::string& name = "Tester") {
  return json{{"name", name}, {"email", email}, {"password", password}}.dump();
}

// Shares its default password with sign_up_body, so an account made with defaults can sign in
// without naming a password.
std::string login_body(const std::string& email, const std::string& password = "password123") {
  return json{{"email", email}, {"password", password}}.dump();
}

// Each test gets a fresh temporary directory, its own SQLite file and a child server started on
// it; members are destroyed in reverse order, so server goes before dir.
class Server_ : public ::testing::Test {
 protected:
  void SetUp() override {
    db_file = dir.path() + "/server.db";
    // The "sqlite:" prefix in front of the file path selects the database; the command-line tests
    // below show other schemes refused.
    server = std::make_unique<ChildServer>(std::vector<std::string>{"--database", "sqlite:" + db_file});
    // An ASSERT in SetUp ends the test before the body runs, reporting the ready line and the
    // child's log.
    ASSERT_TRUE(server->ready()) << "no ready line: '" << server->ready_line() << "'\n" << server->log();
    // The port is taken from the child only once it is ready, since the server picks it and
    // announces it on the ready line.
    port = server->port();
  }

  // Registers the address and signs in, expecting 201 and then 200; it returns the bearer token,
  // and a failed expectation is recorded while the method still returns.
  std::string account(const std::string& email) {
    EXPECT_EQ(request(port, "POST", "/api/auth/register", sign_up_body(email)).status, 201);
    const Answer a = request(port, "POST", "/api/auth/login", login_body(email));
    EXPECT_EQ(a.status, 200);
    return json::parse(a.body, nullptr, false).value("token", "");
  }

  TempDir dir;
  std::string db_file;
  std::unique_ptr<ChildServer> server;
  int port = 0;
};

TEST_F(Server_, AnnouncesItselfAndAnswersHealth) {
  // The pattern requires the loopback address and a port whose first digit is 1 to 9, which rules
  // out port 0 and leading zeros.
  EXPECT_TRUE(std::regex_match(server->ready_line(),
                               std::regex(R"(moonbrick_server listening on http://127\.0\.0\.1:[1-9][0-9]*)")));
  const Answer a = request(port, "GET", "/api/health");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(json::parse(a.body), (json{{"status", "ok"}}));
  // Header names are looked up in lower case here and in every other test.
  EXPECT_EQ(a.header("content-type"), "application/json");
  EXPECT_EQ(a.header("x-content-type-options"), "nosniff");
}

TEST_F(Server_, BadRequestsGetClearRefusalsAndChangeNothing) {
  // A key is stored before the bad requests, so that at the end the test can show that none of
  // them overwrote it.
  const std::string token = account("owner@example.com");
  ASSERT_EQ(request(port, "POST", "/api/vault/keys", R"({"youtube_key":"KEEP"})", "application/json", token).status, 200);
  const std::string bad = "\xc3\x28\xa0\xa1\xff";
  const std::string sqlish = "x'); DROP TABLE users; --";
  // what names the case in the trace; an empty type sends the request with no content type; bearer
  // decides whether the owner's token goes along; status is the expected answer.
  struct Case {
    std::string what, path, body, type;
    bool bearer;
    int status;
  };
  const std::string reg = "/api/auth/register", login = "/api/auth/login", vault = "/api/vault/keys";
  // 400 covers bodies that are not an object with string fields, 415 covers anything but JSON, and
  // 413 covers oversize bodies. The 2 MiB run of '{' is also malformed, yet 413 is expected, so
  // the size refusal must come first. The 70 KiB name is 71680 bytes.
  std::vector<Case> cases = {
      {"malformed JSON", reg, "{\"name\":", "application/json", false, 400},
      {"truncated JSON", reg, R"({"name":"a","email":"n@example.com","password":"passwo)", "application/json", false, 400},
      {"trailing garbage", reg, sign_up_body("n@example.com") + "}", "application/json", false, 400},
      {"JSON null", reg, "null", "application/json", false, 400},
      {"email wrong type", reg, R"({"name":"a","email":true,"password":"password123"})", "application/json", false, 400},
      {"password wrong type", reg, R"({"name":"a","email":"n@example.com","password":12345678})", "application/json", false, 400},
      {"name wrong type", reg, R"({"name":{},"email":"n@example.com","password":"password123"})", "application/json", false, 400},
      {"text/plain", reg, sign_up_body("n@example.com"), "text/plain", false, 415},
      {"no content type", reg, sign_up_body("n@example.com"), "", false, 415},
      {"multipart form", reg,
       "--x\r\nContent-Disposition: form-data; name=\"email\"\r\n\r\nn@example.com\r\n--x--\r\n",
       "multipart/form-data; boundary=x", false, 415},
      {"70 KiB", reg, sign_up_body("n@example.com", "password123", std::string(70 * 1024, 'n')), "application/json", false, 413},
      {"2 MiB", reg, std::string(2 * 1024 * 1024, '{'), "application/json", false, 413},
      {"sign-in malformed", login, "{", "application/json", false, 400},
      {"sign-in wrong type", login, R"({"email":["owner@example.com"],"password":"password123"})", "application/json", false, 400},
      {"sign-in text/html", login, login_body("owner@example.com"), "text/html", false, 415},
      {"keys malformed", vault, R"({"youtube_key":)", "application/json", true, 400},
      {"keys wrong type", vault, R"({"gemini_key":false})", "application/json", true, 400},
      {"keys huge", vault, R"({"youtube_key":")" + std::string(100 * 1024, 'A') + "\"}", "application/json", true, 413},
      {"keys text/plain", vault, R"({"youtube_key":"AAAA"})", "text/plain", true, 415},
  };
  // SQL metacharacters and invalid UTF-8 in every text field.
  for (const auto& [label, value, status] :
       std::vector<std::tuple<std::string, std::string, int>>{{"SQL", sqlish, 400}, {"bad UTF-8", bad, 400}}) {
    // The value is wrapped in quotes without escaping. The SQL text holds no double quote, so it
    // stays valid JSON, while the invalid bytes go onto the wire as they are.
    const auto raw = [&](const std::string& v) { return "\"" + v + "\""; };  // bytes as they are
    cases.push_back({label + " in email", reg,
                     R"({"name":"a","email":)" + raw(value) + R"(,"password":"password123"})", "application/json", false, status});
    // In sign-in, the SQL text is well-formed JSON naming no account, so it fails as bad
    // credentials (401); invalid UTF-8 is refused as a bad request (400).
    cases.push_back({label + " in sign-in email", login,
                     R"({"email":)" + raw(value) + R"(,"password":"password123"})", "application/json", false,
                     label == "SQL" ? 401 : 400});
    // Each of the three vault fields gets the same value, sent with the owner's token so the
    // request passes authentication and reaches input checking.
    for (const char* key : {"youtube_key", "gemini_key", "deepseek_key"}) {
      cases.push_back({label + " in " + key, vault, "{\"" + std::string(key) + "\":" + raw(value) + "}",
                       "application/json", true, status});
    }
  }
  // Name and password are tested only with bad bytes; the SQL text in those fields is expected to
  // be accepted, as the next test shows.
  cases.push_back({"bad UTF-8 in name", reg, R"({"name":")" + bad + R"(","email":"n@example.com","password":"password123"})", "application/json", false, 400});
  cases.push_back({"bad UTF-8 in password", reg, R"({"name":"a","email":"n@example.com","password":"pass)" + bad + R"(word"})", "application/json", false, 400});
  cases.push_back({"bad UTF-8 in sign-in password", login, R"({"email":"owner@example.com","password":")" + bad + R"("})", "application/json", false, 400});

  // Every refusal, whatever its status, must be a JSON object with an "error" field and the
  // nosniff header, and it must never name the database engine in either spelling.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty token is passed for the unauthenticated routes.
    const Answer a = request(port, "POST", c.path, c.body, c.type, c.bearer ? token : "");
    EXPECT_EQ(a.status, c.status) << a.body;
    EXPECT_EQ(a.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(a.header("content-type"), "application/json");
    const json body = json::parse(a.body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << a.body;
    EXPECT_TRUE(body.contains("error")) << a.body;
    EXPECT_EQ(a.body.find("sqlite"), std::string::npos);
    EXPECT_EQ(a.body.find("SQLite"), std::string::npos);
  }
  // Still serving, nothing stored, the stored key untouched.
  EXPECT_EQ(request(port, "GET", "/api/health").status, 200);
  // sql returns rows of strings. A count of "1" means only the owner exists, so none of the
  // register cases created an account.
  EXPECT_EQ(sql(db_file, "SELECT COUNT(*) FROM users")[0][0], "1");
  const Answer keys = request(port, "GET", "/api/vault/keys", std::nullopt, "", token);
  EXPECT_EQ(json::parse(keys.body)["youtube_key"], "KEEP");
  // integrity_check answers a single "ok" row when the database file is intact.
  EXPECT_EQ(sql(db_file, "PRAGMA integrity_check")[0][0], "ok");
}

TEST_F(Server_, SqlMetacharactersInNamesAndPasswordsRoundTrip) {
  // Quotes and SQL text in the name and password must round-trip byte for byte through sign-up,
  // sign-in and storage. The final SELECT also needs the users table to still exist.
  const std::string name = "Robert'); DROP TABLE users; --";
  const std::string password = "pa'ss\"; DELETE FROM sessions; --";
  ASSERT_EQ(request(port, "POST", "/api/auth/register", sign_up_body("bobby@example.com", password, name)).status, 201);
  const Answer a = request(port, "POST", "/api/auth/login", login_body("bobby@example.com", password));
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(json::parse(a.body)["name"], name);
  EXPECT_EQ(sql(db_file, "SELECT name FROM users")[0][0], name);
}

TEST_F(Server_, RoutesAndMethods) {
  const Answer unknown = request(port, "GET", "/api/unknown");
  // An unknown /api path gets a 404 with a JSON error, unlike a known path used with the wrong
  // method.
  EXPECT_EQ(unknown.status, 404);
  EXPECT_TRUE(json::parse(unknown.body).contains("error"));
  EXPECT_EQ(unknown.header("x-content-type-options"), "nosniff");
  const Answer wrong = request(port, "DELETE", "/api/health");
  // A known path with an unhandled method gets 405, plus an Allow header listing the methods it
  // does accept.
  EXPECT_EQ(wrong.status, 405);
  EXPECT_EQ(wrong.header("allow"), "GET, HEAD");  // HEAD is served wherever GET is
  EXPECT_TRUE(json::parse(wrong.body).contains("error"));
  // The query string reaches the backend with the path.
  EXPECT_EQ(request(port, "GET", "/api/health?probe=1").status, 200);
}

TEST_F(Server_, OtherPathsAreAnsweredFromTheAssetTable) {
  // Paths outside /api are answered from the asset table, including a query string and a missing
  // file.
  for (const std::string target : {"/", "/favicon.ico", "/vault?x=1", "/no/such/file.js"}) {
    SCOPED_TRACE(target);
    const Answer a = request(port, "GET", target);
#if MOONBRICK_HAVE_ASSETS
    // The origin is built from the live port, so resolve sees the same absolute URL the server
    // saw.
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    // With assets compiled in, the expected status, body and headers come straight from resolve on
    // the embedded table. Without assets, every path is a 404.
    const auto want = moonbrick::assets::resolve(moonbrick::assets::embedded_table(), origin + target, origin);
    EXPECT_EQ(a.status, want.status);
    EXPECT_EQ(a.body, want.body);
    for (const auto& [name, value] : want.headers) {
      std::string lower = name;
      // Lower-cased to match how Answer headers are looked up. The cast to unsigned char keeps
      // tolower defined for bytes above 127.
      for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_EQ(a.header(lower), value) << name;
    }
#else
    EXPECT_EQ(a.status, 404);
#endif
    // Whatever the status, the body must not be the backend's JSON error.
    EXPECT_EQ(a.body.find("\"error\""), std::string::npos) << "not a backend answer";
  }
}

TEST_F(Server_, LogsOneLinePerRequestWithoutSecrets) {
  const std::string password = "Very-Secret-Pass-42";
  ASSERT_EQ(request(port, "POST", "/api/auth/register", sign_up_body("log@example.com", password)).status, 201);
  // The query string carries a secret-looking value that must not reach the log.
  const Answer a = request(port, "POST", "/api/auth/login?session=QUERYSECRET", login_body("log@example.com", password));
  ASSERT_EQ(a.status, 200);
  const std::string token = json::parse(a.body)["token"];
  ASSERT_EQ(request(port, "GET", "/api/vault/keys", std::nullopt, "", token).status, 200);
  // The same path without a token must be refused with 401.
  ASSERT_EQ(request(port, "GET", "/api/vault/keys").status, 401);
  // The server is stopped before its log is read, so every request line has been written. The
  // expected exit status is 0.
  EXPECT_EQ(server->stop(SIGTERM), 0);
  const std::string log = server->log();
  // Each log line is method, path without query string, status and a duration in milliseconds,
  // ended by a newline.
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(POST /api/auth/register 201 [0-9.]+ms\n)"))) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(POST /api/auth/login 200 [0-9.]+ms\n)"))) << log;
  // The 200 line must be followed directly by the 401 line, so requests are logged one line each,
  // in order.
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(GET /api/vault/keys 200 [0-9.]+ms\nGET /api/vault/keys 401 )"))) << log;
  // The password, token, query value and email address must appear nowhere in the log.
  for (const std::string& secret : {password, token, std::string("QUERYSECRET"), std::string("log@example.com")}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

TEST_F(Server_, SigtermLetsTheRequestInFlightFinish) {
  // Half a sign-up is on the wire when the signal arrives; the rest follows.
  // A first request on the same keep-alive connection proves a worker serves it.
  const std::string body = sign_up_body("inflight@example.com");
  const int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  // The health request first proves that a worker is serving this keep-alive connection.
  ASSERT_TRUE(send_all(fd, "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  {
    std::string first;
    char buf[1024];
    // Reads until the health body has arrived, since one recv may return only part of the answer;
    // a closed or failed socket fails the test.
    while (first.find("{\"status\":\"ok\"}") == std::string::npos) {
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      ASSERT_GT(n, 0) << first;
      first.append(buf, static_cast<std::size_t>(n));
    }
  }
  // Content-Length makes the server wait for the whole body. Connection: close asks it to end the
  // connection after answering.
  const std::string head = "POST /api/auth/register HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                           "Content-Type: application/json\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";
  // Only the first 10 bytes of the body are sent, so the request is incomplete when the signal
  // arrives.
  ASSERT_TRUE(send_all(fd, head + body.substr(0, 10)));
  // Give the worker a moment to start reading the second request.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::atomic<int> status{-1};
  // stop runs on its own thread so this thread can send the rest of the body while shutdown is
  // under way.
  std::thread stopper([&] { status = server->stop(SIGTERM); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The remaining bytes are sent 200 ms after the signal; the request must still be completed and
  // answered.
  ASSERT_TRUE(send_all(fd, body.substr(10)));
  const Answer a = read_answer(fd);
  close(fd);
  // Joined after the answer is read, so status holds what stop returned.
  stopper.join();
  EXPECT_EQ(a.status, 201) << a.body;
  EXPECT_EQ(status, 0);
  // Closed cleanly: no connection left the WAL behind, and the write is there.
  EXPECT_FALSE(std::filesystem::exists(db_file + "-wal") && std::filesystem::file_size(db_file + "-wal") > 0);
  // The count of 1 shows that the in-flight sign-up was committed despite the signal.
  EXPECT_EQ(sql(db_file, "SELECT COUNT(*) FROM users WHERE email = 'inflight@example.com'")[0][0], "1");
  // And new connections are no longer accepted.
  EXPECT_EQ(request(port, "GET", "/api/health").status, 0);
}

// SIGINT must end the server with exit status 0, just as SIGTERM does.
TEST_F(Server_, SigintStopsCleanly) { EXPECT_EQ(server->stop(SIGINT), 0); }

TEST(ServerSignals, StopsWhenSignalledRightAfterTheReadyLine) {
  // The signal may land before the accept loop has started; it must not be lost.
  TempDir dir;
  // Ten rounds on one database file, with odd rounds sending SIGINT and even rounds SIGTERM, five
  // of each. Every round signals right after the ready line.
  for (int i = 0; i < 10; ++i) {
    // Each round's ChildServer is destroyed at the end of its iteration, before the next one opens
    // the same file.
    ChildServer server({"--database", "sqlite:" + dir.path() + "/a.db"});
    ASSERT_TRUE(server.ready());
    EXPECT_EQ(server.stop(i % 2 ? SIGINT : SIGTERM), 0) << i;
  }
}

// Six clients sign up at once with addresses that differ only in letter case. Exactly one 201 and
// five 409s show that addresses are compared without case and that the check holds under
// concurrency.
TEST_F(Server_, SimultaneousSignUpsWithOneAddressCreateOneAccount) {
  constexpr int kClients = 6;
  // The barrier is sized to kClients, so arrive_and_wait releases all threads together once the
  // last one arrives.
  std::barrier start(kClients);
  std::atomic<int> created{0}, taken{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      // Odd and even indices alternate between two spellings of one address, three clients each.
      const std::string email = i % 2 ? "Same@Example.com" : "same@example.COM";
      start.arrive_and_wait();
      const int s = request(port, "POST", "/api/auth/register", sign_up_body(email)).status;
      if (s == 201) ++created;
      // Any other status is counted nowhere, so it would make the two expectations below add up to
      // less than six.
      if (s == 409) ++taken;
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(created, 1);
  EXPECT_EQ(taken, kClients - 1);
  EXPECT_EQ(sql(db_file, "SELECT COUNT(*) FROM users")[0][0], "1");
}

// run reports the child's exit status and fills err with its error output. Usage errors exit with
// 2; failures to open the database or to listen exit with 1.
TEST(ServerCommandLine, RefusesBadArgumentsAndUnusableDatabases) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
  };
  // 99999 is above the largest TCP port, "http" is not a number, 256 is not an IPv4 octet, and the
  // /proc path cannot be created, so the error must name it.
  const std::vector<Case> cases = {
      {{"--listen", "127.0.0.1"}, 2, "HOST:PORT"},
      {{"--listen", "127.0.0.1:99999"}, 2, "HOST:PORT"},
      {{"--listen", "127.0.0.1:http"}, 2, "HOST:PORT"},
      {{"--listen"}, 2, "needs a value"},
      {{"--bogus"}, 2, "unknown argument"},
      {{"--listen", "127.0.0.1:0", "--database", "mysql://x"}, 1, "cannot open the database"},
      {{"--listen", "127.0.0.1:0", "--database", "sqlite:/proc/forbidden/x.db"}, 1, "/proc/forbidden"},
      {{"--listen", "256.1.1.1:0", "--database", "sqlite:" + dir.path() + "/a.db"}, 1, "cannot listen"},
  };
  for (const auto& c : cases) {
    // The last argument tells the cases apart in the trace.
    SCOPED_TRACE(c.args.back());
    std::string err;
    EXPECT_EQ(ChildServer::run(c.args, &err), c.status);
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
  }
}

TEST(ServerCommandLine, PortInUseIsAnError) {
  TempDir dir;
  // The first server holds the port with a listening socket, so a second server asked to listen on
  // it must exit with 1.
  ChildServer first({"--database", "sqlite:" + dir.path() + "/a.db"});
  ASSERT_TRUE(first.ready());
  std::string err;
  EXPECT_EQ(ChildServer::run({"--listen", "127.0.0.1:" + std::to_string(first.port()), "--database",
                              "sqlite:" + dir.path() + "/b.db"},
                             &err),
            1);
  EXPECT_NE(err.find("cannot listen"), std::string::npos) << err;
}

TEST(ServerCommandLine, DefaultDatabaseLivesUnderXdgDataHome) {
  TempDir dir;
  // deep/data does not exist yet, so the server must create the directories on the way to its
  // default file.
  const std::string data_home = dir.path() + "/deep/data";
  ChildServer server({}, {{"XDG_DATA_HOME", data_home}});
  ASSERT_TRUE(server.ready()) << server.log();
  ASSERT_EQ(request(server.port(), "POST", "/api/auth/register", sign_up_body("x@example.com")).status, 201);
  // Stopped before the file is read, so the sign-up is on disk when sql opens it.
  EXPECT_EQ(server.stop(SIGTERM), 0);
  const std::string file = data_home + "/moonbrick/moonbrick.db";
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(sql(file, "SELECT email FROM users")[0][0], "x@example.com");

  // Without XDG_DATA_HOME the file goes under ~/.local/share.
  const std::string home = dir.path() + "/home";
  // An empty XDG_DATA_HOME is treated as unset, which makes the server fall back to
  // HOME/.local/share.
  ChildServer second({}, {{"XDG_DATA_HOME", ""}, {"HOME", home}});
  ASSERT_TRUE(second.ready()) << second.log();
  EXPECT_EQ(second.stop(SIGTERM), 0);
  EXPECT_TRUE(std::filesystem::exists(home + "/.local/share/moonbrick/moonbrick.db"));
}

TEST(ServerCommandLine, AdminEmailComesFromTheEnvironment) {
  TempDir dir;
  const std::vector<std::string> db = {"--database", "sqlite:" + dir.path() + "/a.db"};
  // The admin subcommand comes first, followed by the same database options the server will get.
  std::vector<std::string> admin = {"admin"};
  admin.insert(admin.end(), db.begin(), db.end());
  std::string err;
  // The fourth argument is fed to standard input as the password. ADMIN_EMAIL names the
  // administrator address for both the command and the server.
  ASSERT_EQ(ChildServer::run(admin, &err, {{"ADMIN_EMAIL", "Chief@Example.com"}}, "password123\n"), 0) << err;
  ChildServer server(db, {{"ADMIN_EMAIL", "Chief@Example.com"}});
  ASSERT_TRUE(server.ready());
  // Signing up with the administrator's address in another letter case is refused with 403.
  EXPECT_EQ(request(server.port(), "POST", "/api/auth/register", sign_up_body("chief@example.COM")).status, 403);
  // Sign-in ignores letter case too, and the answer carries the admin role.
  const Answer a = request(server.port(), "POST", "/api/auth/login", login_body("CHIEF@example.com"));
  EXPECT_EQ(json::parse(a.body)["role"], "admin");
  const Answer stats = request(server.port(), "GET", "/api/admin/stats", std::nullopt, "",
                               json::parse(a.body)["token"]);
  EXPECT_EQ(stats.status, 200);
  // The stats endpoint names the database engine it runs on.
  EXPECT_EQ(json::parse(stats.body)["database"], "SQLite");
}

// --- administrator bootstrap ----------------------------------------------------------

TEST(ServerAdministrator, OnlyTheOperatorCreatesOrResetsIt) {
  // Without ADMIN_EMAIL, the administrator address is the one used throughout this test.
  TempDir dir;
  const std::string database = "sqlite:" + dir.path() + "/a.db";
  std::string err;
  {
    ChildServer server({"--database", database});
    ASSERT_TRUE(server.ready());
    const Answer refused =
        request(server.port(), "POST", "/api/auth/register", sign_up_body("admin@moonbrick.video"));
    EXPECT_EQ(refused.status, 403);
    // The refusal must point the user at the admin subcommand.
    EXPECT_NE(json::parse(refused.body)["error"].get<std::string>().find("moonbrick_server admin"), std::string::npos);
    EXPECT_EQ(server.stop(SIGTERM), 0);
  }
  // A count of 0 after stopping confirms that the refused sign-up stored nothing.
  EXPECT_EQ(sql(dir.path() + "/a.db", "SELECT COUNT(*) FROM users")[0][0], "0");

  // Nothing on standard input, or too short a password: nothing is made.
  EXPECT_EQ(ChildServer::run({"admin", "--database", database}, &err, {}, ""), 2);
  EXPECT_NE(err.find("no password on standard input"), std::string::npos) << err;
  EXPECT_EQ(ChildServer::run({"admin", "--database", database}, &err, {}, "short\n"), 1);
  EXPECT_NE(err.find("8 to 1024 characters"), std::string::npos) << err;
  EXPECT_EQ(sql(dir.path() + "/a.db", "SELECT COUNT(*) FROM users")[0][0], "0");

  // The trailing newline is not part of the password, since sign-in succeeds without it.
  ASSERT_EQ(ChildServer::run({"admin", "--database", database}, &err, {}, "first pass phrase\n"), 0) << err;
  ChildServer server({"--database", database});
  ASSERT_TRUE(server.ready());
  const Answer first = request(server.port(), "POST", "/api/auth/login", login_body("admin@moonbrick.video", "first pass phrase"));
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(json::parse(first.body)["role"], "admin");
  const std::string token = json::parse(first.body)["token"];
  EXPECT_EQ(request(server.port(), "GET", "/api/admin/users", std::nullopt, "", token).status, 200);

  // A reset while the server runs: the old password and its sessions stop working.
  ASSERT_EQ(ChildServer::run({"admin", "--database", database}, &err, {}, "second pass phrase\r\n"), 0) << err;
  // The earlier token stops working after the reset, which shows its sessions were removed.
  EXPECT_EQ(request(server.port(), "GET", "/api/admin/users", std::nullopt, "", token).status, 401);
  EXPECT_EQ(request(server.port(), "POST", "/api/auth/login", login_body("admin@moonbrick.video", "first pass phrase")).status, 401);
  EXPECT_EQ(request(server.port(), "POST", "/api/auth/login", login_body("admin@moonbrick.video", "second pass phrase")).status, 200);

  std::string help;
  // The usage text from bad arguments must mention both the admin subcommand and the --key-file
  // option.
  EXPECT_EQ(ChildServer::run({"--listen"}, &help), 2);
  EXPECT_EQ(ChildServer::run({"--bogus"}, &help), 2);
  EXPECT_NE(help.find("moonbrick_server admin"), std::string::npos) << help;
  EXPECT_NE(help.find("--key-file"), std::string::npos) << help;
}

// --- at-rest encryption and private files ------------------------------------------------


constexpr const char* kSealed = "q83vASNFZ4mrze8BI0VniavN7wEjRWeJq83vASNFZ4mrze8=";

// Signs up, saves a sealed key and reads it back; the keys as answered.
json save_and_read(int port, const std::string& email) {
  // Signs up, signs in, stores three values (sealed text, null and a short string) and returns
  // them as GET answers them.
  EXPECT_EQ(request(port, "POST", "/api/auth/register", sign_up_body(email)).status, 201);
  const std::string token = json::parse(request(port, "POST", "/api/auth/login", login_body(email)).body)["token"];
  EXPECT_EQ(request(port, "POST", "/api/vault/keys",
                    json{{"youtube_key", kSealed}, {"gemini_key", nullptr}, {"deepseek_key", "AAAA"}}.dump(),
                    "application/json", token)
                .status,
            200);
  // Read back with the same token; the next test expects the null to come back as an empty string.
  return json::parse(request(port, "GET", "/api/vault/keys", std::nullopt, "", token).body);
}

TEST(ServerAtRest, EveryFileIsPrivateAndNoSealedKeyIsInTheDatabase) {
  // With umask 022, files would ordinarily be created 0644, so the 0600 checks show the server
  // narrows the modes itself.
  const mode_t saved = ::umask(022);
  TempDir dir;
  // The state directory does not exist beforehand; the server creates it, and it must end up 0700.
  const std::string state = dir.path() + "/state";  // created by the server
  const std::string database = "sqlite:" + state + "/m.db";
  {
    ChildServer server({"--database", database});
    ASSERT_TRUE(server.ready()) << server.log();
    EXPECT_EQ(save_and_read(server.port(), "files@example.com"),
              (json{{"youtube_key", kSealed}, {"gemini_key", ""}, {"deepseek_key", "AAAA"}}));
    EXPECT_EQ(server.stop(SIGTERM), 0);
  }
  {
    // A restart reads everything back with the key file it made.
    ChildServer server({"--database", database});
    ASSERT_TRUE(server.ready()) << server.log();
    const std::string token = json::parse(request(server.port(), "POST", "/api/auth/login", login_body("files@example.com")).body)["token"];
    EXPECT_EQ(json::parse(request(server.port(), "GET", "/api/vault/keys", std::nullopt, "", token).body)["youtube_key"], kSealed);
    // Neither stored value may appear among the raw bytes of the state directory, so the values
    // are not kept there as plain text.
    const std::string bytes = moonbrick::testing::directory_bytes(state);
    EXPECT_EQ(bytes.find(kSealed), std::string::npos) << "a sealed key is readable in the database files";
    EXPECT_EQ(bytes.find("AAAA"), std::string::npos);
    // Every file the server made is its owner's alone, the journal included.
    std::set<std::string> seen;
    // Every file in the state directory must be 0600. The set then confirms that the database, its
    // WAL and the key file were all present while the server ran.
    for (const auto& e : std::filesystem::directory_iterator(state)) {
      struct stat st {};
      ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
      seen.insert(e.path().filename());
      EXPECT_EQ(st.st_mode & 0777, 0600u) << e.path();
    }
    EXPECT_TRUE(seen.count("m.db") && seen.count("m.db-wal") && seen.count("at-rest.key")) << seen.size();
    struct stat st {};
    ASSERT_EQ(::stat(state.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  // A database an older version left world-readable is narrowed at start.
  const std::string old_file = dir.path() + "/old.db";
  // Opening with "w" creates an empty file, and chmod widens it to 0644; the server must narrow it
  // to 0600 when it starts.
  std::fclose(std::fopen(old_file.c_str(), "w"));  // an empty file is an empty database
  ::chmod(old_file.c_str(), 0644);
  ChildServer server({"--database", "sqlite:" + old_file});
  ASSERT_TRUE(server.ready());
  struct stat st {};
  ASSERT_EQ(::stat(old_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::umask(saved);
}

TEST(ServerAtRest, ACopiedDatabaseWithoutItsKeyIsAStartUpError) {
  TempDir dir;
  const std::string home = dir.path() + "/home";
  const std::string copy = dir.path() + "/copy";
  // Only m.db is copied here, so its at-rest.key stays behind in home.
  std::filesystem::create_directories(copy);
  {
    ChildServer server({"--database", "sqlite:" + home + "/m.db"});
    ASSERT_TRUE(server.ready()) << server.log();
    save_and_read(server.port(), "copied@example.com");
    EXPECT_EQ(server.stop(SIGTERM), 0);
  }
  std::filesystem::copy_file(home + "/m.db", copy + "/m.db");
  std::string err;
  // No key file beside the copy: refused, and no new key file is left there.
  EXPECT_EQ(ChildServer::run({"--listen", "127.0.0.1:0", "--database", "sqlite:" + copy + "/m.db"}, &err), 1);
  EXPECT_NE(err.find("is missing"), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(copy + "/at-rest.key"));
  // Another key: refused, and the file is left as it was.
  const std::string other = dir.path() + "/other.key";
  {
    std::FILE* f = std::fopen(other.c_str(), "w");
    // A file in the same form as a key file but holding a different key must be refused with
    // "holds another key", and the file must still exist afterwards.
    std::fputs("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\n", f);
    std::fclose(f);
  }
  EXPECT_EQ(ChildServer::run({"--listen", "127.0.0.1:0", "--database", "sqlite:" + copy + "/m.db", "--key-file", other}, &err), 1);
  EXPECT_NE(err.find("holds another key"), std::string::npos) << err;
  EXPECT_TRUE(std::filesystem::exists(other));
  // Not a key at all.
  const std::string junk = dir.path() + "/junk.key";
  { std::FILE* f = std::fopen(junk.c_str(), "w"); std::fputs("not a key\n", f); std::fclose(f); }
  // Text that is not a key at all gets its own message.
  EXPECT_EQ(ChildServer::run({"--listen", "127.0.0.1:0", "--database", "sqlite:" + copy + "/m.db", "--key-file", junk}, &err), 1);
  EXPECT_NE(err.find("does not hold a key"), std::string::npos) << err;
  // With its own key (named in the environment) the copy opens and answers.
  ChildServer server({"--database", "sqlite:" + copy + "/m.db"}, {{"MOONBRICK_KEY_FILE", home + "/at-rest.key"}});
  ASSERT_TRUE(server.ready()) << server.log();
  const std::string token = json::parse(request(server.port(), "POST", "/api/auth/login", login_body("copied@example.com")).body)["token"];
  EXPECT_EQ(json::parse(request(server.port(), "GET", "/api/vault/keys", std::nullopt, "", token).body)["youtube_key"], kSealed);
}

// The HTTP layer hands the backend the client's address: a stranger's
// failures stop the stranger, not the owner on another address.
TEST_F(Server_, ThrottlingTellsClientsApart) {
  ASSERT_EQ(request(port, "POST", "/api/auth/register", sign_up_body("owner@example.com")).status, 201);
  int status = 0;
  std::thread stranger([&] {
    t_source_address = "127.0.0.2";
    for (int i = 0; i < 12; ++i) status = request(port, "POST", "/api/auth/login", login_body("owner@example.com", "guess-guess")).status;
  });
  stranger.join();
  // Only the twelfth status is kept, so this checks that the last attempt was throttled, not when
  // throttling began.
  EXPECT_EQ(status, 429);
  std::thread owner([&] {
    // The owner signs in from another loopback address with the right password and must still get
    // 200.
    t_source_address = "127.0.0.3";
    status = request(port, "POST", "/api/auth/login", login_body("owner@example.com")).status;
  });
  owner.join();
  EXPECT_EQ(status, 200);
}

}  // namespace
}  // namespace moonbrick::testing
