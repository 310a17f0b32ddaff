// A small X11 client for tests that watch and drive the program's window as
// the desktop would: find it by title, read what it told the window manager,
// ask it to close, iconify it. And a real window manager for the tests that
// need one (iconify, focus): without one nobody acts on those requests.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "glue/xcb.hpp"
#include "servers.hpp"

namespace brrap::test {

// WM_NORMAL_HINTS, as far as tests read them; a size is set only when the
// client gave it.
struct SizeHints {
  std::optional<std::pair<int, int>> min_size;
  std::optional<std::pair<int, int>> max_size;
};

// A request a client sent the window manager: a client message to the
// root window about one of its windows.
struct RootMessage {
  xcb_window_t window;
  std::uint32_t data[5];
};

// ICCCM WM_STATE values, as a window manager sets them.
enum class WmState : std::uint32_t { Withdrawn = 0, Normal = 1, Iconic = 3 };

class X11Client {
 public:
  // Connects to `display` (":N"); throws when it cannot.
  explicit X11Client(const std::string& display);
  ~X11Client();
  X11Client(const X11Client&) = delete;
  X11Client& operator=(const X11Client&) = delete;

  xcb_window_t root() const { return root_; }

  // The first client window, at any depth below the root (a window manager
  // reparents clients into frames), whose _NET_WM_NAME or WM_NAME is `title`.
  std::optional<xcb_window_t> find_window(std::string_view title);
  // Waits until such a window exists.
  std::optional<xcb_window_t> wait_for_window(std::string_view title,
                                              std::chrono::milliseconds timeout = 40s);

  // Viewable: the window and all its ancestors are mapped.
  bool is_viewable(xcb_window_t window);
  // The viewable windows that bypass the window manager (menus, tooltips),
  // on top of the root.
  std::vector<xcb_window_t> viewable_popups();
  std::string wm_name(xcb_window_t window);
  SizeHints size_hints(xcb_window_t window);
  // Inner size of the window.
  std::pair<int, int> size(xcb_window_t window);
  std::optional<WmState> wm_state(xcb_window_t window);
  // The atom names in _NET_WM_STATE, e.g. "_NET_WM_STATE_HIDDEN".
  std::vector<std::string> net_wm_state(xcb_window_t window);
  // The window the window manager reports as active, if any.
  std::optional<xcb_window_t> active_window();
  // From now on, this client sees what clients ask of the window manager,
  // as the window manager does.
  void watch_root_messages();
  // Those of this type (e.g. "_NET_ACTIVE_WINDOW") seen since the watch began.
  std::vector<RootMessage> root_messages(std::string_view type);

  // What the window shows, as a PNG; empty when it cannot be read.
  std::vector<unsigned char> screenshot(xcb_window_t window);

  // What a window manager sends when the user closes a window.
  void send_delete_window(xcb_window_t window);
  // What a client asks the window manager for to minimise a window
  // (ICCCM WM_CHANGE_STATE to IconicState).
  void iconify(xcb_window_t window);

  xcb_atom_t atom(std::string_view name);
  // The raw bytes of a property, empty when it is not set.
  std::vector<std::uint8_t> property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type);

 private:
  // GTK names its hidden client-leader window like the application; it is
  // never the window a test means.
  bool is_client_leader(xcb_window_t window);
  // While the view starts, WebKit realizes a toplevel of its own for a
  // moment, and GTK gives it the application's name as its title; a test
  // that took it would wait on a window that is gone. The program gives
  // every window of its own the application's icon; that one has none.
  bool is_webkit_probe(xcb_window_t window);
  std::optional<xcb_window_t> find_below(xcb_window_t window, std::string_view title);
  void send_client_message(xcb_window_t destination, std::uint32_t event_mask, xcb_window_t window,
                           std::string_view type, std::uint32_t first, std::uint32_t second);

  xcb::ConnectionPtr connection_;
  xcb_window_t root_ = 0;
  std::vector<std::pair<xcb_atom_t, RootMessage>> root_messages_;
};

// A real window manager (Openbox) on the given display, with a profile of
// its own and no session bus, so that it reads and writes nothing of the
// user's; ready once it has announced itself on the root window.
class WindowManager {
 public:
  explicit WindowManager(const std::string& display);
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

 private:
  TempDir dir_;
  Profile profile_;
  std::optional<ChildProcess> process_;
};

}  // namespace brrap::test
