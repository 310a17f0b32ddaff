// What the program costs while it does its default job: the status card
// shown, then the window hidden while the page keeps monitoring. Measured
// for the whole process tree (host, web process, network process) beside
// the floor that any page in this engine pays: a minimal WebKitGTK window
// showing a static page, with the engine's defaults and with the settings
// the program uses. All three run at once, each on a private desktop.
//
//   resource_bench [--table] [--seconds N] [--program-env NAME=VALUE]...
//
// --program-env runs the program (not the floor) with an environment
// variable set, to try an engine setting before it is written in code.
#include <dirent.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "alsa_capture.hpp"
#include "desktop.hpp"
#include "glue/xcb.hpp"

namespace {

using namespace brrap;
using namespace brrap::test;
using namespace std::chrono_literals;

struct ProcessFigures {
  double cpu_seconds = 0;
  double pss_mib = 0;
};

struct Figures {
  std::map<std::string, ProcessFigures> by_role;  // host, web, network, other
  double window_mapped_ms = -1;
  double first_paint_ms = -1;
  double seconds = 0;

  ProcessFigures total() const {
    ProcessFigures sum;
    for (const auto& [role, f] : by_role) {
      if (role == "capture device") continue;
      sum.cpu_seconds += f.cpu_seconds;
      sum.pss_mib += f.pss_mib;
    }
    return sum;
  }
};

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

pid_t parent_of(pid_t pid) {
  auto stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 2));
  char state;
  pid_t parent = -1;
  rest >> state >> parent;
  return parent;
}

// utime + stime of a live process, in seconds.
double cpu_of(pid_t pid) {
  auto stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stod(field);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double pss_of(pid_t pid) {
  std::istringstream rollup(read_text("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  for (std::string line; std::getline(rollup, line);)
    if (line.starts_with("Pss:")) return std::stod(line.substr(4)) / 1024.0;
  return 0;
}

std::string role_of(pid_t pid) {
  auto comm = read_text("/proc/" + std::to_string(pid) + "/comm");
  if (comm.starts_with("WebKitWebProces")) return "web";
  if (comm.starts_with("WebKitNetworkPr")) return "network";
  if (comm.starts_with("brrap") || comm.starts_with("floor_window")) return "host";
  // The capture device's pacing reader stands where a sound card would be.
  if (comm.starts_with("alsa_pacer")) return "capture device";
  return "other";
}

std::vector<pid_t> tree_of(pid_t root) {
  std::vector<pid_t> all;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      pid_t pid = std::atoi(entry->d_name);
      if (pid > 0) all.push_back(pid);
    }
    closedir(proc);
  }
  std::vector<pid_t> tree{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (pid_t pid : all)
      if (std::find(tree.begin(), tree.end(), pid) == tree.end() &&
          std::find(tree.begin(), tree.end(), parent_of(pid)) != tree.end()) {
        tree.push_back(pid);
        grew = true;
      }
  }
  return tree;
}

// Whether the window shows anything but one flat colour.
bool painted(const std::string& display, xcb_window_t window) {
  xcb::ConnectionPtr connection(xcb_connect(display.c_str(), nullptr));
  if (xcb_connection_has_error(connection.get())) return false;
  auto [image, error] = xcb::wait_reply<xcb_get_image_reply_t>(
      connection.get(),
      xcb_get_image(connection.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, 350, 500, ~0u),
      xcb_get_image_reply);
  if (!image) return false;
  auto* data = xcb_get_image_data(image.get());
  int length = xcb_get_image_data_length(image.get());
  for (int i = 4; i + 3 < length; i += 4)
    if (std::memcmp(data + i, data, 3) != 0) return true;
  return false;
}

Figures measure(const std::vector<std::string>& command, const std::string& title, bool with_audio,
                std::chrono::seconds window) {
  Desktop desktop;
  std::optional<AlsaCapture> audio;
  EnvChanges env;
  if (with_audio) {
    audio.emplace();
    env = audio->env();
  }
  TempDir logs;
  auto start = Clock::now();
  ChildProcess subject(command, desktop.environment(env), logs.path());
  Figures figures;
  auto since_start = [&] {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  auto id = desktop.x11().wait_for_window(title, 30s);
  if (!id) return figures;
  wait_until([&] { return desktop.x11().is_viewable(*id); }, 30s, 2ms);
  figures.window_mapped_ms = since_start();
  wait_until([&] { return painted(desktop.xvfb().display(), *id); }, 30s, 5ms);
  figures.first_paint_ms = since_start();

  // The card for a few seconds, as a user glances at it; then away.
  std::this_thread::sleep_for(5s);
  desktop.x11().send_delete_window(*id);
  wait_until([&] { return !desktop.x11().is_viewable(*id); }, 10s);
  std::this_thread::sleep_for(2s);

  std::map<pid_t, double> before;
  for (pid_t pid : tree_of(subject.pid())) before[pid] = cpu_of(pid);
  auto measured_from = Clock::now();
  std::this_thread::sleep_for(window);
  figures.seconds = std::chrono::duration<double>(Clock::now() - measured_from).count();
  for (pid_t pid : tree_of(subject.pid())) {
    auto& f = figures.by_role[role_of(pid)];
    f.cpu_seconds += cpu_of(pid) - before[pid];
    f.pss_mib += pss_of(pid);
  }
  return figures;
}

void row(const char* measure, double value, const char* unit, double baseline, const char* baseline_name) {
  std::printf("| resources | %s | %.3f %s | %s %.3f %s | %.2f |\n", measure, value, unit, baseline_name,
              baseline, unit, baseline > 0 ? value / baseline : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  bool table = false;
  int seconds = 60;
  std::vector<std::string> program_command{"/usr/bin/env"};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--table") == 0) table = true;
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--program-env") == 0 && i + 1 < argc) program_command.push_back(argv[++i]);
  }
  std::string dir = std::filesystem::path(argv[0]).parent_path().string();
  Figures program, floor_default, floor_lean;
  // env replaces itself with the program, so the process tree keeps its root.
  program_command.push_back(program_path());
  std::thread a([&] {
    program = measure(program_command, "Brrap", true, std::chrono::seconds(seconds));
  });
  std::thread b([&] {
    floor_default = measure({dir + "/floor_window"}, "Floor", false, std::chrono::seconds(seconds));
  });
  std::thread c([&] {
    floor_lean = measure({dir + "/floor_window", "--lean"}, "Floor", false, std::chrono::seconds(seconds));
  });
  a.join();
  b.join();
  c.join();

  if (!table) std::printf("| benchmark | measure | value | baseline | ratio |\n|---|---|---|---|---|\n");
  for (const char* role : {"host", "web", "network", "other"}) {
    std::string cpu = std::string("CPU over the window, ") + role;
    row(cpu.c_str(), program.by_role[role].cpu_seconds, "s", floor_default.by_role[role].cpu_seconds, "floor");
    std::string pss = std::string("PSS, ") + role;
    row(pss.c_str(), program.by_role[role].pss_mib, "MiB", floor_default.by_role[role].pss_mib, "floor");
  }
  auto total = program.total(), floor_total = floor_default.total(), lean_total = floor_lean.total();
  row("CPU, whole tree, % of one core", 100 * total.cpu_seconds / program.seconds, "%",
      100 * floor_total.cpu_seconds / floor_default.seconds, "floor");
  row("PSS, whole tree", total.pss_mib, "MiB", floor_total.pss_mib, "floor");
  row("PSS, whole tree, floor with the program's settings", lean_total.pss_mib, "MiB", floor_total.pss_mib,
      "floor with defaults");
  row("exec to window mapped", program.window_mapped_ms, "ms", floor_default.window_mapped_ms, "floor");
  row("exec to first paint on screen", program.first_paint_ms, "ms", floor_default.first_paint_ms, "floor");
  return 0;
}
