// Benchmark helper: starts a program on the current X display and reports, in
// milliseconds after exec, when it printed its first line on stdout and when
// its window first showed rendered page content; optionally the proportional
// memory (PSS) of its whole process tree some seconds later. Measures any
// WebKit program the same way (ours and WebKit's MiniBrowser).
//
//   moonbrick_bench_first_paint [--no-paint] [--hold SECONDS] -- PROGRAM ARGS...
//   → banner_ms=412.3 paint_ms=655.0 pss_kib=201344
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

double now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The largest mapped top-level window on the screen (the program's main window).
Window main_window(Display* d, int* w, int* h) {
  Window root_ret, parent, *children = nullptr;
  unsigned n = 0;
  Window best = 0;
  long best_area = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent, &children, &n)) return 0;
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
    const long area = static_cast<long>(a.width) * a.height;
    if (a.width >= 400 && a.height >= 300 && area > best_area) {
      best = children[i];
      best_area = area;
      *w = a.width;
      *h = a.height;
    }
  }
  if (children) XFree(children);
  return best;
}

// Rendered content: the page area (below any toolbar) holds more than two colours.
bool has_content(Display* d, Window win, int w, int h) {
  const int top = 80;
  if (h <= top + 10) return false;
  XImage* img = XGetImage(d, win, 0, top, w, h - top, AllPlanes, ZPixmap);
  if (img == nullptr) return false;
  std::set<unsigned long> colours;
  for (int y = 0; y < h - top && colours.size() < 3; y += 3) {
    for (int x = 0; x < w && colours.size() < 3; x += 3) colours.insert(XGetPixel(img, x, y));
  }
  XDestroyImage(img);
  return colours.size() >= 3;
}

long pss_of(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("Pss:", 0) == 0) return std::strtol(line.c_str() + 4, nullptr, 10);
  }
  return 0;
}

// PSS of `root` and every process below it (WebKit's web and network processes,
// the sandbox launcher).
long tree_pss(int root) {
  std::map<int, std::vector<int>> kids;
  DIR* proc = opendir("/proc");
  while (dirent* e = readdir(proc)) {
    const int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream f(std::string("/proc/") + e->d_name + "/stat");
    std::string stat;
    std::getline(f, stat);
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    int ppid;
    rest >> state >> ppid;
    kids[ppid].push_back(pid);
  }
  closedir(proc);
  long total = 0;
  std::vector<int> todo{root};
  while (!todo.empty()) {
    const int pid = todo.back();
    todo.pop_back();
    total += pss_of(pid);
    for (int k : kids[pid]) todo.push_back(k);
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  bool paint = true;
  double hold = 0;
  int i = 1;
  for (; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-paint") == 0)
      paint = false;
    else if (std::strcmp(argv[i], "--hold") == 0 && i + 1 < argc)
      hold = std::atof(argv[++i]);
    else if (std::strcmp(argv[i], "--") == 0) {
      ++i;
      break;
    }
  }
  if (i >= argc) {
    std::fprintf(stderr, "usage: %s [--no-paint] [--hold S] -- PROGRAM ARGS...\n", argv[0]);
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  // Windows of a program that just ended may vanish while we look at them.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  // The previous run's window must be gone before this run's clock starts.
  for (int tries = 0; tries < 5000; ++tries) {
    int w = 0, h = 0;
    if (main_window(d, &w, &h) == 0) break;
    usleep(2000);
  }
  int out[2];
  if (pipe(out) != 0) return 1;
  const double t0 = now_ms();
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    execvp(argv[i], argv + i);
    _exit(127);
  }
  close(out[1]);
  fcntl(out[0], F_SETFL, O_NONBLOCK);

  double banner_ms = -1, paint_ms = -1, window_ms = -1;
  const double deadline = t0 + 30000;
  while (now_ms() < deadline) {
    char buf[256];
    ssize_t n;
    while (banner_ms < 0 && (n = read(out[0], buf, sizeof buf)) > 0) {
      if (std::memchr(buf, '\n', static_cast<std::size_t>(n)) != nullptr) banner_ms = now_ms() - t0;
    }
    int w = 0, h = 0;
    if (window_ms < 0 || (paint && paint_ms < 0)) {
      if (Window win = main_window(d, &w, &h)) {
        if (window_ms < 0) window_ms = now_ms() - t0;
        if (paint && paint_ms < 0 && has_content(d, win, w, h)) paint_ms = now_ms() - t0;
      }
    }
    if (window_ms >= 0 && (!paint || paint_ms >= 0)) break;
    usleep(2000);
  }
  long pss = -1;
  if (hold > 0) {
    usleep(static_cast<useconds_t>(hold * 1e6));
    pss = tree_pss(child);
  }
  std::printf("window_ms=%.1f banner_ms=%.1f paint_ms=%.1f pss_kib=%ld\n", window_ms, banner_ms,
              paint_ms, pss);
  kill(-child, SIGTERM);
  usleep(200000);
  kill(-child, SIGKILL);
  waitpid(child, nullptr, 0);
  XCloseDisplay(d);
  return window_ms >= 0 ? 0 : 1;
}
