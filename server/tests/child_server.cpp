/*
 * Starts the server binary as a child process and talks to it through descriptors. spawn builds
 * the argument list and environment, forks, points stderr at a log file and stdout and stdin at
 * given descriptors, then execs. The constructor reads the ready line from a stdout pipe to learn
 * host and port, stop signals and polls for exit, and the destructor kills whatever still runs and
 * removes the log. run spawns, feeds input through a pipe and waits for the exit.
 */
#include "child_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace moonbrick::testing {
namespace {

pid_t spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
            int stdout_fd, const std::string& stderr_path, int stdin_fd = -1) {
  std::vector<std::string> argv_s = {MOONBRICK_SERVER_BIN};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<std::string> env_s;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    // An inherited entry is dropped when `env` names it, so each name appears once: env {"HOME":
    // "/tmp/x"} removes the inherited HOME and appends HOME=/tmp/x.
    if (!env.count(name)) env_s.push_back(entry);
  }
  for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
  // These pointers point into argv_s and env_s, which stay alive until execve copies them.
  std::vector<char*> argv, envp;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err >= 0) dup2(err, 2);
    if (stdout_fd >= 0) dup2(stdout_fd, 1);
    if (stdin_fd >= 0) dup2(stdin_fd, 0);
    // The test process may block signals in its threads; the server must not inherit that.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(argv[0], argv.data(), envp.data());
    // 127 when execve fails; _exit skips the parent's atexit handlers and stdio flushes in the
    // child copy.
    _exit(127);
  }
  return pid;
}

std::string temp_log_path() {
  char templ[] = "/tmp/moonbrick-server-log-XXXXXX";
  const int fd = mkstemp(templ);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  close(fd);
  return templ;
}

int wait_status(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // 128 plus the signal number: SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

ChildServer::ChildServer(std::vector<std::string> args, std::map<std::string, std::string> env) {
  if (std::find(args.begin(), args.end(), "--listen") == args.end()) {
    // Port 0 lets the server pick a free port; the ready line reports the one it got.
    args.insert(args.begin(), {"--listen", "127.0.0.1:0"});
  }
  log_path_ = temp_log_path();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = spawn(args, env, fds[1], log_path_);
  // The parent's write end must close, or a child that exits without a ready line leaves read
  // waiting for the full timeout instead of seeing end of file.
  close(fds[1]);
  // Read the one ready line (at most 30 s: a busy 2-core machine is slow).
  std::string line;
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    // A timeout or error ends the read with a partial line; port_ stays 0, so ready() is false.
    if (poll(&p, 1, 30000) <= 0) break;
    char c;
    if (read(fds[0], &c, 1) != 1) break;
    if (c == '\n') break;
    line += c;
  }
  close(fds[0]);
  ready_line_ = line;
  std::smatch m;
  static const std::regex kReady(R"(moonbrick_server listening on http://([0-9.]+):([0-9]+))");
  // regex_match needs the whole line to match, and only a dotted IPv4 host does.
  if (std::regex_match(line, m, kReady)) {
    host_ = m[1];
    port_ = std::stoi(m[2]);
  }
}

ChildServer::~ChildServer() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    wait_status(pid_);
  }
  if (!log_path_.empty()) unlink(log_path_.c_str());
}

int ChildServer::stop(int sig) {
  // pid_ is -1 once the child is reaped, so a later stop returns -1 and the destructor kills
  // nothing.
  if (pid_ <= 0) return -1;
  kill(pid_, sig);
  // A server that ignores the signal must fail the test, not hang it: after 30 s
  // it is killed and the answer is -2.
  for (int waited_ms = 0; waited_ms < 30000; waited_ms += 10) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      return -1;
    }
    if (r < 0 && errno != EINTR) break;
    usleep(10000);
  }
  kill(pid_, SIGKILL);
  wait_status(pid_);
  pid_ = -1;
  return -2;
}

std::string ChildServer::log() const {
  std::ifstream in(log_path_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int ChildServer::run(const std::vector<std::string>& args, std::string* err,
                     const std::map<std::string, std::string>& env, const std::string& input) {
  const std::string log_path = temp_log_path();
  const int devnull = open("/dev/null", O_WRONLY);
  // Standard input: `input` through a pipe (small enough never to block the write).
  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (!input.empty() && write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    throw std::runtime_error("write to the child's input failed");
  }
  // Closing the write end before spawning lets the child read end of file after the input.
  close(in[1]);
  const pid_t pid = spawn(args, env, devnull, log_path, in[0]);
  close(in[0]);
  close(devnull);
  // Blocks until the child exits, with no timeout.
  const int status = wait_status(pid);
  if (err) {
    std::ifstream in(log_path);
    std::stringstream ss;
    ss << in.rdbuf();
    *err = ss.str();
  }
  unlink(log_path.c_str());
  return status;
}

}  // namespace moonbrick::testing
