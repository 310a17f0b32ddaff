// One program per user session: a later start shows the running program's
// window and ends, starting nothing of its own.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "desktop.hpp"
#include "glue/gio.hpp"
#include "glue/glib.hpp"

namespace brrap::test {
namespace {

// Compared with the whole standard output of a later start, so anything else that start prints
// there fails the test too.
constexpr const char* kAlreadyRunning = "Brrap is already running: showing its window\n";

TEST(SingleInstance, ALaterStartShowsTheRunningWindowAndEnds) {
  Desktop desktop;
  auto first = desktop.launch();
  ASSERT_TRUE(desktop.watcher().wait_for_item()) << first->err();
  auto window = desktop.x11().wait_for_window("Brrap");
  ASSERT_TRUE(window);
  // The window must be seen shown before it is closed: the wait below for it to be hidden would
  // pass at once on a window not yet mapped.
  ASSERT_TRUE(wait_until([&] { return desktop.x11().is_viewable(*window); }, 40s));
  // Closed to the tray: a later start is the way back without one.
  desktop.x11().send_delete_window(*window);
  ASSERT_TRUE(wait_until([&] { return !desktop.x11().is_viewable(*window); }, 40s));

  // The first round finds the window hidden in the tray. Nothing hides it again, so the second
  // finds it already shown and must still end with status 0 and the same line.
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE("later start " + std::to_string(start));
    auto later = desktop.launch();
    ASSERT_EQ(later->wait_exit(40s), 0) << later->err();
    EXPECT_EQ(later->out(), kAlreadyRunning);
    EXPECT_TRUE(wait_until([&] { return desktop.x11().is_viewable(*window); }, 40s));
  }
  EXPECT_TRUE(first->running());
  // No tray icon of its own.
  EXPECT_EQ(desktop.watcher().items().size(), 1u);
  EXPECT_EQ(first->out().find("Brrap is already running"), std::string::npos);
}

TEST(SingleInstance, OfTwoStartsAtOnceOneRuns) {
  Desktop desktop;
  auto one = desktop.launch();
  auto other = desktop.launch();
  // Either start may win, so the test waits for one of them to end and only then decides which is
  // which.
  ASSERT_TRUE(wait_until([&] { return !one->running() || !other->running(); }, 60s))
      << one->err() << other->err();
  // If `one` still runs, `ended` is `other` and `runs` is `one`. Had both ended, `runs` would name
  // an ended program and the last check would fail.
  auto& ended = one->running() ? other : one;
  auto& runs = one->running() ? one : other;
  EXPECT_EQ(ended->wait_exit(1s), 0) << ended->err();
  EXPECT_EQ(ended->out(), kAlreadyRunning);
  ASSERT_TRUE(desktop.watcher().wait_for_item()) << runs->err();
  auto window = desktop.x11().wait_for_window("Brrap");
  ASSERT_TRUE(window);
  EXPECT_TRUE(wait_until([&] { return desktop.x11().is_viewable(*window); }, 40s));
  EXPECT_TRUE(runs->running());
}

TEST(SingleInstance, WithoutASessionBusTheProgramStartsAsUsual) {
  Desktop desktop;
  TempDir nowhere;
  // The address names a socket in an empty temporary directory, so nothing can answer there.
  // `nowhere` is declared before the program and so outlives it.
  EnvChanges no_bus{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (nowhere.path() / "bus").string()}};
  auto program = desktop.launch(no_bus);
  auto window = desktop.x11().wait_for_window("Brrap");
  ASSERT_TRUE(window) << program->err();
  EXPECT_TRUE(wait_until([&] { return desktop.x11().is_viewable(*window); }, 40s)) << program->err();
  EXPECT_TRUE(program->running());
  EXPECT_EQ(program->out().find("already running"), std::string::npos);
}

// Holds the program's name on the desktop's bus and answers every Activate
// with a D-Bus error whose text it chooses. Calls are answered as the test
// thread iterates its main context.
class RefusingHolder {
 public:
  // The object is registered before the name is requested, so a program that finds the name owned
  // also finds an object that takes Activate. Either failure throws, as the test means nothing
  // without the holder.
  RefusingHolder(const std::string& address, std::string message) : message_(std::move(message)) {
    glib::Error error;
    bus_ = glib::take_ref(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    if (!bus_) throw std::runtime_error("cannot reach the bus: " + error.message());
    gio::NodeInfoPtr node(g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.Application'><method name='Activate'>"
        "<arg type='a{sv}' direction='in'/></method></interface></node>",
        nullptr));
    GDBusInterfaceVTable vtable{method_call_cb, nullptr, nullptr, {}};
    // GIO keeps `this` as the callback's data, so the holder must stay at its address until the
    // destructor unregisters the object.
    registration_ = g_dbus_connection_register_object(bus_.get(), "/zop/brrap/app", node->interfaces[0],
                                                      &vtable, this, nullptr, nullptr);
    glib::VariantPtr owned(g_dbus_connection_call_sync(
        bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "zop.brrap.app", 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
    if (!owned) throw std::runtime_error("cannot own the name: " + error.message());
  }
  ~RefusingHolder() { g_dbus_connection_unregister_object(bus_.get(), registration_); }

 private:
  // Called from GLib's C code, through which no exception may pass, hence noexcept. Returning the
  // error also gives up the invocation, which must not be used afterwards.
  static void method_call_cb(GDBusConnection*, const char*, const char*, const char*, const char*,
                             GVariant*, GDBusMethodInvocation* invocation, gpointer data) noexcept {
    auto* holder = static_cast<RefusingHolder*>(data);
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                               holder->message_.c_str());
  }

  std::string message_;
  glib::RefPtr<GDBusConnection> bus_;
  guint registration_ = 0;
};

// A peer's error text is quoted like any text from outside: it writes no
// line of its own and no terminal escape.
TEST(SingleInstance, AnswerOfAPeerThatRefusesStaysOnOneLine) {
  Desktop desktop;
  // The text carries a line feed, a terminal escape and a carriage return, each of which must come
  // out in escaped form below.
  RefusingHolder holder(desktop.bus().address(), "no\nFAKE: Idle time available again\x1b[2J\r");
  auto later = desktop.launch();
  ASSERT_TRUE(wait_until(
      [&] {
        // Handles all that is pending without blocking. The holder's answer is sent from here, so
        // without this loop the later start would get no reply to its Activate.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        return !later->running();
      },
      40s, 5ms));
  // A missing exit status is read as 0, so a program that gave none fails here as well.
  EXPECT_NE(later->wait_exit(1s).value_or(0), 0);
  EXPECT_EQ(later->out(), "");
  // GIO puts the error's name before the peer's message. The one real line feed is the last
  // character, after the closing quote.
  EXPECT_EQ(later->err(),
            "Brrap is already running but did not answer: \"GDBus.Error:org.freedesktop.DBus.Error."
            "Failed: no\\nFAKE: Idle time available again\\u{1b}[2J\\r\"\n");
}

}  // namespace
}  // namespace brrap::test
