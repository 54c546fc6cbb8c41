/*
 * Creates and removes the per-test database. The build flag decides between PostgreSQL and SQLite:
 * the constructor creates the database and sets url_, the destructor drops it or deletes the
 * directory, and connect() opens the same url_.
 */
#include "test_db.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace moonbrick::testing {

TestDatabase::TestDatabase() {
#if MOONBRICK_TEST_POSTGRES
  postgres_ = true;
  const char* base = std::getenv("MOONBRICK_TEST_POSTGRES_URL");
  if (!base || !*base) {
    throw std::runtime_error(
        "MOONBRICK_TEST_POSTGRES_URL is not set; run scripts/tests/20-backend-postgres.sh");
  }
  server_ = base;
  // The process id plus a process-wide counter keep names distinct across parallel test processes
  // and across several databases in one process.
  static std::atomic<int> counter{0};
  name_ = "mb_test_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  auto admin = backend::db::open_postgresql(server_ + "/postgres");
  // Dropping the database first clears one left behind under the same name. FORCE ends any
  // sessions still connected to it.
  admin->exec_script("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  admin->exec_script("CREATE DATABASE " + name_);
  url_ = server_ + "/" + name_;
#else
  char templ[] = "/tmp/moonbrick-backend-test-XXXXXX";
  if (!mkdtemp(templ)) throw std::runtime_error("mkdtemp failed");
  dir_ = templ;
  url_ = "sqlite:" + dir_ + "/accounts.db";
#endif
}

TestDatabase::~TestDatabase() {
  // Every error is swallowed so the destructor never throws.
  try {
    if (postgres_) {
      auto admin = backend::db::open_postgresql(server_ + "/postgres");
      admin->exec_script("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    } else if (!dir_.empty()) {
      std::filesystem::remove_all(dir_);
    }
  } catch (...) {
  }
}

std::unique_ptr<backend::db::Connection> TestDatabase::connect() const {
  if (postgres_) return backend::db::open_postgresql(url_);
  // substr(7) strips the "sqlite:" prefix and leaves the file path.
  return backend::db::open_sqlite(url_.substr(7));
}

}  // namespace moonbrick::testing
