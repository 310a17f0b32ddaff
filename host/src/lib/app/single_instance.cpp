/*
 * Settles which start of the program serves the session. claim_instance exports an object on the
 * session bus, then asks for the application id as a name; the reply decides whether that object
 * becomes the caller's claim or is dropped and Activate sent to the name's owner. In the owner,
 * GDBus hands such a call to method_call_cb, which runs the handler the program has set. Both C
 * callbacks carry the PrimaryInstance's address, so it stays in place until its destructor has
 * taken them back.
 */
#include "app/single_instance.hpp"

#include <algorithm>

#include "base/diagnostic_line.hpp"
#include "base/diagnostics.hpp"
#include "glue/gio.hpp"

namespace brrap {

namespace {

constexpr const char* kApplicationInterfaceXml = R"(
<node>
  <interface name="org.freedesktop.Application">
    <method name="Activate">
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
  </interface>
</node>)";

constexpr const char* kApplicationInterface = "org.freedesktop.Application";

// The bus daemon's answers to RequestName.
constexpr guint32 kPrimaryOwner = 1;
// The bus gives this answer when the same connection already holds the name; g_bus_get_sync shares
// one connection per process, so a second claim here counts as owning it.
constexpr guint32 kAlreadyOwner = 4;

void method_call_cb(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant*, GDBusMethodInvocation* invocation, gpointer data) noexcept {
  if (g_strcmp0(method, "Activate") != 0) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no method %s", method);
    return;
  }
  // An exception must not unwind into GDBus's C frames. After a caught one the call is still
  // answered, so the other start ends normally and does not wait out its timeout.
  try {
    static_cast<PrimaryInstance*>(data)->activate();
  } catch (...) {
    report_caught("showing the window to another start");
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace

PrimaryInstance::PrimaryInstance(glib::RefPtr<GDBusConnection> bus, std::string path)
    : bus_(std::move(bus)) {
  gio::NodeInfoPtr node(g_dbus_node_info_new_for_xml(kApplicationInterfaceXml, nullptr));
  GDBusInterfaceVTable vtable{method_call_cb, nullptr, nullptr, {}};
  // On failure the id stays 0, which exported() reports and the destructor skips. GDBus copies the
  // vtable and holds its own reference to the interface, so both locals may end here.
  registration_ = g_dbus_connection_register_object(bus_.get(), path.c_str(), node->interfaces[0],
                                                    &vtable, this, nullptr, nullptr);
}

PrimaryInstance::~PrimaryInstance() {
  if (closed_handler_) g_signal_handler_disconnect(bus_.get(), closed_handler_);
  if (registration_) g_dbus_connection_unregister_object(bus_.get(), registration_);
}

void PrimaryInstance::on_bus_closed(std::function<void()> handler) {
  closed_ = std::move(handler);
  g_dbus_connection_set_exit_on_close(bus_.get(), FALSE);
  // Connected once: a later call only replaces closed_, so the loss runs one handler.
  if (!closed_handler_)
    closed_handler_ = g_signal_connect(bus_.get(), "closed", G_CALLBACK(closed_cb), this);
}

void PrimaryInstance::closed_cb(GDBusConnection*, gboolean, GError*, gpointer data) noexcept {
  try {
    auto* instance = static_cast<PrimaryInstance*>(data);
    if (instance->closed_) instance->closed_();
  } catch (...) {
    report_caught("ending on the session bus's loss");
  }
}

void PrimaryInstance::activate() const {
  if (activate_) activate_();
}

std::string application_object_path(const std::string& application_id) {
  std::string path = "/" + application_id;
  std::replace(path.begin(), path.end(), '.', '/');
  return path;
}

Result<InstanceClaim> claim_instance(const std::string& application_id) {
  glib::Error error;
  auto bus = glib::take_ref(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) return InstanceClaim{NoSessionBus{}};
  auto path = application_object_path(application_id);

  // Served before the name is ours, so a start that finds the name finds
  // the interface behind it too.
  auto primary = std::make_unique<PrimaryInstance>(glib::make_ref(bus.get()), path);
  if (!primary->exported()) return InstanceClaim{NoSessionBus{}};
  // DO_NOT_QUEUE makes a taken name answer 3 at once, with no place in a queue; 3 matches neither
  // constant below, so control goes on to Activate.
  glib::VariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", application_id.c_str(), guint32(G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE)),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
  // A bus that will not give out names is no place to meet another start.
  if (!reply) return InstanceClaim{NoSessionBus{}};
  guint32 answer = 0;
  g_variant_get(reply.get(), "(u)", &answer);
  if (answer == kPrimaryOwner || answer == kAlreadyOwner) return InstanceClaim{std::move(primary)};

  primary.reset();
  GVariantBuilder platform_data;
  g_variant_builder_init(&platform_data, G_VARIANT_TYPE_VARDICT);
  // The builder is consumed as an empty dictionary. This blocks until the owner's handler has
  // returned, or for GDBus's default timeout (-1).
  glib::VariantPtr activated(g_dbus_connection_call_sync(
      bus.get(), application_id.c_str(), path.c_str(), kApplicationInterface, "Activate",
      g_variant_new("(a{sv})", &platform_data), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      error.out()));
  if (!activated)
    return Failure{"Brrap is already running but did not answer: " + text_for_line(error.message())};
  return InstanceClaim{AlreadyRunning{}};
}

}  // namespace brrap
