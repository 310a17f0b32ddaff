// The page's web process held to a memory limit by the host: its resident
// size, with the engine's network process's, which keeps the page's Blobs,
// is read on the page's own requests (the monitoring loop sends one a
// second), one short read each, and a watchdog looks in its place only when
// the requests stop (a script that loops sends none).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "glue/glib.hpp"

namespace brrap {

// The engine's process of this name (as the kernel keeps it) among this
// process's descendants (the sandbox starts them inside processes of its
// own); 0 when there is none.
pid_t find_engine_process(std::string_view name);

// The resident size of a process, in bytes; none once it has gone.
std::optional<std::size_t> resident_bytes(pid_t pid);

class MemoryWatch {
 public:
  // `over_limit` is called on the GUI thread, once for each page process
  // seen above `limit_bytes` with the network process; it is to end the
  // page's process, which frees what the network process held for it.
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

  // A process looked at, found once for each one the engine starts.
  struct Watched {
    pid_t pid = 0;
    // When a search last found none.
    std::optional<gint64> searched_at;
    // Its resident bytes now; none while there is no such process.
    std::optional<std::size_t> resident(std::string_view name, gint64 now);
  };

  std::size_t limit_bytes_;
  std::function<void()> over_limit_;
  Watched page_, network_;
  // Asked to end, and not yet ended.
  bool ending_ = false;
  glib::SourcePtr watchdog_;
};

}  // namespace brrap
