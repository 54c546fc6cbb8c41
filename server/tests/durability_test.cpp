// Crash safety of the SQLite store: a real moonbrick_server is killed with SIGKILL
// at random moments while clients sign up and write sealed keys. Every write the
// server acknowledged must be in the file afterwards, and the file must be sound.
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "child_server.hpp"
#include "raw_http.hpp"
#include "sqlite_rows.hpp"

namespace moonbrick::testing {
namespace {

using nlohmann::json;

// Status of one request on its own connection; 0 unless a complete answer arrived,
// since only a complete answer counts as an acknowledgement.
int post(int port, const std::string& target, const std::string& body, const std::string& token = "") {
  return request(port, "POST", target, body, "application/json", token).status;
}

std::string login_token(int port, const std::string& email) {
  const Answer a = request(port, "POST", "/api/auth/login",
                           json{{"email", email}, {"password", "password123"}}.dump());
  const json answer = json::parse(a.body, nullptr, false);
  return answer.is_object() ? answer.value("token", "") : "";
}

TEST(Durability, AcknowledgedWritesSurviveSigkill) {
  char templ[] = "/tmp/moonbrick-durability-XXXXXX";
  const std::string dir = mkdtemp(templ);
  const std::string file = dir + "/server.db";
  const std::vector<std::string> args = {"--database", "sqlite:" + file};

  std::string token;
  {
    ChildServer server(args);
    ASSERT_TRUE(server.ready()) << server.log();
    ASSERT_EQ(post(server.port(), "/api/auth/register",
                   json{{"name", "w"}, {"email", "writer@example.com"}, {"password", "password123"}}.dump()),
              201);
    token = login_token(server.port(), "writer@example.com");
    ASSERT_FALSE(token.empty());
    ASSERT_EQ(server.stop(SIGKILL), 128 + SIGKILL);
  }

  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::set<std::string> acked_accounts;
  std::mutex acked_mutex;
  std::atomic<std::int64_t> next_value{1}, last_acked_value{0};
  constexpr int kKills = 20;

  // What the previous round acknowledged; the value is encrypted at rest, so
  // it is read back through the next server, which does not change it.
  std::int64_t expect_at_least = 0, expect_below = 0;
  auto check_value = [&](int port, int round) {
    if (expect_at_least == 0) return;
    const Answer a = request(port, "GET", "/api/vault/keys", std::nullopt, "", token);
    ASSERT_EQ(a.status, 200) << "round " << round;
    const std::string stored = json::parse(a.body).value("youtube_key", "");
    ASSERT_EQ(stored.rfind("AAAA", 0), 0u) << "round " << round << ": " << stored;
    const std::int64_t v = std::stoll(stored.substr(4));
    EXPECT_GE(v, expect_at_least) << "round " << round;
    EXPECT_LT(v, expect_below);
  };
  for (int round = 0; round < kKills; ++round) {
    ChildServer server(args);
    ASSERT_TRUE(server.ready()) << "restart " << round << " failed:\n" << server.log();
    const int port = server.port();
    check_value(port, round);
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int t = 0; t < 2; ++t) {
      clients.emplace_back([&, t] {
        for (int k = 0; !stop; ++k) {
          std::string email = "u";
          email += std::to_string(round) + "-" + std::to_string(t) + "-" + std::to_string(k) + "@example.com";
          const int s = post(port, "/api/auth/register",
                             json{{"name", "n"}, {"email", email}, {"password", "password123"}}.dump());
          if (s == 201) {
            std::lock_guard lock(acked_mutex);
            acked_accounts.insert(email);
          } else if (s == 0) {
            break;
          }
        }
      });
    }
    clients.emplace_back([&] {
      while (!stop) {
        const std::int64_t v = next_value++;
        const int s = post(port, "/api/vault/keys", json{{"youtube_key", "AAAA" + std::to_string(v)}}.dump(), token);
        if (s == 200) {
          last_acked_value = v;  // one writer thread: acknowledgements arrive in order
        } else if (s == 0) {
          break;
        }
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(30, 400)(rng)));
    EXPECT_EQ(server.stop(SIGKILL), 128 + SIGKILL);
    stop = true;
    for (auto& c : clients) c.join();

    // Straight after the crash, before any server touches the file again.
    ASSERT_EQ(sql(file, "PRAGMA integrity_check").at(0).at(0), "ok") << "round " << round;
    if (last_acked_value > 0) {
      ASSERT_EQ(sql(file, "SELECT COUNT(*) FROM vault_keys").at(0).at(0), "1");
      expect_at_least = last_acked_value.load();
      expect_below = next_value.load();
    }
  }

  const auto rows = sql(file, "SELECT email FROM users");
  std::set<std::string> present;
  for (const auto& r : rows) present.insert(r[0]);
  std::size_t missing = 0;
  for (const auto& e : acked_accounts) {
    if (!present.count(e)) {
      ++missing;
      ADD_FAILURE() << "acknowledged sign-up lost: " << e;
    }
  }
  EXPECT_EQ(missing, 0u);
  EXPECT_GT(acked_accounts.size(), 0u) << "the stream never got going";
  EXPECT_GT(last_acked_value.load(), 0);
  // The file still opens for a fresh server, with the writer's session intact.
  ChildServer last(args);
  ASSERT_TRUE(last.ready()) << last.log();
  check_value(last.port(), kKills);
  EXPECT_EQ(post(last.port(), "/api/vault/keys", R"({"gemini_key":"BBBB"})", token), 200);
  EXPECT_EQ(last.stop(SIGTERM), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace moonbrick::testing
