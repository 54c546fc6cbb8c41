// A fresh, empty database for one test: a SQLite file in a temporary directory,
// or (built with MOONBRICK_TEST_POSTGRES) a new database on the PostgreSQL server
// named by MOONBRICK_TEST_POSTGRES_URL ("postgresql://USER@HOST:PORT").
#pragma once

#include <memory>
#include <string>

#include "db.hpp"

namespace moonbrick::testing {

class TestDatabase {
 public:
  TestDatabase();
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  // The backend's --database value.
  const std::string& url() const { return url_; }
  // A direct connection for looking at what was stored.
  std::unique_ptr<backend::db::Connection> connect() const;
  bool is_postgres() const { return postgres_; }
  // The temporary directory (SQLite only; "" for PostgreSQL).
  const std::string& dir() const { return dir_; }

 private:
  bool postgres_ = false;
  std::string url_;
  std::string dir_;
  std::string server_;  // PostgreSQL base URL
  std::string name_;    // PostgreSQL database name
};

}  // namespace moonbrick::testing
