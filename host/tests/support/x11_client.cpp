/*
 * Looks at and acts on an X display from outside the program under test, and starts a window
 * manager for displays that need one. Most queries send one request and block for its reply; a
 * window that is gone gives an empty result, so callers can poll while windows come and go.
 * Properties arrive as raw bytes that each reader checks for length before decoding. Actions are
 * client messages, sent to the window or to the root for the window manager. Messages seen on the
 * root are kept in the client, and watching must be turned on before they can be read.
 */
#include "x11_client.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "glue/glib.hpp"
#include "glue/xcb.hpp"

namespace brrap::test {

namespace {

// Owns a reply that xcb allocated; null when the request failed, so it is tested before use.
template <typename T>
using Reply = xcb::ReplyPtr<T>;

// WM_NORMAL_HINTS flags and field positions (ICCCM 4.1.2.3).
constexpr std::uint32_t kMinSizeFlag = 1 << 4;
constexpr std::uint32_t kMaxSizeFlag = 1 << 5;

}  // namespace

// xcb_connect returns a connection object even on failure, so the error has to be asked for. The
// display string may name a screen: ":5.1" sets screen_number to 1, and the loop steps once to
// reach that screen's root.
X11Client::X11Client(const std::string& display) {
  int screen_number = 0;
  connection_.reset(xcb_connect(display.c_str(), &screen_number));
  if (xcb_connection_has_error(connection_.get()))
    throw std::runtime_error("cannot connect to X display " + display);
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection_.get()));
  for (int i = 0; i < screen_number; ++i) xcb_screen_next(&screens);
  root_ = screens.data->root;
}

X11Client::~X11Client() = default;

// The 0 lets the server create an atom it does not know yet, so a name can be looked up before any
// program has used it. XCB_ATOM_NONE therefore means that the request failed.
xcb_atom_t X11Client::atom(std::string_view name) {
  auto cookie = xcb_intern_atom(connection_.get(), 0, name.size(), name.data());
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection_.get(), cookie, nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// Returns the value's raw bytes, with 32-bit items packed at four bytes each. The length limit in
// the request counts units of four bytes, hence the division.
std::vector<std::uint8_t> X11Client::property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
  // All of it, however long: a window's icons at every size run past 256 KiB.
  auto cookie = xcb_get_property(connection_.get(), 0, window, name, type, 0, UINT32_MAX / 4);
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection_.get(), cookie, nullptr));
  // A missing property has type NONE. One of another type than asked for comes with its real type
  // but no data, so that too ends as an empty vector.
  if (!reply || reply->type == XCB_ATOM_NONE) return {};
  auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get()));
  return {data, data + xcb_get_property_value_length(reply.get())};
}

// Prefers the UTF-8 title and falls back to the older WM_NAME of whatever type; its bytes are not
// converted.
std::string X11Client::wm_name(xcb_window_t window) {
  auto name = property(window, atom("_NET_WM_NAME"), atom("UTF8_STRING"));
  if (name.empty()) name = property(window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY);
  return {name.begin(), name.end()};
}

// Checks all children of a window before going deeper, since a window manager may put a program's
// window inside a frame of its own. Titles must match exactly. A window destroyed during the
// search has no tree and is passed over.
std::optional<xcb_window_t> X11Client::find_below(xcb_window_t window, std::string_view title) {
  auto cookie = xcb_query_tree(connection_.get(), window);
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection_.get(), cookie, nullptr));
  if (!tree) return std::nullopt;
  auto* children = xcb_query_tree_children(tree.get());
  int count = xcb_query_tree_children_length(tree.get());
  for (int i = 0; i < count; ++i)
    if (wm_name(children[i]) == title && !is_client_leader(children[i]) &&
        !is_webkit_probe(children[i]))
      return children[i];
  for (int i = 0; i < count; ++i)
    if (auto found = find_below(children[i], title)) return found;
  return std::nullopt;
}

// A leader window names itself in WM_CLIENT_LEADER. An ordinary window names another one there or
// lacks the property, and gives false.
bool X11Client::is_client_leader(xcb_window_t window) {
  auto bytes = property(window, atom("WM_CLIENT_LEADER"), XCB_ATOM_WINDOW);
  if (bytes.size() < sizeof(xcb_window_t)) return false;
  xcb_window_t leader;
  std::memcpy(&leader, bytes.data(), sizeof leader);
  return leader == window;
}

// Goes by the missing icon alone, so find_window also passes over any other window that has set no
// _NET_WM_ICON, whatever its title.
bool X11Client::is_webkit_probe(xcb_window_t window) {
  return property(window, atom("_NET_WM_ICON"), XCB_ATOM_CARDINAL).empty();
}

std::optional<xcb_window_t> X11Client::find_window(std::string_view title) {
  return find_below(root_, title);
}

std::optional<xcb_window_t> X11Client::wait_for_window(std::string_view title,
                                                       std::chrono::milliseconds timeout) {
  std::optional<xcb_window_t> found;
  wait_until([&] { return (found = find_window(title)).has_value(); }, timeout, 50ms);
  return found;
}

// Viewable means that the window and all its ancestors are mapped; a mapped window inside an
// unmapped frame gives false.
bool X11Client::is_viewable(xcb_window_t window) {
  auto cookie = xcb_get_window_attributes(connection_.get(), window);
  Reply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(connection_.get(), cookie, nullptr));
  return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

// Menus and tooltips set override_redirect, which keeps the window manager from reparenting them,
// so looking at the root's direct children is enough.
std::vector<xcb_window_t> X11Client::viewable_popups() {
  auto cookie = xcb_query_tree(connection_.get(), root_);
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection_.get(), cookie, nullptr));
  std::vector<xcb_window_t> popups;
  if (!tree) return popups;
  auto* children = xcb_query_tree_children(tree.get());
  for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
    auto attributes_cookie = xcb_get_window_attributes(connection_.get(), children[i]);
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection_.get(), attributes_cookie, nullptr));
    if (attributes && attributes->override_redirect && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
      popups.push_back(children[i]);
  }
  return popups;
}

SizeHints X11Client::size_hints(xcb_window_t window) {
  auto bytes = property(window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS);
  SizeHints hints;
  // Nine fields of four bytes make 36; a shorter property cannot hold the maximum size and yields
  // default hints.
  if (bytes.size() < 9 * sizeof(std::uint32_t)) return hints;
  std::uint32_t field[9];
  std::memcpy(field, bytes.data(), sizeof field);
  // flags, x, y, width, height, min width, min height, max width, max height
  if (field[0] & kMinSizeFlag) hints.min_size = {int(field[5]), int(field[6])};
  // A size counts only when its flag is set. Flags of 48 (16 + 32) fill both sizes; flags of 16
  // leave max_size at its default, whatever fields 7 and 8 hold.
  if (field[0] & kMaxSizeFlag) hints.max_size = {int(field[7]), int(field[8])};
  return hints;
}

// X windows are at least 1 by 1, so {0, 0} can only mean that the window could not be asked.
std::pair<int, int> X11Client::size(xcb_window_t window) {
  auto cookie = xcb_get_geometry(connection_.get(), window);
  Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(connection_.get(), cookie, nullptr));
  if (!geometry) return {0, 0};
  return {geometry->width, geometry->height};
}

std::vector<unsigned char> X11Client::screenshot(xcb_window_t window) {
  auto [width, height] = size(window);
  if (width == 0 || height == 0) return {};
  // The mask ~0u asks for all planes. The server refuses a window that is not viewable; the reply
  // is then null, its length counts as 0 and the result is empty.
  auto cookie =
      xcb_get_image(connection_.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, width, height, ~0u);
  Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(connection_.get(), cookie, nullptr));
  // The test servers run at depth 24, four bytes a pixel in blue, green, red order.
  int length = image ? xcb_get_image_data_length(image.get()) : 0;
  // Keeps the loop below inside the image data: a window of 100 by 50 must give 20000 bytes, and
  // any other pixel layout is turned down.
  if (length != width * height * 4) return {};
  const std::uint8_t* pixels = xcb_get_image_data(image.get());
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i) {
    rgb[i * 3] = pixels[i * 4 + 2];
    rgb[i * 3 + 1] = pixels[i * 4 + 1];
    rgb[i * 3 + 2] = pixels[i * 4];
  }
  // The pixbuf borrows the pixels without copying them, so `rgb` has to outlive it; being declared
  // earlier, it is destroyed later.
  auto pixbuf = glib::take_ref(gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, width,
                                                        height, width * 3, nullptr, nullptr));
  gchar* buffer = nullptr;
  gsize size = 0;
  if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", nullptr, nullptr)) return {};
  auto owned = glib::take_string(buffer);
  return {owned.get(), owned.get() + size};
}

// The property's type is the WM_STATE atom as well, so one atom serves for both. Only the first
// field, the state, is read; nullopt means the window carries no such property.
std::optional<WmState> X11Client::wm_state(xcb_window_t window) {
  auto state = atom("WM_STATE");
  auto bytes = property(window, state, state);
  if (bytes.size() < sizeof(std::uint32_t)) return std::nullopt;
  std::uint32_t value;
  std::memcpy(&value, bytes.data(), sizeof value);
  return static_cast<WmState>(value);
}

std::vector<std::string> X11Client::net_wm_state(xcb_window_t window) {
  auto bytes = property(window, atom("_NET_WM_STATE"), XCB_ATOM_ATOM);
  std::vector<std::string> names;
  // Each atom takes four bytes, so 12 bytes give three names; an incomplete one at the end is left
  // out.
  for (std::size_t i = 0; i + sizeof(xcb_atom_t) <= bytes.size(); i += sizeof(xcb_atom_t)) {
    xcb_atom_t value;
    std::memcpy(&value, bytes.data() + i, sizeof value);
    auto cookie = xcb_get_atom_name(connection_.get(), value);
    Reply<xcb_get_atom_name_reply_t> name(xcb_get_atom_name_reply(connection_.get(), cookie, nullptr));
    // Atom names in a reply have no terminating zero, so the length is passed along.
    if (name)
      names.emplace_back(xcb_get_atom_name_name(name.get()), xcb_get_atom_name_name_length(name.get()));
  }
  return names;
}

std::optional<xcb_window_t> X11Client::active_window() {
  auto bytes = property(root_, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
  if (bytes.size() < sizeof(xcb_window_t)) return std::nullopt;
  xcb_window_t window;
  std::memcpy(&window, bytes.data(), sizeof window);
  // The root property may be there and still say that no window is active.
  if (window == XCB_WINDOW_NONE) return std::nullopt;
  return window;
}

// The event starts zeroed, so the three data fields after `first` and `second` are 0. The flush is
// needed because xcb buffers requests and nothing here waits for a reply.
void X11Client::send_client_message(xcb_window_t destination, std::uint32_t event_mask,
                                    xcb_window_t window, std::string_view type, std::uint32_t first,
                                    std::uint32_t second) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = atom(type);
  event.data.data32[0] = first;
  event.data.data32[1] = second;
  xcb_send_event(connection_.get(), 0, destination, event_mask, reinterpret_cast<const char*>(&event));
  xcb_flush(connection_.get());
}

void X11Client::watch_root_messages() {
  // Only the window manager may redirect the root's substructure, but any
  // client may be notified of it, and a client message sent to the root
  // for the window manager comes with the notifications.
  std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  // The checked form with xcb_request_check waits for the server's verdict, so the watch is in
  // force on return. Messages sent before that are not seen.
  auto cookie =
      xcb_change_window_attributes_checked(connection_.get(), root_, XCB_CW_EVENT_MASK, &mask);
  if (xcb::ErrorPtr error{xcb_request_check(connection_.get(), cookie)})
    throw std::runtime_error("cannot watch the root window");
}

// Empties the event queue without blocking and stores messages of every type, so asking for one
// type does not lose the others. Stored messages stay: a later call returns the earlier ones
// again, in order of arrival.
std::vector<RootMessage> X11Client::root_messages(std::string_view type) {
  while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(connection_.get())}) {
    // The top bit marks events sent by a client, as these are: 33 arrives as 161, and the mask
    // brings it back to 33.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) continue;
    auto* message = reinterpret_cast<xcb_client_message_event_t*>(event.get());
    if (message->format != 32) continue;
    RootMessage seen{message->window, {}};
    std::memcpy(seen.data, message->data.data32, sizeof seen.data);
    root_messages_.emplace_back(message->type, seen);
  }
  auto wanted = atom(type);
  std::vector<RootMessage> found;
  for (const auto& [kind, message] : root_messages_)
    if (kind == wanted) found.push_back(message);
  return found;
}

// Goes to the window itself with an empty mask, which delivers it to the client that created the
// window. It is a request to close, and what follows is up to that program.
void X11Client::send_delete_window(xcb_window_t window) {
  send_client_message(window, XCB_EVENT_MASK_NO_EVENT, window, "WM_PROTOCOLS", atom("WM_DELETE_WINDOW"),
                      XCB_CURRENT_TIME);
}

// Minimizing is asked of the window manager, so the message goes to the root, with the masks that
// reach it there, and names the window inside the event.
void X11Client::iconify(xcb_window_t window) {
  send_client_message(root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                      window, "WM_CHANGE_STATE", static_cast<std::uint32_t>(WmState::Iconic), 0);
}

// The bus address names a socket path in the manager's own directory that nothing here creates,
// which keeps it off the desktop's session bus.
WindowManager::WindowManager(const std::string& display) {
  auto dir = dir_.path();
  EnvChanges env = profile_.env();
  env.insert({{"DISPLAY", display},
              {"XDG_CONFIG_DIRS", "/etc/xdg"},
              {"XDG_DATA_DIRS", "/usr/local/share:/usr/share"},
              {"XDG_RUNTIME_DIR", dir.string()},
              {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()}});
  process_.emplace(std::vector<std::string>{"openbox", "--sm-disable"}, env, dir);
  X11Client client(display);
  // A window manager puts this property on the root once it has taken over the display. An early
  // exit ends the wait too, hence the second look at the process.
  bool ready = wait_until(
      [&] {
        auto check =
            client.property(client.root(), client.atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW);
        return !check.empty() || !process_->running();
      },
      20s, 50ms);
  if (!ready || !process_->running())
    throw std::runtime_error("the window manager did not start: " + process_->err());
}

WindowManager::~WindowManager() = default;

}  // namespace brrap::test
