// The generator as a program: deterministic output, files rewritten only when
// their content changes, a stale cache never trusted, and clear failures.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fixture_table.hpp"

namespace {

namespace fs = std::filesystem;
using moonbrick::assets::testing::read_bytes;

// Creates any missing parent directories first, then writes the bytes through a temporary stream
// that is flushed and closed at the end of the statement, replacing any earlier content.
void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The stream offset the generated source gives for `key` ("" when absent).
std::string offset_of(const std::string& cpp, const std::string& key) {
  // Finds the generated initializer for `key` and returns the text between the first " + " after
  // it and the next comma; in a line such as {"/a"sv, base + 40, 12} that text is "40".
  const auto at = cpp.find("{\"" + key + "\"sv, ");
  if (at == std::string::npos) return "";
  const auto plus = cpp.find(" + ", at), comma = cpp.find(',', cpp.find(" + ", at));
  return cpp.substr(plus + 3, comma - plus - 3);
}

class Generator : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name make each test's directory its own, so concurrent runs and
    // different tests never share files; stale leftovers are removed before use.
    root_ = fs::temp_directory_path() /
            ("moonbrick-asset-gen-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    web_ = root_ / "web";
    write(web_ / "index.html", "<!DOCTYPE html><html><body>generator test</body></html>\n");
    // app.js and copy.js get identical bytes so the generator has a duplicate to share one stream
    // for.
    write(web_ / "_assets/app.js", std::string(5000, 'a') + "console.log(1);\n");
    write(web_ / "_assets/copy.js", std::string(5000, 'a') + "console.log(1);\n");
    write(web_ / "style.css", "body{margin:0}\n");
  }
  void TearDown() override { fs::remove_all(root_); }

  // Runs the generator; returns its exit status and leaves its stderr in `err_`.
  int generate(const fs::path& web, const fs::path& out) {
    const fs::path err = root_ / "stderr.txt";
    // Every path is single-quoted for the shell; the last two arguments are the output base name
    // ("table") and the qualified accessor name, and stderr goes to a file so the caller can read
    // it after the run.
    const std::string cmd = std::string("'") + MOONBRICK_ASSET_GEN + "' '" + web.string() + "' '" + out.string() +
                            "' table ns::table 2>'" + err.string() + "'";
    const int raw = std::system(cmd.c_str());
    err_ = read_bytes(err);
    // A generator killed by a signal reports -1 rather than an exit code.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }

  // Backdates every output so a rewrite is visible in its time stamp.
  void backdate(const fs::path& out) {
    // Moving each output back one hour means a rewrite shows as a new time stamp even when both
    // runs fall within the file system's time resolution.
    for (const char* ext : {".bin", ".cpp", ".index"})
      fs::last_write_time(out / (std::string("table") + ext), fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
  fs::file_time_type mtime(const fs::path& out, const char* ext) {
    return fs::last_write_time(out / (std::string("table") + ext));
  }

  fs::path root_, web_;
  std::string err_;
};

TEST_F(Generator, SameInputsGiveSameBytes) {
  ASSERT_EQ(generate(web_, root_ / "a"), 0) << err_;
  ASSERT_EQ(generate(web_, root_ / "b"), 0) << err_;
  EXPECT_EQ(read_bytes(root_ / "a/table.bin"), read_bytes(root_ / "b/table.bin"));
  EXPECT_EQ(read_bytes(root_ / "a/table.index"), read_bytes(root_ / "b/table.index"));
  const std::string cpp = read_bytes(root_ / "a/table.cpp");
  EXPECT_NE(cpp.find("const moonbrick::assets::Table& table()"), std::string::npos);
  EXPECT_NE(cpp.find("namespace ns {"), std::string::npos);
  // Four files, three distinct streams: the identical scripts share one.
  const std::string index = read_bytes(root_ / "a/table.index");
  // The index holds one line per distinct stream, so four files with one duplicate pair give 3
  // lines.
  EXPECT_EQ(std::count(index.begin(), index.end(), '\n'), 3);
  EXPECT_EQ(offset_of(cpp, "/_assets/app.js"), offset_of(cpp, "/_assets/copy.js"));
  EXPECT_NE(offset_of(cpp, "/_assets/app.js"), offset_of(cpp, "/style.css"));
}

TEST_F(Generator, RewritesOnlyWhatChanged) {
  const fs::path out = root_ / "out";
  ASSERT_EQ(generate(web_, out), 0) << err_;
  backdate(out);
  const auto bin = mtime(out, ".bin"), cpp = mtime(out, ".cpp");
  // The inputs are unchanged, so this second run must leave both files' time stamps untouched.
  ASSERT_EQ(generate(web_, out), 0) << err_;
  EXPECT_EQ(mtime(out, ".bin"), bin);
  EXPECT_EQ(mtime(out, ".cpp"), cpp);

  write(web_ / "style.css", "body{margin:0;padding:0}\n");
  ASSERT_EQ(generate(web_, out), 0) << err_;
  EXPECT_NE(mtime(out, ".bin"), bin);
  EXPECT_NE(mtime(out, ".cpp"), cpp);  // sizes changed
}

TEST_F(Generator, StaleCacheIsNotTrusted) {
  const fs::path out = root_ / "out", fresh = root_ / "fresh";
  ASSERT_EQ(generate(web_, out), 0) << err_;
  // Damage the previous run's streams but leave the index claiming them.
  std::string bin = read_bytes(out / "table.bin");
  // XOR with 0x5A keeps the blob's length but turns every stream into garbage, so only a generator
  // that checks the cached bytes can match the fresh run.
  for (char& c : bin) c = static_cast<char>(c ^ 0x5A);
  write(out / "table.bin", bin);
  ASSERT_EQ(generate(web_, out), 0) << err_;
  ASSERT_EQ(generate(web_, fresh), 0) << err_;
  EXPECT_EQ(read_bytes(out / "table.bin"), read_bytes(fresh / "table.bin"));
  // A truncated index or blob is ignored too.
  write(out / "table.index", "not an index\n");
  write(out / "table.bin", "");
  ASSERT_EQ(generate(web_, out), 0) << err_;
  EXPECT_EQ(read_bytes(out / "table.bin"), read_bytes(fresh / "table.bin"));
}

TEST_F(Generator, IncrementalRunMatchesAFreshOne) {
  const fs::path out = root_ / "out", fresh = root_ / "fresh";
  // Text compressible enough that the encoder's mode hint changes the stream.
  std::string text;
  // The text repeats 97 distinct words with a full stop every 13 words, which makes it highly
  // compressible.
  for (int i = 0; i < 3000; ++i) text += "word" + std::to_string(i % 97) + (i % 13 ? " " : ".\n");
  write(web_ / "page.txt", text);
  ASSERT_EQ(generate(web_, out), 0) << err_;
  // Same bytes under a font's extension: the earlier stream must not be reused.
  fs::rename(web_ / "page.txt", web_ / "page.woff2");
  ASSERT_EQ(generate(web_, out), 0) << err_;
  ASSERT_EQ(generate(web_, fresh), 0) << err_;
  EXPECT_EQ(read_bytes(out / "table.bin"), read_bytes(fresh / "table.bin"));
  EXPECT_EQ(read_bytes(out / "table.index"), read_bytes(fresh / "table.index"));
}

TEST_F(Generator, Failures) {
  // The byte 0xFF makes the file name invalid UTF-8; the run must fail with status 1 and write no
  // table.cpp.
  write(web_ / std::string("bad\xFFname.txt"), "x");
  EXPECT_EQ(generate(web_, root_ / "out"), 1);
  EXPECT_NE(err_.find("not UTF-8"), std::string::npos) << err_;
  EXPECT_FALSE(fs::exists(root_ / "out/table.cpp"));

  EXPECT_EQ(generate(root_ / "missing", root_ / "out"), 1);
  EXPECT_NE(err_.find("is not a directory"), std::string::npos) << err_;

  // Run with no arguments, the generator must exit with status 2.
  const int usage = std::system((std::string("'") + MOONBRICK_ASSET_GEN + "' 2>/dev/null").c_str());
  EXPECT_EQ(WEXITSTATUS(usage), 2);
}

TEST_F(Generator, EmptyDirectoryGivesAnEmptyTable) {
  fs::create_directories(root_ / "empty");
  ASSERT_EQ(generate(root_ / "empty", root_ / "out"), 0) << err_;
  // With no files at all, the generated table must still be written, with an empty initializer.
  EXPECT_NE(read_bytes(root_ / "out/table.cpp").find("kTable{}"), std::string::npos);
}

}  // namespace
