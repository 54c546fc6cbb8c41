// The thin database layer under the backend: one connection type per engine,
// parameterised statements only, results as text, and a pool that hands each
// worker thread a connection of its own for the length of one request.
//
// Statements are written once for both engines with numbered placeholders
// ($1, $2, ...): PostgreSQL reads them natively and SQLite binds them by name.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace moonbrick::backend::db {

enum class Engine { sqlite, postgresql };

// A statement parameter: SQL NULL, an integer or a text.
using Value = std::variant<std::nullptr_t, std::int64_t, std::string>;
using Row = std::vector<std::optional<std::string>>;
using Rows = std::vector<Row>;

enum class ErrorKind {
  unique_violation,  // a UNIQUE constraint refused the write
  other,
};

// Thrown by connections; its text is for the operator's log, never for clients.
struct Error : std::runtime_error {
  Error(ErrorKind k, const std::string& what) : std::runtime_error(what), kind(k) {}
  ErrorKind kind;
};

class Connection {
 public:
  virtual ~Connection() = default;
  virtual Rows query(std::string_view sql, const std::vector<Value>& params = {}) = 0;
  // Runs several statements without parameters (migrations).
  virtual void exec_script(std::string_view sql) = 0;
  // Starts a write transaction: BEGIN IMMEDIATE on SQLite, so the write lock is
  // taken up front instead of failing half-way; BEGIN on PostgreSQL.
  virtual void begin_write() = 0;
  virtual void commit() = 0;
  virtual void rollback() noexcept = 0;
  // False when the connection is no longer usable and should be dropped.
  virtual bool usable() = 0;
};

std::unique_ptr<Connection> open_sqlite(const std::string& path);
std::unique_ptr<Connection> open_postgresql(const std::string& conninfo);

// Idle connections kept for reuse; a new one is opened when all are in use.
class Pool {
 public:
  using Factory = std::function<std::unique_ptr<Connection>()>;
  explicit Pool(Factory factory) : factory_(std::move(factory)) {}

  class Lease {
   public:
    Lease(Pool* pool, std::unique_ptr<Connection> c) : pool_(pool), conn_(std::move(c)) {}
    Lease(Lease&&) = default;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() {
      if (conn_ && conn_->usable()) pool_->give_back(std::move(conn_));
    }
    Connection* operator->() { return conn_.get(); }
    Connection& operator*() { return *conn_; }

   private:
    Pool* pool_;
    std::unique_ptr<Connection> conn_;
  };

  Lease acquire() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        auto c = std::move(idle_.back());
        idle_.pop_back();
        return Lease(this, std::move(c));
      }
    }
    return Lease(this, factory_());
  }

  // Closes every idle connection (shutdown).
  void clear() {
    std::lock_guard lock(mutex_);
    idle_.clear();
  }

 private:
  void give_back(std::unique_ptr<Connection> c) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(c));
  }

  Factory factory_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> idle_;
};

// Write transaction scope: rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(Connection& c) : conn_(c) { conn_.begin_write(); }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() {
    if (!done_) conn_.rollback();
  }
  void commit() {
    conn_.commit();
    done_ = true;
  }

 private:
  Connection& conn_;
  bool done_ = false;
};

// Work in code that belongs to a schema version (rewriting rows), run right
// after that version's statements inside the same transaction.
using MigrationStep = std::function<void(Connection&, std::int64_t version)>;

// Brings the schema to the newest version; safe when several processes open the
// same database at once.
void migrate(Connection& c, Engine engine, std::int64_t now, const MigrationStep& after_step = {});

}  // namespace moonbrick::backend::db
