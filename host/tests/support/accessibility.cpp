/*
 * Starts the accessibility bus launcher and reads an application's accessibility tree through a
 * helper program, one run of it per question. The helper prints JSON on its standard output, which
 * is parsed here into plain structs, so nothing refers back to the live tree. The launcher's
 * constructor returns once the bus name has an owner. Tree, point and name lookups share one
 * reading path, where a failed helper gives an empty result; the text walk runs the helper itself
 * and throws instead.
 */
#include "accessibility.hpp"

#include <gio/gio.h>

#include <nlohmann/json.hpp>

#include "glue/glib.hpp"

namespace brrap::test {

bool name_has_owner(const std::string& bus, const char* name) {
  glib::Error error;
  // A connection of its own rather than GLib's shared one, so any address can be asked. The
  // message bus flag makes GLib send the Hello that a bus daemon expects before other calls.
  auto connection = glib::take_ref(g_dbus_connection_new_for_address_sync(
      bus.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
  if (!connection) return false;
  glib::VariantPtr reply(g_dbus_connection_call_sync(
      connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, nullptr));
  // Stays FALSE when the call fails or outlasts its 5000 ms, so a caller that polls just tries
  // again.
  gboolean owned = FALSE;
  if (reply) g_variant_get(reply.get(), "(b)", &owned);
  return owned;
}

namespace {

// The launcher writes GNOME's screen-reader setting when a screen reader is
// said to run: in memory, not in the developer's settings.
EnvChanges in_memory_settings(EnvChanges env) {
  env["GSETTINGS_BACKEND"] = "memory";
  return env;
}

// A missing key throws; a null text or live value leaves its optional empty, which keeps "none"
// apart from an empty string.
Accessible parse(const nlohmann::json& entry) {
  Accessible accessible;
  accessible.role = entry.at("role");
  accessible.role_name = entry.at("role_name");
  accessible.name = entry.at("name");
  if (entry.at("text").is_string()) accessible.text = entry.at("text");
  if (entry.at("live").is_string()) accessible.live = entry.at("live");
  accessible.focused = entry.at("focused");
  const auto& extents = entry.at("extents");
  if (extents.size() == 4)
    for (std::size_t i = 0; i < 4; ++i) accessible.extents[i] = extents[i];
  return accessible;
}

}  // namespace

// `env` must lead to the same session bus as `bus`: the launcher finds its bus by the one, the
// wait asks the other.
AccessibilityBus::AccessibilityBus(const SessionBus& bus, const EnvChanges& env,
                                   const std::filesystem::path& log_dir)
    : launcher_({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, in_memory_settings(env),
                log_dir) {
  // A program asks for the accessibility bus once, as it starts.
  if (!wait_until([&] { return name_has_owner(bus.address(), "org.a11y.Bus"); }, 20s))
    throw std::runtime_error("no accessibility bus: " + launcher_.err());
}

ScreenReader::ScreenReader(EnvChanges env, std::filesystem::path log_dir, std::string application)
    : env_(std::move(env)), log_dir_(std::move(log_dir)), application_(std::move(application)) {}

std::vector<Accessible> ScreenReader::read(std::vector<std::string> arguments) const {
  // The program and application go in front, so at(40, 12) runs the helper with the application,
  // "40" and "12".
  arguments.insert(arguments.begin(),
                   {std::string(BRRAP_TEST_HELPERS_DIR) + "/test_screen_reader", application_});
  ChildProcess reader(arguments, env_, log_dir_);
  if (reader.wait_exit(20s) != 0) return {};
  std::vector<Accessible> found;
  for (const auto& entry : nlohmann::json::parse(reader.out())) found.push_back(parse(entry));
  return found;
}

std::vector<Accessible> ScreenReader::tree() const { return read({}); }

std::optional<Accessible> ScreenReader::at(int x, int y) const {
  auto found = read({std::to_string(x), std::to_string(y)});
  if (found.empty()) return std::nullopt;
  return found.front();
}

std::optional<Accessible> ScreenReader::find(const std::string& role, const std::string& name) const {
  // Each call reads the whole tree afresh, so a polling caller sees changes.
  for (auto& accessible : tree())
    if (accessible.role == role && accessible.name == name) return accessible;
  return std::nullopt;
}

TextWalk ScreenReader::walk_text(pid_t page) const {
  ChildProcess reader({std::string(BRRAP_TEST_HELPERS_DIR) + "/test_screen_reader", application_,
                       "--text-walk", std::to_string(page)},
                      env_, log_dir_);
  // Each of some thousands of calls is a round trip to the page.
  if (reader.wait_exit(240s) != 0) throw std::runtime_error("the text walk failed: " + reader.err());
  auto out = nlohmann::json::parse(reader.out());
  TextWalk walk;
  for (const auto& object : out.at("objects"))
    walk.objects.push_back({object.at("role"), object.at("name"), object.at("text")});
  walk.calls = out.at("calls");
  // Reads like: call at offset 3 of [role] name "text".
  if (const auto& death = out.at("death"); !death.is_null())
    walk.death = death.at("call").get<std::string>() + " at offset " + std::to_string(death.at("offset").get<int>()) +
                 " of [" + death.at("role").get<std::string>() + "] " + death.at("name").get<std::string>() +
                 " \"" + death.at("text").get<std::string>() + "\"";
  return walk;
}

}  // namespace brrap::test
