/*
 * Starts speech-dispatcher and then Orca as child processes, with their settings in a temporary
 * directory, and turns Orca's debug log into a list of utterances. The order of the start matters:
 * the speech socket must exist before Orca is pointed at it, and Orca must have spoken before the
 * accessibility bus is told of a screen reader. Afterwards the log file is the one source: each
 * query reads it again from the beginning, so an utterance keeps its index while the log grows.
 */
#include "orca.hpp"

#include <gio/gio.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "glue/glib.hpp"

namespace brrap::test {

namespace fs = std::filesystem;

namespace {

// speech-dispatcher's dummy voice plays a recording on its audio output;
// a null device of its own takes it, so no test desktop's capture hears Orca.
constexpr const char* kSpeechConfig = R"(AddModule "dummy" "sd_dummy" ""
DefaultModule dummy
AudioOutputMethod "alsa"
AudioALSADevice "default"
)";
constexpr const char* kSpeechAlsaConfig = "pcm.!default { type null }\n";

// What the desktop does when its user turns the screen reader on.
void announce_screen_reader(const SessionBus& bus) {
  glib::Error error;
  auto connection = glib::take_ref(g_dbus_connection_new_for_address_sync(
      bus.address().c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
  if (!connection) throw std::runtime_error("no session bus for the screen reader");
  // Set takes its value as a variant, so "(ssv)" boxes the boolean. The reply serves only to show
  // that the call succeeded.
  glib::VariantPtr reply(g_dbus_connection_call_sync(
      connection.get(), "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
      g_variant_new("(ssv)", "org.a11y.Status", "ScreenReaderEnabled", g_variant_new_boolean(TRUE)),
      nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out()));
  if (!reply) throw std::runtime_error("the accessibility bus took no screen reader");
}

// Orca writes "SPEECH OUTPUT: '" + text + "'", then maybe " voice=NAME",
// then its voice settings, which begin with "{" or "[".
std::optional<Utterance> utterance(const std::string& line) {
  static const std::string marker = " - SPEECH OUTPUT: '";
  auto at = line.find(marker);
  if (at == std::string::npos) return std::nullopt;
  auto begin = at + marker.size();
  // Searches from the right for a quote that is followed by what can come after the text, so
  // apostrophes inside it do not end it. In "'it's on' voice=x" the quote before " voice=" is
  // taken and the text is "it's on". The scan includes `begin` itself, where the closing quote of
  // an empty text stands.
  for (auto end = line.size(); end-- > begin;) {
    if (line[end] != '\'') continue;
    auto rest = std::string_view(line).substr(end + 1);
    if (rest.starts_with("{") || rest.starts_with("[") || rest.starts_with(" {") ||
        rest.starts_with(" voice="))
      return Utterance{line.substr(0, at), line.substr(begin, end - begin)};
  }
  // Also the answer for a line whose end Orca has not written yet; a later read finds it whole.
  return std::nullopt;
}

}  // namespace

Orca::Orca(const SessionBus& bus, const EnvChanges& env, const fs::path& log_dir) {
  fs::create_directories(dir_.path() / "speech");
  // Each temporary stream closes at the end of its statement, so both files are complete before
  // speech-dispatcher reads them.
  std::ofstream(dir_.path() / "speech" / "speechd.conf") << kSpeechConfig;
  std::ofstream(dir_.path() / "speech" / "asound.conf") << kSpeechAlsaConfig;
  // A copy, so that the ALSA override reaches speech-dispatcher alone and not Orca.
  EnvChanges speech_env = env;
  speech_env["ALSA_CONFIG_PATH"] = (dir_.path() / "speech" / "asound.conf").string();
  auto socket = (dir_.path() / "speechd.sock").string();
  // A timeout of 0 keeps the server from leaving while no client is connected, as is the case
  // until Orca starts.
  speech_.emplace(std::vector<std::string>{"speech-dispatcher", "--run-single", "--timeout", "0",
                                           "--communication-method", "unix_socket", "--socket-path",
                                           socket, "--config-dir", (dir_.path() / "speech").string(),
                                           "--log-dir", (dir_.path() / "speech").string()},
                  speech_env, log_dir);
  if (!wait_until([&] { return fs::exists(socket); }, 20s))
    throw std::runtime_error("speech-dispatcher did not start: " + speech_->err());

  EnvChanges orca_env = env;
  orca_env["SPEECHD_ADDRESS"] = "unix_socket:" + socket;
  // Orca follows GNOME's screen-reader setting, and the accessibility bus
  // writes it: neither may reach the developer's settings.
  orca_env["GSETTINGS_BACKEND"] = "memory";
  fs::create_directories(dir_.path() / "prefs");
  orca_.emplace(
      std::vector<std::string>{"/usr/bin/python3", source_dir() + "/host/tests/helpers/orca_logged.py",
                               (dir_.path() / "orca.log").string(), (dir_.path() / "prefs").string()},
      orca_env, log_dir);
  // The text must match exactly, so this start relies on Orca speaking English.
  if (!wait_for([](const std::string& text) { return text == "Screen reader on."; }, 0, 60s))
    throw std::runtime_error("Orca did not start: " + orca_->err());
  announce_screen_reader(bus);
}

Orca::~Orca() {
  // Sent before the members go. They are then destroyed in reverse order: Orca, its speech server,
  // and last the directory that both use.
  if (orca_) orca_->signal(SIGKILL);
}

std::string Orca::version() const {
  // The line orca_logged.py writes before Orca starts.
  static const std::string marker = "orca_logged.py: Orca ";
  auto err = orca_->err();
  auto at = err.find(marker);
  if (at == std::string::npos) return "";
  at += marker.size();
  // From "orca_logged.py: Orca 48.1" and a newline this cuts "48.1". Without a newline the length
  // is huge, and substr stops at the end of the text.
  return err.substr(at, err.find('\n', at) - at);
}

// atoi stops at the dot, so "48.1" gives 48; an empty version gives 0.
int Orca::major_version() const { return std::atoi(version().c_str()); }

std::vector<Utterance> Orca::spoken() const {
  std::vector<Utterance> said;
  std::istringstream log(read_file(dir_.path() / "orca.log"));
  for (std::string line; std::getline(log, line);)
    if (auto found = utterance(line)) said.push_back(std::move(*found));
  return said;
}

std::optional<std::size_t> Orca::wait_for(const std::function<bool(const std::string&)>& holds,
                                          std::size_t from, std::chrono::milliseconds timeout) const {
  // Stays empty on timeout. A match at index 5 gives 6, which can be the next call's `from`, so
  // that the same utterance is not found twice.
  std::optional<std::size_t> past;
  wait_until(
      [&] {
        auto said = spoken();
        // Every poll goes through the utterances from `from` again, so `holds` may see one many
        // times and should keep no count of its calls.
        for (auto i = from; i < said.size(); ++i)
          if (holds(said[i].text)) return (past = i + 1).has_value();
        return false;
      },
      timeout, 50ms);
  return past;
}

std::string Orca::transcript(std::size_t from) const {
  std::string out;
  auto said = spoken();
  for (auto i = from; i < said.size(); ++i) out += "  " + said[i].time + " " + said[i].text + "\n";
  return out;
}

}  // namespace brrap::test
