#include "web/memory_watch.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "base/diagnostics.hpp"

namespace brrap {

namespace {

namespace fs = std::filesystem;

// What the kernel keeps of the engine's "WebKitWebProcess" and
// "WebKitNetworkProcess" names.
constexpr std::string_view kWebProcessName = "WebKitWebProces";
constexpr std::string_view kNetworkProcessName = "WebKitNetworkPr";

// A second and a half without a request: the monitoring loop's ticks have
// stopped, and the watchdog looks in their place, as often.
constexpr gint64 kWatchdogDelayUs = 1'500'000;
// A search that found no process (one not started yet, or an engine that
// names its process otherwise) is not made again sooner.
constexpr gint64 kSearchAgainUs = 10'000'000;

std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> children;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream list(task.path() / "children");
    for (pid_t child; list >> child;) children.push_back(child);
  }
  return children;
}

std::string name_of(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

gboolean watchdog_dispatch(GSource*, GSourceFunc callback, gpointer data) noexcept {
  return callback(data);
}

GSourceFuncs watchdog_funcs = {nullptr, nullptr, watchdog_dispatch, nullptr, nullptr, nullptr};

}  // namespace

pid_t find_engine_process(std::string_view name) {
  std::vector<pid_t> pending = children_of(getpid());
  while (!pending.empty()) {
    pid_t pid = pending.back();
    pending.pop_back();
    if (name_of(pid) == name) return pid;
    auto children = children_of(pid);
    pending.insert(pending.end(), children.begin(), children.end());
  }
  return 0;
}

std::optional<std::size_t> resident_bytes(pid_t pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/statm", static_cast<int>(pid));
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // "size resident shared text lib data dt", in pages.
  char text[128];
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return std::nullopt;
  text[n] = '\0';
  char* end = nullptr;
  std::strtoull(text, &end, 10);
  unsigned long long pages = std::strtoull(end, &end, 10);
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

MemoryWatch::MemoryWatch(std::size_t limit_bytes, std::function<void()> over_limit)
    : limit_bytes_(limit_bytes), over_limit_(std::move(over_limit)) {}

void MemoryWatch::check() noexcept {
  // Pushed on first, so that a look that fails still leaves the watchdog
  // asleep until it is due.
  if (!watchdog_) {
    watchdog_.reset(g_source_new(&watchdog_funcs, sizeof(GSource)));
    g_source_set_callback(watchdog_.get(), watchdog_cb, this, nullptr);
    g_source_set_name(watchdog_.get(), "page process memory watchdog");
    g_source_attach(watchdog_.get(), nullptr);
  }
  g_source_set_ready_time(watchdog_.get(), g_get_monotonic_time() + kWatchdogDelayUs);
  try {
    look();
  } catch (...) {
    report_caught("looking at the page process's memory");
  }
}

std::optional<std::size_t> MemoryWatch::Watched::resident(std::string_view name, gint64 now) {
  if (pid == 0) {
    if (searched_at && now - *searched_at < kSearchAgainUs) return std::nullopt;
    pid = find_engine_process(name);
    searched_at = pid ? std::nullopt : std::optional(now);
    if (pid == 0) return std::nullopt;
  }
  auto bytes = resident_bytes(pid);
  // Gone without a word yet: its successor is found at the next look.
  if (!bytes) pid = 0;
  return bytes;
}

void MemoryWatch::look() {
  if (ending_) return;
  const auto now = g_get_monotonic_time();
  auto resident = page_.resident(kWebProcessName, now);
  if (!resident) return;
  // The engine keeps what a page holds as Blobs in its network process,
  // which only the page's ending frees: it counts as the page's.
  const std::size_t held = *resident + network_.resident(kNetworkProcessName, now).value_or(0);
  if (held <= limit_bytes_) return;
  ending_ = true;
  over_limit_();
}

void MemoryWatch::process_ended() noexcept {
  page_ = {};
  ending_ = false;
}

gboolean MemoryWatch::watchdog_cb(gpointer self) noexcept {
  static_cast<MemoryWatch*>(self)->check();
  return G_SOURCE_CONTINUE;
}

}  // namespace brrap
