// A real moonbrick_server started as a child process on a free loopback port,
// for tests that need the HTTP layer, signals or crashes.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace moonbrick::testing {

class ChildServer {
 public:
  // Starts the server with `args` (--listen 127.0.0.1:0 is added unless given)
  // and waits for its ready line. `env` entries are added to the environment.
  explicit ChildServer(std::vector<std::string> args, std::map<std::string, std::string> env = {});
  ~ChildServer();
  ChildServer(const ChildServer&) = delete;
  ChildServer& operator=(const ChildServer&) = delete;

  bool ready() const { return port_ > 0; }
  const std::string& ready_line() const { return ready_line_; }
  const std::string& host() const { return host_; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }

  // Sends `sig` and waits: the exit status, 128 + signal number when killed by
  // it, or -2 when the server was still running 30 s later (it is then killed).
  int stop(int sig);
  // What the server wrote to stderr so far.
  std::string log() const;

  // Runs the binary to completion (command-line errors, subcommands), with
  // `input` on its standard input: exit status and stderr.
  static int run(const std::vector<std::string>& args, std::string* err,
                 const std::map<std::string, std::string>& env = {}, const std::string& input = "");

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string host_;
  std::string ready_line_;
  std::string log_path_;
};

}  // namespace moonbrick::testing
