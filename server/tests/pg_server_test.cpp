// moonbrick_server with --database postgresql://...: the same HTTP answers as
// with SQLite, and a clean stop. Runs in the PostgreSQL suite (label "postgres").
#include <signal.h>
#include <stdlib.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "child_server.hpp"
#include "raw_http.hpp"
#include "test_db.hpp"

namespace moonbrick::testing {
namespace {

using nlohmann::json;

// The admin subcommand must exit with 0 before the server starts on the same database and key
// file. The test then checks, in order: registering the admin's address again in another case
// (expected 403), logging in, storing keys, reading the figures and logging out.
TEST(PostgresServer, ServesAccountsKeysAndAdminFigures) {
  TestDatabase db;
  char dir[] = "/tmp/moonbrick-pg-key-XXXXXX";
  // mkdtemp fills in the XXXXXX in place. The key file lives in this directory, which is removed
  // at the end.
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string key_file = std::string(dir) + "/at-rest.key";
  std::string err;
  ASSERT_EQ(ChildServer::run({"admin", "--database", db.url(), "--key-file", key_file}, &err, {},
                             "password123\n"),
            0)
      << err;
  ChildServer server({"--database", db.url(), "--key-file", key_file});
  ASSERT_TRUE(server.ready()) << server.log();
  const int port = server.port();

  const std::string creds = R"({"email":"admin@moonbrick.video","password":"password123"})";
  EXPECT_EQ(request(port, "POST", "/api/auth/register",
                    R"({"name":"Again","email":"ADMIN@moonbrick.video","password":"password123"})")
                .status,
            403);
  const Answer login = request(port, "POST", "/api/auth/login", creds);
  ASSERT_EQ(login.status, 200);
  const json who = json::parse(login.body);
  EXPECT_EQ(who["role"], "admin");
  const std::string token = who["token"];

  // gemini_key is sent as null, and the read below returns "" for it and also for deepseek_key,
  // which was never sent.
  EXPECT_EQ(request(port, "POST", "/api/vault/keys", R"({"youtube_key":"AAAA","gemini_key":null})",
                    "application/json", token)
                .status,
            200);
  const Answer keys = request(port, "GET", "/api/vault/keys", std::nullopt, "", token);
  EXPECT_EQ(json::parse(keys.body), (json{{"youtube_key", "AAAA"}, {"gemini_key", ""}, {"deepseek_key", ""}}));
  EXPECT_EQ(keys.header("x-content-type-options"), "nosniff");

  // After one login and one key POST, the figures must count exactly one user and one vault-key
  // row.
  const Answer stats = request(port, "GET", "/api/admin/stats", std::nullopt, "", token);
  ASSERT_EQ(stats.status, 200);
  const json figures = json::parse(stats.body);
  EXPECT_EQ(figures["database"], "PostgreSQL");
  EXPECT_EQ(figures["total_users"], 1);
  EXPECT_EQ(figures["total_vault_keys"], 1);

  // A truncated body gets 400. After logout the same token gets 401.
  EXPECT_EQ(request(port, "POST", "/api/vault/keys", "{", "application/json", token).status, 400);
  EXPECT_EQ(request(port, "POST", "/api/auth/logout", "", "application/json", token).status, 200);
  EXPECT_EQ(request(port, "GET", "/api/vault/keys", std::nullopt, "", token).status, 401);
  // The server must exit with status 0 on SIGTERM before the database is read directly.
  EXPECT_EQ(server.stop(SIGTERM), 0);

  // Everything went to PostgreSQL.
  auto c = db.connect();
  EXPECT_EQ(c->query("SELECT COUNT(*) FROM users").at(0).at(0), "1");
  // No session rows remain after the logout above.
  EXPECT_EQ(c->query("SELECT COUNT(*) FROM sessions").at(0).at(0), "0");
  // The key is nowhere in the database, only in its file.
  EXPECT_EQ(c->query("SELECT youtube_key FROM vault_keys").at(0).at(0).value_or("").rfind("mbv1.", 0), 0u);
  std::filesystem::remove_all(dir);
}

// Port 1 on loopback with connect_timeout=2 makes the connection fail quickly. Startup must then
// exit with 1 and explain why on its error output.
TEST(PostgresServer, UnreachableServerIsAStartupError) {
  std::string err;
  EXPECT_EQ(ChildServer::run({"--listen", "127.0.0.1:0", "--database",
                              "postgresql://nobody@127.0.0.1:1/none?connect_timeout=2", "--key-file",
                             "/tmp/moonbrick-pg-unreachable.key"},
                             &err),
            1);
  EXPECT_NE(err.find("cannot open the database"), std::string::npos) << err;
  ::unlink("/tmp/moonbrick-pg-unreachable.key");
}

}  // namespace
}  // namespace moonbrick::testing
