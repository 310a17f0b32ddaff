// The page's web process held to a memory limit by the host: its resident
// size is read on the page's own requests (the monitoring loop sends one a
// second), one short read each, and a watchdog looks in its place only when
// the requests stop (a script that loops sends none).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>

#include "glue/glib.hpp"

namespace brrap {

// The engine's web process among this process's descendants (the sandbox
// starts it inside processes of its own); 0 when there is none.
pid_t find_web_process();

// The resident size of a process, in bytes; none once it has gone.
std::optional<std::size_t> resident_bytes(pid_t pid);

class MemoryWatch {
 public:
  // `over_limit` is called on the GUI thread, once for each process seen
  // above `limit_bytes`; it is to end that process.
  MemoryWatch(std::size_t limit_bytes, std::function<void()> over_limit);
  MemoryWatch(const MemoryWatch&) = delete;
  MemoryWatch& operator=(const MemoryWatch&) = delete;

  // Looks at the process now; call on each of the page's requests.
  void check() noexcept;
  // The process has ended: the next look finds the one that follows it.
  void process_ended() noexcept;

 private:
  static gboolean watchdog_cb(gpointer self) noexcept;
  void look();

  std::size_t limit_bytes_;
  std::function<void()> over_limit_;
  // The process looked at, found once for each process the engine starts.
  pid_t pid_ = 0;
  // When a search last found none.
  std::optional<gint64> searched_at_;
  // Asked to end, and not yet ended.
  bool ending_ = false;
  glib::SourcePtr watchdog_;
};

}  // namespace brrap
