// Real servers and processes for tests: each test starts its own Xvfb, its
// own session bus and its own copy of the program, in private temporary
// directories and on free display numbers, and stops them when it ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brrap::test {

using namespace std::chrono_literals;

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Environment changes for a child: a value sets the variable, nullopt
// removes it. Everything else is inherited.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// A user's profile of its own: a HOME with the configuration, data, cache
// and state folders where the XDG variables put them. Whatever a program
// keeps there (GTK's recent files, dconf's database and its cache, WebKit's
// and GStreamer's caches, a sound server's cookie) stays in it, and goes
// with it.
class Profile {
 public:
  Profile();
  const std::filesystem::path& home() const { return home_; }
  // HOME and XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_STATE_HOME.
  EnvChanges env() const;

 private:
  TempDir dir_;
  std::filesystem::path home_;
};

// Every process a test starts gets this test process's own profile unless
// it is handed another (a desktop's): a helper that keeps settings or a
// cache never reaches the profile of the user who runs the tests. The test
// process itself moved into it before its first line ran, off the user's
// session bus, whose services (dconf's writer) would write the user's own
// files, and to settings kept in memory.
const Profile& process_profile();

// Nor does any reach the machine's sound: this process and every process it
// starts have an ALSA configuration whose default device plays nowhere,
// unless given one of the test's own (a capture, a sound server's).
EnvChanges silent_audio();

// For its lifetime this process has the environment of a user whose
// profile is `home`: HOME names it and the XDG folders are the usual ones
// inside it, as in most logins.
class UserEnvironment {
 public:
  explicit UserEnvironment(const std::filesystem::path& home);
  ~UserEnvironment();
  UserEnvironment(const UserEnvironment&) = delete;
  UserEnvironment& operator=(const UserEnvironment&) = delete;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

class ChildProcess {
 public:
  // Standard output and error go to files so that tests can read what the
  // child wrote while it runs.
  ChildProcess(std::vector<std::string> argv, const EnvChanges& env,
               const std::filesystem::path& log_dir);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  std::string out() const;
  std::string err() const;
  // The exit status (or 128 + signal), once the child has ended.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  bool running();
  void signal(int signo);
  // Ends the child (SIGTERM, then SIGKILL) and reaps it.
  void stop();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path out_path_, err_path_;
};

class Xvfb {
 public:
  Xvfb();
  // On display :number, so that a test can start a server again where one
  // stopped; throws if that number is taken.
  explicit Xvfb(int number);
  // As Xwayland is: no MIT-SCREEN-SAVER extension.
  struct WithoutScreenSaver {};
  explicit Xvfb(WithoutScreenSaver);
  ~Xvfb();
  // ":N", ready for clients.
  const std::string& display() const { return display_; }
  pid_t pid() const;

 private:
  void start(const std::string& display_argument, bool screen_saver = true);

  TempDir dir_;
  std::optional<ChildProcess> server_;
  std::string display_;
};

class SessionBus {
 public:
  SessionBus();
  // Listening on this socket, with the address "unix:path=" + socket and no
  // guid, as a desktop session's bus usually has: a daemon started again on
  // the same socket is then reached at the same address.
  explicit SessionBus(const std::filesystem::path& socket);
  // Starting the services whose files lie in `dir` when a client asks for
  // them, as a desktop's bus starts its own; every other bus starts none.
  struct WithServices {
    std::filesystem::path dir;
    // What the services it starts have (the desktop's runtime folder and
    // profile).
    EnvChanges env;
  };
  explicit SessionBus(const WithServices& services);
  ~SessionBus();
  const std::string& address() const { return address_; }
  pid_t pid() const;

 private:
  void start(const std::string& listen, const WithServices& services = {});

  TempDir dir_;
  std::optional<ChildProcess> daemon_;
  std::string address_;
};

// The first display number from `from` up with no X server's socket or lock
// file in sight. Servers that pick their own number take the lowest free
// one, so a number far above those stays free for a test that needs to find
// it unused, or to start a server there again.
int unused_display_number(int from);

// Polls until the predicate holds or the time is up; answers whether it held.
bool wait_until(const std::function<bool()>& predicate, std::chrono::milliseconds timeout,
                std::chrono::milliseconds step = 20ms);

// Whether the soaks run at full length (`make soak`): otherwise they run
// just long enough to catch a leak of a descriptor or a few KiB a round.
bool long_soak();

std::string read_file(const std::filesystem::path& path);
// How often `part` stands in `text`, counted without overlap.
std::size_t occurrences(const std::string& text, const std::string& part);
// The text's lines, without their line ends.
std::vector<std::string> lines_of(const std::string& text);
// The line set-up printed when it left this package out because installing
// it would have removed an installed one (scripts/deps.sh notes those in
// the checkout): what needs it is skipped, with that line as the reason. A
// package missing for any other reason is a fault, and fails what needs it.
std::optional<std::string> left_out_by_setup(const std::string& package);
std::string program_path();
std::string source_dir();

}  // namespace brrap::test
