#include <gtk/gtk.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "desktop.hpp"
#include "private_storage.hpp"
#include "shell.hpp"

namespace moonbrick::desktop {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
  const assets::Table* table;
  ContextBuilder* builder;
  std::optional<AppContext> context;
  std::string error;
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->context = (*job->builder)(*job->table, &job->error);
  } catch (const std::exception& e) {
    job->error = e.what();
  }
  return nullptr;
}

// Builds the context on a named thread with an 8 MiB stack and waits for it.
AppContext build_on_context_thread(const assets::Table& table, ContextBuilder builder) {
  ContextJob job{&table, &builder, std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  if (int rc = pthread_create(&thread, &attr, &build_context_thread, &job); rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::exit(1);
  }
  pthread_attr_destroy(&attr);
  pthread_setname_np(thread, "mb-context");
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "error while creating the generated application context: %s\n",
                 job.error.empty() ? "unknown error" : job.error.c_str());
    std::exit(101);
  }
  return std::move(*job.context);
}

}  // namespace

void run() { run_with({}); }

void run_with(RunOptions options) {
  // Before any thread or web process exists: all of them inherit it.
  make_process_files_private();
  ContextBuilder builder =
      options.context_builder ? std::move(options.context_builder) : ContextBuilder(&build_context);
  const assets::Table& table = assets::embedded_table();
  AppContext context = build_on_context_thread(table, std::move(builder));

  // The window carries the application id as its class (WM_CLASS, and the
  // app id on Wayland), so desktops match it to its menu entry and icon.
  const std::string identifier(context.config.identifier);
  g_set_prgname(identifier.c_str());

  // The shell, GTK and the loop live on this (the main) thread from here on.
  // Without a usable display GTK would end the process with its own message;
  // say in one line what went wrong instead.
  GdkDisplay* display = gdk_display_open(gdk_get_display_arg_name());
  if (display != nullptr)
    gdk_display_manager_set_default_display(gdk_display_manager_get(), display);
  if (display == nullptr || !gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "error while running the application: cannot open the display\n");
    std::exit(1);
  }
  // GTK's start-up derives the class from the name with a capital first
  // letter; the menu entry carries the id as it is.
  gdk_set_program_class(identifier.c_str());
  auto* shell = new Shell(std::move(context), options.automation);
  const int status = shell->run();
  // The process ends with the loop's status; worker threads may still be
  // finishing requests, so the shell is deliberately left alive.
  std::fflush(stdout);
  std::exit(status);
}

}  // namespace moonbrick::desktop
