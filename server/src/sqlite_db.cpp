#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <unordered_map>

#include "db.hpp"

namespace moonbrick::backend::db {
namespace {

// The database holds password hashes and sessions: only its owner may read it.
// SQLite gives its journal and WAL files the database's own permission bits, so
// creating the file 0600 (or narrowing one left readable by an older version)
// covers them too; existing journal files are narrowed as well.
void make_private(const std::string& path) {
  const std::string files[] = {path, path + "-wal", path + "-shm", path + "-journal"};
  for (const std::string& p : files) {
    const bool main_file = &p == &files[0];
    const int fd = ::open(p.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (main_file ? O_CREAT : 0), 0600);
    if (fd < 0) continue;  // absent, or not a file: SQLite reports what matters
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
      fchmod(fd, st.st_mode & 0600);
    }
    ::close(fd);
  }
}

class SqliteConnection final : public Connection {
 public:
  explicit SqliteConnection(const std::string& path) {
    make_private(path);
    const int rc = sqlite3_open_v2(path.c_str(), &db_,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    if (rc != SQLITE_OK) {
      std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      sqlite3_close_v2(db_);
      db_ = nullptr;
      throw Error(ErrorKind::other, "cannot open SQLite database " + path + ": " + msg);
    }
    sqlite3_extended_result_codes(db_, 1);
    // The busy timeout goes first: switching to WAL itself may wait for a lock
    // held by another process opening the same file.
    sqlite3_busy_timeout(db_, 10000);
    try {
      // WAL lets readers run beside the one writer; synchronous=FULL syncs the log
      // at every commit, so an acknowledged write survives a crash of the machine,
      // not only of the process.
      exec_script("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;");
      auto rows = query("PRAGMA journal_mode", {});
      if (rows.empty() || !rows[0][0] || *rows[0][0] != "wal") {
        throw Error(ErrorKind::other, "SQLite database " + path + " cannot use WAL journaling");
      }
    } catch (...) {
      // No destructor runs for a constructor that throws: close the file here,
      // or every failed open (retried per request by the desktop app) keeps one.
      for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
      statements_.clear();
      sqlite3_close_v2(db_);
      db_ = nullptr;
      throw;
    }
  }

  ~SqliteConnection() override {
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    sqlite3_close_v2(db_);
  }

  Rows query(std::string_view sql, const std::vector<Value>& params) override {
    sqlite3_stmt* stmt = prepare(sql);
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    for (std::size_t i = 0; i < params.size(); ++i) {
      // Built by appending: GCC 12 warns falsely (-Wrestrict) on "literal" + std::string.
      std::string name = "$";
      name += std::to_string(i + 1);
      const int index = sqlite3_bind_parameter_index(stmt, name.c_str());
      if (index == 0) continue;  // the statement does not use this parameter
      int rc = SQLITE_OK;
      if (std::holds_alternative<std::int64_t>(params[i])) {
        rc = sqlite3_bind_int64(stmt, index, std::get<std::int64_t>(params[i]));
      } else if (std::holds_alternative<std::string>(params[i])) {
        const auto& s = std::get<std::string>(params[i]);
        rc = sqlite3_bind_text(stmt, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
      } else {
        rc = sqlite3_bind_null(stmt, index);
      }
      if (rc != SQLITE_OK) fail(rc);
    }
    Rows rows;
    for (;;) {
      const int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) {
        sqlite3_reset(stmt);
        fail(rc);
      }
      const int n = sqlite3_column_count(stmt);
      Row row;
      row.reserve(n);
      for (int c = 0; c < n; ++c) {
        if (sqlite3_column_type(stmt, c) == SQLITE_NULL) {
          row.emplace_back(std::nullopt);
        } else {
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
          row.emplace_back(std::string(text, sqlite3_column_bytes(stmt, c)));
        }
      }
      rows.push_back(std::move(row));
    }
    sqlite3_reset(stmt);
    return rows;
  }

  void exec_script(std::string_view sql) override {
    char* err = nullptr;
    const std::string text(sql);
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : "unknown error";
      sqlite3_free(err);
      throw Error(ErrorKind::other, "SQLite: " + msg);
    }
  }

  void begin_write() override { exec_script("BEGIN IMMEDIATE"); }
  void commit() override { exec_script("COMMIT"); }
  void rollback() noexcept override {
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  bool usable() override { return db_ != nullptr && sqlite3_get_autocommit(db_); }

 private:
  sqlite3_stmt* prepare(std::string_view sql) {
    std::string key(sql);
    if (auto it = statements_.find(key); it != statements_.end()) return it->second;
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v3(db_, key.data(), static_cast<int>(key.size()),
                                      SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) fail(rc);
    statements_.emplace(std::move(key), stmt);
    return stmt;
  }

  [[noreturn]] void fail(int rc) {
    const ErrorKind kind = (rc == SQLITE_CONSTRAINT_UNIQUE || rc == SQLITE_CONSTRAINT_PRIMARYKEY)
                               ? ErrorKind::unique_violation
                               : ErrorKind::other;
    throw Error(kind, std::string("SQLite: ") + sqlite3_errmsg(db_));
  }

  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

}  // namespace

std::unique_ptr<Connection> open_sqlite(const std::string& path) {
  return std::make_unique<SqliteConnection>(path);
}

}  // namespace moonbrick::backend::db
