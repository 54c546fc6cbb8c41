#include <libpq-fe.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "db.hpp"

namespace moonbrick::backend::db {
namespace {

void ignore_notice(void*, const char*) {}

// Where a connection URL carries passwords: the one in "user:password@" and
// every "password=" value, as [start, end) offsets into the URL.
std::vector<std::pair<std::size_t, std::size_t>> password_spans(std::string_view url) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  if (const auto scheme = url.find("://"); scheme != std::string_view::npos) {
    const std::size_t start = scheme + 3;
    // libpq ends the user part at the first "@" or "/".
    const auto end = url.find_first_of("@/", start);
    if (end != std::string_view::npos && url[end] == '@') {
      const auto colon = url.find(':', start);
      if (colon < end && colon + 1 < end) spans.emplace_back(colon + 1, end);
    }
  }
  for (auto at = url.find("password="); at != std::string_view::npos; at = url.find("password=", at + 1)) {
    const std::size_t start = at + 9;
    const std::size_t end = std::min(url.find_first_of("& ", start), url.size());
    if (end > start) spans.emplace_back(start, end);
  }
  return spans;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// libpq quotes a URL it cannot read, whole, and a password it cannot
// percent-decode, as written; the message is for a log, which must not learn
// the password. Only those two forms are masked, so a password that happens to
// be a common word does not blank out, say, a user or database name.
std::string without_passwords(std::string message, std::string_view url) {
  const auto spans = password_spans(url);
  if (spans.empty()) return message;
  std::string masked(url);
  for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
    masked.replace(it->first, it->second - it->first, "***");
  }
  replace_all(message, url, masked);
  for (const auto& [start, end] : spans) {
    const std::string_view secret = url.substr(start, end - start);
    if (secret.find('%') != std::string_view::npos) replace_all(message, secret, "***");
  }
  return message;
}

class PgConnection final : public Connection {
 public:
  explicit PgConnection(const std::string& conninfo) {
    conn_ = PQconnectdb(conninfo.c_str());
    if (PQstatus(conn_) != CONNECTION_OK) {
      // The message goes only to the operator, never to a client.
      std::string msg = without_passwords(PQerrorMessage(conn_), conninfo);
      PQfinish(conn_);
      conn_ = nullptr;
      while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
      throw Error(ErrorKind::other, "cannot connect to PostgreSQL: " + msg);
    }
    // "relation already exists, skipping" notices would otherwise go to stderr.
    PQsetNoticeProcessor(conn_, ignore_notice, nullptr);
    try {
      exec_script("SET client_encoding = 'UTF8'");
    } catch (...) {
      // No destructor runs for a constructor that throws.
      PQfinish(conn_);
      conn_ = nullptr;
      throw;
    }
  }

  ~PgConnection() override {
    if (conn_) PQfinish(conn_);
  }

  Rows query(std::string_view sql, const std::vector<Value>& params) override {
    std::vector<std::string> texts(params.size());
    std::vector<const char*> values(params.size(), nullptr);
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (std::holds_alternative<std::int64_t>(params[i])) {
        texts[i] = std::to_string(std::get<std::int64_t>(params[i]));
        values[i] = texts[i].c_str();
      } else if (std::holds_alternative<std::string>(params[i])) {
        texts[i] = std::get<std::string>(params[i]);
        values[i] = texts[i].c_str();
      }
    }
    const std::string text(sql);
    PGresult* res = PQexecParams(conn_, text.c_str(), static_cast<int>(params.size()), nullptr,
                                 values.data(), nullptr, nullptr, 0);
    check(res);
    Rows rows;
    const int n = PQntuples(res);
    const int cols = PQnfields(res);
    rows.reserve(n);
    for (int r = 0; r < n; ++r) {
      Row row;
      row.reserve(cols);
      for (int c = 0; c < cols; ++c) {
        if (PQgetisnull(res, r, c)) {
          row.emplace_back(std::nullopt);
        } else {
          row.emplace_back(std::string(PQgetvalue(res, r, c), PQgetlength(res, r, c)));
        }
      }
      rows.push_back(std::move(row));
    }
    PQclear(res);
    return rows;
  }

  void exec_script(std::string_view sql) override {
    const std::string text(sql);
    PGresult* res = PQexec(conn_, text.c_str());
    check(res);
    PQclear(res);
  }

  void begin_write() override { exec_script("BEGIN"); }
  void commit() override { exec_script("COMMIT"); }
  void rollback() noexcept override {
    if (conn_ && PQtransactionStatus(conn_) != PQTRANS_IDLE) {
      PGresult* res = PQexec(conn_, "ROLLBACK");
      PQclear(res);
    }
  }
  bool usable() override {
    return conn_ && PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_IDLE;
  }

 private:
  void check(PGresult* res) {
    const auto status = PQresultStatus(res);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return;
    const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
    const ErrorKind kind =
        (state && std::strcmp(state, "23505") == 0) ? ErrorKind::unique_violation : ErrorKind::other;
    std::string msg = res ? PQresultErrorMessage(res) : PQerrorMessage(conn_);
    PQclear(res);
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
    throw Error(kind, "PostgreSQL: " + msg);
  }

  PGconn* conn_ = nullptr;
};

}  // namespace

std::unique_ptr<Connection> open_postgresql(const std::string& conninfo) {
  return std::make_unique<PgConnection>(conninfo);
}

}  // namespace moonbrick::backend::db
