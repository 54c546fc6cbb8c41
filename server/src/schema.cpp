// Versioned schema. Each migration runs once, inside the same transaction that
// records its version, so a crash mid-way leaves the previous version intact.
// Append new migrations; never edit one that has shipped.
#include <string>

#include "db.hpp"

namespace moonbrick::backend::db {
namespace {

// {ID} and {INT} are the only differences between the engines.
constexpr const char* kMigrations[] = {
    // 1: accounts, sessions, sealed keys, failed sign-ins.
    R"sql(
CREATE TABLE users (
  id {ID},
  pid TEXT NOT NULL UNIQUE,
  email TEXT NOT NULL,
  name TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  role TEXT NOT NULL,
  is_verified INTEGER NOT NULL DEFAULT 0,
  created_at {INT} NOT NULL
);
CREATE UNIQUE INDEX users_email_ci ON users (lower(email));
CREATE TABLE sessions (
  token_hash TEXT PRIMARY KEY,
  user_id {INT} NOT NULL REFERENCES users (id) ON DELETE CASCADE,
  created_at {INT} NOT NULL,
  expires_at {INT} NOT NULL
);
CREATE INDEX sessions_user ON sessions (user_id);
CREATE INDEX sessions_expiry ON sessions (expires_at);
CREATE TABLE vault_keys (
  user_id {INT} PRIMARY KEY REFERENCES users (id) ON DELETE CASCADE,
  youtube_key TEXT NOT NULL DEFAULT '',
  gemini_key TEXT NOT NULL DEFAULT '',
  deepseek_key TEXT NOT NULL DEFAULT '',
  updated_at {INT} NOT NULL
);
CREATE TABLE login_failures (
  email_key TEXT NOT NULL,
  at {INT} NOT NULL
);
CREATE INDEX login_failures_email ON login_failures (email_key, at);
)sql",
    // 2: lets sign-in sweep old failures and expired sessions of every account.
    R"sql(
CREATE INDEX login_failures_at ON login_failures (at);
)sql",
    // 3: Google sign-in: the provider identity of an account (issuer and
    // subject; an account signed in through Google keeps an empty password
    // hash, which no password matches), and the short-lived single-use records
    // of sign-ins in progress, keyed by the SHA-256 of their state.
    R"sql(
ALTER TABLE users ADD COLUMN google_id TEXT;
CREATE UNIQUE INDEX users_google_id ON users (google_id);
CREATE TABLE oauth_flows (
  state_hash TEXT PRIMARY KEY,
  verifier TEXT NOT NULL,
  nonce TEXT NOT NULL,
  redirect_uri TEXT NOT NULL,
  created_at {INT} NOT NULL,
  expires_at {INT} NOT NULL
);
CREATE INDEX oauth_flows_expiry ON oauth_flows (expires_at);
)sql",
    // 4: sealed keys encrypted at rest (the backend re-encrypts existing rows in
    // this same step); the fingerprint tells which at-rest key the rows need.
    // Sign-in and sign-up throttling by counters per bucket replaces the
    // per-address failure log, whose rows only ever mattered for 15 minutes.
    R"sql(
CREATE TABLE at_rest_key (
  id INTEGER PRIMARY KEY,
  fingerprint TEXT NOT NULL,
  created_at {INT} NOT NULL
);
CREATE TABLE auth_throttle (
  bucket TEXT PRIMARY KEY,
  hits {INT} NOT NULL,
  window_end {INT} NOT NULL,
  blocked_until {INT} NOT NULL
);
CREATE INDEX auth_throttle_expiry ON auth_throttle (window_end);
DROP TABLE login_failures;
)sql",
};

std::string for_engine(std::string sql, Engine engine) {
  auto replace_all = [&](const std::string& from, const std::string& to) {
    for (std::size_t pos = 0; (pos = sql.find(from, pos)) != std::string::npos; pos += to.size()) {
      sql.replace(pos, from.size(), to);
    }
  };
  if (engine == Engine::sqlite) {
    replace_all("{ID}", "INTEGER PRIMARY KEY");
    replace_all("{INT}", "INTEGER");
  } else {
    replace_all("{ID}", "BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY");
    replace_all("{INT}", "BIGINT");
  }
  return sql;
}

}  // namespace

void migrate(Connection& c, Engine engine, std::int64_t now, const MigrationStep& after_step) {
  Transaction tx(c);
  if (engine == Engine::postgresql) {
    // Two servers starting together against one database take turns here.
    c.query("SELECT pg_advisory_xact_lock(5150515)");
  }
  c.exec_script(
      "CREATE TABLE IF NOT EXISTS schema_migrations ("
      " version INTEGER PRIMARY KEY, applied_at BIGINT NOT NULL)");
  auto rows = c.query("SELECT COALESCE(MAX(version), 0) FROM schema_migrations");
  const std::int64_t current = std::stoll(rows.at(0).at(0).value_or("0"));
  constexpr std::int64_t kLatest = std::size(kMigrations);
  if (current > kLatest) {
    throw Error(ErrorKind::other, "the database was written by a newer version (schema " +
                                      std::to_string(current) + ")");
  }
  for (std::int64_t v = current + 1; v <= kLatest; ++v) {
    c.exec_script(for_engine(kMigrations[v - 1], engine));
    if (after_step) after_step(c, v);
    c.query("INSERT INTO schema_migrations (version, applied_at) VALUES ($1, $2)",
            {Value{v}, Value{now}});
  }
  tx.commit();
}

}  // namespace moonbrick::backend::db
