// What the program costs while it does its default job, beside what others
// pay for the same at the same moment: the floor that any page in this engine
// pays (a minimal WebKitGTK window showing a static page, with the engine's
// defaults and with the settings the program uses), and the break reminders
// Workrave and Safe Eyes when they are installed. Every subject runs at once,
// each on a private desktop with its own bus and tray, and every measurement
// window starts and ends for all of them together, so that a busy machine
// weighs on all alike:
//   1. exec to tray icon and to window;
//   2. the window shown (the status card, the floor's page, Workrave's
//      timers), CPU and wakeups over the window;
//   3. the window closed (hidden, as a user leaves it), CPU and wakeups;
//   4. PSS while every subject still runs, and the resident pages of each
//      tree counted once (what it would take with nobody sharing); then the
//      floors stop and PSS is read again. PSS shares pages with every other
//      WebKit program on the machine, so on a busy machine it moves with
//      theirs; the count of pages does not.
//   5. then every subject again, one after the other, each alone (as far as
//      this run goes: other WebKit programs on the machine still share the
//      engine's pages), for PSS with no other subject sharing them.
//
//   resource_bench [--table] [--seconds N] [--program-only] [--threads]
//                  [--memory] [--program-env NAME=VALUE]... [--compare-program PATH]
//
// --program-only leaves the floors and peers out, for a quick look; --threads
// writes what each of the program's threads took to standard error (and the
// compared program's, after its name); --memory writes where each process's
// PSS goes, by mapping, in the alone runs of step 5.
// --compare-program adds another build of the program (an earlier commit's)
// as one more subject, so that a change is measured before and after in the
// same run.
// --program-env runs the program (not the floor) with an environment
// variable set, to try an engine setting before it is written in code.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <barrier>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "desktop.hpp"
#include "glue/xcb.hpp"

namespace {

using namespace brrap;
using namespace brrap::test;
using namespace std::chrono_literals;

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

std::vector<std::string> entries_of(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* entry = readdir(d))
      if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    closedir(d);
  }
  return names;
}

std::string role_of(pid_t pid) {
  auto comm = read_text("/proc/" + std::to_string(pid) + "/comm");
  if (comm.starts_with("WebKitWebProces")) return "web";
  if (comm.starts_with("WebKitNetworkPr")) return "network";
  // The capture device's pacing reader stands where a sound card would be.
  if (comm.starts_with("alsa_pacer")) return "capture device";
  return "host";
}

std::vector<pid_t> tree_of(pid_t root) {
  std::vector<pid_t> all;
  for (const auto& name : entries_of("/proc"))
    if (pid_t pid = std::atoi(name.c_str()); pid > 0) all.push_back(pid);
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
  std::erase_if(tree, [](pid_t pid) { return role_of(pid) == "capture device"; });
  return tree;
}

// Per thread, so that the figure has nanosecond grain (a process's stat
// counts in 10 ms ticks, coarser than a hidden minute of a lean program).
// A thread that ends within the window takes its share with it; the threads
// that matter here live as long as their process.
struct ThreadCounters {
  double cpu_seconds = 0;
  double wakeups = 0;  // voluntary context switches: the thread slept and was woken
};

std::map<std::string, ThreadCounters> counters_of(const std::vector<pid_t>& tree) {
  std::map<std::string, ThreadCounters> by_thread;
  for (pid_t pid : tree) {
    std::string task_dir = "/proc/" + std::to_string(pid) + "/task/";
    for (const auto& tid : entries_of(task_dir)) {
      ThreadCounters c;
      std::istringstream schedstat(read_text(task_dir + tid + "/schedstat"));
      double ns = 0;
      if (schedstat >> ns) c.cpu_seconds = ns / 1e9;
      std::istringstream status(read_text(task_dir + tid + "/status"));
      for (std::string line; std::getline(status, line);)
        if (line.starts_with("voluntary_ctxt_switches:")) c.wakeups = std::stod(line.substr(24));
      by_thread[std::to_string(pid) + "/" + tid] = c;
    }
  }
  return by_thread;
}

// With `threads` set, what each thread took is written to standard error,
// to find where a figure comes from.
ThreadCounters difference(const std::map<std::string, ThreadCounters>& before,
                          const std::map<std::string, ThreadCounters>& after, const char* threads) {
  ThreadCounters sum;
  for (const auto& [thread, c] : after) {
    auto was = before.find(thread);
    ThreadCounters start = was == before.end() ? ThreadCounters{} : was->second;
    sum.cpu_seconds += c.cpu_seconds - start.cpu_seconds;
    sum.wakeups += c.wakeups - start.wakeups;
    if (threads && (c.cpu_seconds > start.cpu_seconds || c.wakeups > start.wakeups)) {
      auto slash = thread.find('/');
      auto comm =
          read_text("/proc/" + thread.substr(0, slash) + "/task/" + thread.substr(slash + 1) + "/comm");
      if (!comm.empty()) comm.pop_back();
      std::fprintf(stderr, "%s %s %-20s %8.2f ms %6.0f wakeups\n", threads, thread.c_str(),
                   comm.c_str(), 1000 * (c.cpu_seconds - start.cpu_seconds), c.wakeups - start.wakeups);
    }
  }
  return sum;
}

double pss_of(const std::vector<pid_t>& tree) {
  double mib = 0;
  for (pid_t pid : tree) {
    std::istringstream rollup(read_text("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    for (std::string line; std::getline(rollup, line);)
      if (line.starts_with("Pss:")) mib += std::stod(line.substr(4)) / 1024.0;
  }
  return mib;
}

// What a mapping's pages are for, in the words of the table that compares a
// process with the floor's: the engine's and the toolkit's libraries, the
// fonts, the page's script heap (the engine's allocator maps it anonymous),
// the C heap.
std::string kind_of_mapping(const std::string& header) {
  std::istringstream fields(header);
  std::string range, perms, offset, device, inode, path;
  fields >> range >> perms >> offset >> device >> inode;
  std::getline(fields >> std::ws, path);
  if (path.empty()) return "anonymous (script heap, engine allocations)";
  if (path == "[heap]") return "C heap";
  if (path.starts_with("[")) return path;
  if (path.find("/fonts/") != std::string::npos || path.ends_with(".ttf") || path.ends_with(".otf"))
    return "fonts";
  if (path.find("memfd:") != std::string::npos || path.starts_with("/dev/shm") ||
      path.starts_with("/memfd"))
    return "shared memory (frames, IPC)";
  auto name = std::filesystem::path(path).filename().string();
  for (const char* library :
       {"libwebkit2gtk", "libjavascriptcoregtk", "libgtk-3", "libgdk-3", "libicu", "libLLVM",
        "libgallium", "libglib", "libgio", "libharfbuzz", "libcairo", "libpango", "libsoup",
        "libgstreamer", "libasound", "libsndfile", "libxml2"})
    if (name.starts_with(library)) return name.substr(0, name.find(".so"));
  if (name.find(".so") != std::string::npos) return "other libraries";
  if (path.find("/icons/") != std::string::npos || path.ends_with(".cache"))
    return "icon and other caches";
  return "the program's own file and other files";
}

std::map<std::string, double> pss_by_mapping(pid_t pid) {
  std::map<std::string, double> mib;
  std::istringstream smaps(read_text("/proc/" + std::to_string(pid) + "/smaps"));
  std::string kind;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long a = 0, b = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &a, &b) == 2 && line.find('-') < line.find(' '))
      kind = kind_of_mapping(line);
    else if (line.starts_with("Pss:"))
      mib[kind] += std::stod(line.substr(4)) / 1024.0;
  }
  return mib;
}

// The memory one instance takes when nothing else shares its pages: every
// physical page that a process of the tree has resident, counted once. PSS
// splits shared pages among all who map them, so on a machine where other
// WebKit programs run (tests, other builds) it falls with their number.
// Reading page frames needs root; without it the figure is absent.
std::optional<double> unique_resident_mib(const std::vector<pid_t>& tree) {
  std::set<uint64_t> frames;
  long page = sysconf(_SC_PAGESIZE);
  for (pid_t pid : tree) {
    std::string proc = "/proc/" + std::to_string(pid);
    int pagemap = open((proc + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
    if (pagemap < 0) continue;
    std::istringstream smaps(read_text(proc + "/smaps"));
    unsigned long from = 0, to = 0;
    for (std::string line; std::getline(smaps, line);) {
      unsigned long a = 0, b = 0;
      if (std::sscanf(line.c_str(), "%lx-%lx ", &a, &b) == 2 && line.find('-') < line.find(' ')) {
        from = a;
        to = b;
        continue;
      }
      // Reserved address space has no resident page; skip it unread.
      if (!line.starts_with("Rss:") || std::stod(line.substr(4)) == 0) continue;
      std::vector<uint64_t> entries((to - from) / page);
      auto got =
          pread(pagemap, entries.data(), entries.size() * 8, static_cast<off_t>(from / page * 8));
      for (ssize_t i = 0; i < got / 8; ++i) {
        uint64_t frame = entries[i] & ((uint64_t{1} << 55) - 1);
        if ((entries[i] >> 63) & 1 && frame) frames.insert(frame);
      }
    }
    close(pagemap);
  }
  if (frames.empty()) return std::nullopt;
  return static_cast<double>(frames.size()) * static_cast<double>(page) / (1024.0 * 1024.0);
}

// Whether the window shows anything but one flat colour.
bool painted(const std::string& display, xcb_window_t window) {
  xcb::ConnectionPtr connection(xcb_connect(display.c_str(), nullptr));
  if (xcb_connection_has_error(connection.get())) return false;
  auto [image, error] = xcb::wait_reply<xcb_get_image_reply_t>(
      connection.get(),
      xcb_get_image(connection.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, 100, 80, ~0u),
      xcb_get_image_reply);
  if (!image) return false;
  auto* data = xcb_get_image_data(image.get());
  int length = xcb_get_image_data_length(image.get());
  for (int i = 4; i + 3 < length; i += 4)
    if (std::memcmp(data + i, data, 3) != 0) return true;
  return false;
}

struct Subject {
  std::string name;
  std::vector<std::string> command;
  std::string title;  // of the window it shows; empty when it shows none
  bool with_audio = false;
  bool is_floor = false;
  EnvChanges env;
  // Workrave quits when its window is closed while no tray shows its icon;
  // minimised, its window is out of sight as well.
  bool hides_by_iconify = false;
};

struct Figures {
  bool ran = false;
  std::optional<double> tray_ms, window_ms, paint_ms;
  std::optional<ThreadCounters> shown, hidden;
  double shown_seconds = 0, hidden_seconds = 0;
  std::map<std::string, double> pss_by_role;
  double pss = 0;
  std::optional<double> pss_alone;
  // Its whole tree's PSS in a run of its own, once every other subject ended.
  std::optional<double> pss_by_itself;
  std::optional<double> resident_once;
};

struct Phases {
  std::chrono::seconds window;
  bool threads = false;
  // Where each process's PSS goes, written to standard error under this label.
  std::string memory_label;
  std::barrier<> started, shown_from, shown_to, hidden_from, hidden_to, pss_read, floors_gone;
  explicit Phases(std::ptrdiff_t subjects, std::chrono::seconds seconds)
      : window(seconds),
        started(subjects),
        shown_from(subjects),
        shown_to(subjects),
        hidden_from(subjects),
        hidden_to(subjects),
        pss_read(subjects),
        floors_gone(subjects) {}
};

void run_subject(const Subject& subject, Phases& phases, Figures& figures) {
  std::optional<Desktop> desktop;
  std::optional<ChildProcess> child;
  TempDir home, logs;
  std::optional<xcb_window_t> window;
  try {
    desktop.emplace(DesktopParts{.audio = subject.with_audio});
    EnvChanges env;
    // Peers keep settings: in a home of their own, and in memory where they
    // use GSettings. Safe Eyes asks the system bus for suspend signals.
    env["HOME"] = home.path().string();
    env["XDG_CONFIG_HOME"] = (home.path() / ".config").string();
    env["GSETTINGS_BACKEND"] = "memory";
    env["DBUS_SYSTEM_BUS_ADDRESS"] = desktop->bus().address();
    for (const auto& [key, value] : subject.env) env[key] = value;
    auto start = Clock::now();
    auto since_start = [&] {
      return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    child.emplace(subject.command, desktop->environment(env), logs.path());
    std::thread tray([&] {
      if (subject.is_floor) return;
      if (desktop->watcher().wait_for_item(30s)) figures.tray_ms = since_start();
    });
    if (!subject.title.empty()) {
      window = desktop->x11().wait_for_window(subject.title, 30s);
      if (window && wait_until([&] { return desktop->x11().is_viewable(*window); }, 30s, 2ms)) {
        figures.window_ms = since_start();
        if (wait_until([&] { return painted(desktop->xvfb().display(), *window); }, 30s, 5ms))
          figures.paint_ms = since_start();
      }
    }
    tray.join();
    figures.ran = child->running();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", subject.name.c_str(), e.what());
  }
  auto measure_over = [&](std::barrier<>& from, std::barrier<>& to, std::optional<ThreadCounters>& into,
                          double& seconds, const char* phase) {
    from.arrive_and_wait();
    auto since = Clock::now();
    std::map<std::string, ThreadCounters> before;
    if (figures.ran) before = counters_of(tree_of(child->pid()));
    std::this_thread::sleep_for(phases.window);
    if (figures.ran && child->running()) {
      // Each build of the program, under its own name, for a before and after.
      std::string label = subject.name + " " + phase;
      bool program = subject.name == "program" || subject.name == "the program compared";
      into = difference(before, counters_of(tree_of(child->pid())),
                        phases.threads && program ? label.c_str() : nullptr);
      seconds = std::chrono::duration<double>(Clock::now() - since).count();
    }
    to.arrive_and_wait();
  };

  // Settle after start-up as a user would look at it for a moment.
  phases.started.arrive_and_wait();
  std::this_thread::sleep_for(5s);
  std::optional<ThreadCounters> shown;
  measure_over(phases.shown_from, phases.shown_to, shown, figures.shown_seconds, "shown");
  if (window) figures.shown = shown;

  if (window && figures.ran) {
    if (subject.hides_by_iconify)
      desktop->x11().iconify(*window);
    else
      desktop->x11().send_delete_window(*window);
    wait_until([&] { return !desktop->x11().is_viewable(*window); }, 10s);
  }
  std::this_thread::sleep_for(3s);
  measure_over(phases.hidden_from, phases.hidden_to, figures.hidden, figures.hidden_seconds, "hidden");

  if (figures.ran && child->running()) {
    for (pid_t pid : tree_of(child->pid())) figures.pss_by_role[role_of(pid)] += pss_of({pid});
    for (const auto& [role, mib] : figures.pss_by_role) figures.pss += mib;
    figures.resident_once = unique_resident_mib(tree_of(child->pid()));
    if (!phases.memory_label.empty())
      for (pid_t pid : tree_of(child->pid()))
        for (const auto& [kind, mib] : pss_by_mapping(pid))
          if (mib >= 0.05)
            std::fprintf(stderr, "%s %s %s %.1f MiB\n", phases.memory_label.c_str(),
                         role_of(pid).c_str(), kind.c_str(), mib);
  }
  phases.pss_read.arrive_and_wait();
  if (subject.is_floor) {
    // Its web and network processes end a moment after it; until then they
    // still share the engine's pages with the program.
    std::vector<pid_t> tree;
    if (figures.ran) tree = tree_of(child->pid());
    if (child) child->stop();
    wait_until(
        [&] {
          return std::none_of(tree.begin(), tree.end(), [](pid_t pid) {
            return std::filesystem::exists("/proc/" + std::to_string(pid) + "/smaps_rollup") &&
                   !read_text("/proc/" + std::to_string(pid) + "/smaps_rollup").empty();
          });
        },
        10s);
    phases.floors_gone.arrive_and_drop();
    return;
  }
  phases.floors_gone.arrive_and_wait();
  std::this_thread::sleep_for(1s);
  if (figures.ran && child->running()) figures.pss_alone = pss_of(tree_of(child->pid()));
}

std::string figure(std::optional<double> value, const char* unit) {
  if (!value) return "—";
  char text[64];
  std::snprintf(text, sizeof text, "%.3f %s", *value, unit);
  return text;
}

void row(const std::string& measure, std::optional<double> value, const char* unit,
         std::optional<double> baseline, const std::string& baseline_name) {
  std::string ratio = "—";
  if (value && baseline && *baseline > 0) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", *value / *baseline);
    ratio = text;
  }
  std::printf("| resources | %s | %s | %s %s | %s |\n", measure.c_str(), figure(value, unit).c_str(),
              baseline_name.c_str(), figure(baseline, unit).c_str(), ratio.c_str());
}

std::optional<double> cpu_percent(const std::optional<ThreadCounters>& c, double seconds) {
  if (!c || seconds <= 0) return std::nullopt;
  return 100 * c->cpu_seconds / seconds;
}

std::optional<double> wakeups_per_second(const std::optional<ThreadCounters>& c, double seconds) {
  if (!c || seconds <= 0) return std::nullopt;
  return c->wakeups / seconds;
}

std::optional<double> if_ran(const Figures& f, double value) {
  return f.ran ? std::optional(value) : std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  bool table = false;
  bool program_only = false;
  std::string compare_program;
  bool per_thread = false;
  bool memory = false;
  int seconds = 30;
  EnvChanges program_env;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--table") == 0) table = true;
    if (std::strcmp(argv[i], "--program-only") == 0) program_only = true;
    if (std::strcmp(argv[i], "--compare-program") == 0 && i + 1 < argc) compare_program = argv[++i];
    if (std::strcmp(argv[i], "--threads") == 0) per_thread = true;
    if (std::strcmp(argv[i], "--memory") == 0) memory = true;
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--program-env") == 0 && i + 1 < argc) {
      std::string setting = argv[++i];
      auto equals = setting.find('=');
      if (equals != std::string::npos)
        program_env[setting.substr(0, equals)] = setting.substr(equals + 1);
    }
  }
  std::string dir = std::filesystem::path(argv[0]).parent_path().string();
  std::vector<Subject> subjects{
      {"program", {program_path()}, "Brrap", true, false, program_env},
      {"floor", {dir + "/floor_window"}, "Floor", false, true, {}},
      {"floor with the program's settings",
       {dir + "/floor_window", "--lean"},
       "Floor",
       false,
       true,
       {}},
  };
  if (std::filesystem::exists("/usr/bin/workrave"))
    subjects.push_back({"Workrave", {"/usr/bin/workrave"}, "Workrave", false, false, {}, true});
  if (std::filesystem::exists("/usr/bin/safeeyes"))
    subjects.push_back({"Safe Eyes", {"/usr/bin/safeeyes"}, "", false, false, {}});
  // A quick look at one setting tried with --program-env.
  if (program_only) subjects.resize(1);
  if (!compare_program.empty())
    subjects.push_back({"the program compared", {compare_program}, "Brrap", true, false, {}});

  Phases phases(static_cast<std::ptrdiff_t>(subjects.size()), std::chrono::seconds(seconds));
  phases.threads = per_thread;
  std::vector<Figures> figures(subjects.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < subjects.size(); ++i)
    threads.emplace_back([&, i] { run_subject(subjects[i], phases, figures[i]); });
  for (auto& t : threads) t.join();

  // PSS splits the engine's shared pages among every process that maps them,
  // so the program and its floor each count them whole only alone: one after
  // the other, as shown and then hidden for a moment, as in the run above.
  for (size_t i = 0; i < subjects.size(); ++i) {
    Phases alone(1, 1s);
    if (memory) alone.memory_label = subjects[i].name;
    Figures by_itself;
    run_subject(subjects[i], alone, by_itself);
    if (by_itself.ran) figures[i].pss_by_itself = by_itself.pss;
  }

  if (!table)
    std::printf("| benchmark | measure | value | baseline | ratio |\n|---|---|---|---|---|\n");
  const Figures& program = figures[0];
  const Figures& floor = figures[1];
  for (const char* role : {"host", "web", "network"}) {
    auto value = [&](const Figures& f) -> std::optional<double> {
      auto found = f.pss_by_role.find(role);
      if (found == f.pss_by_role.end()) return std::nullopt;
      return found->second;
    };
    row(std::string("PSS, ") + role + " process", value(program), "MiB", value(floor), "floor");
  }
  using Measure = std::function<std::optional<double>(const Figures&)>;
  struct Row {
    const char* measure;
    const char* unit;
    Measure value;
    bool floors_too;
  };
  const std::vector<Row> rows{
      {"CPU, window shown, % of a core", "%",
       [](const Figures& f) { return cpu_percent(f.shown, f.shown_seconds); }, true},
      {"CPU, window hidden, % of a core", "%",
       [](const Figures& f) { return cpu_percent(f.hidden, f.hidden_seconds); }, true},
      {"wakeups, window shown", "/s",
       [](const Figures& f) { return wakeups_per_second(f.shown, f.shown_seconds); }, true},
      {"wakeups, window hidden", "/s",
       [](const Figures& f) { return wakeups_per_second(f.hidden, f.hidden_seconds); }, true},
      {"PSS, whole tree, every subject running", "MiB",
       [](const Figures& f) { return if_ran(f, f.pss); }, true},
      {"PSS, whole tree, once the floors have stopped", "MiB",
       [](const Figures& f) { return f.pss_alone; }, false},
      {"PSS, whole tree, each subject alone", "MiB", [](const Figures& f) { return f.pss_by_itself; },
       true},
      {"resident pages of the tree, each counted once", "MiB",
       [](const Figures& f) { return f.resident_once; }, true},
      {"exec to tray icon", "ms", [](const Figures& f) { return f.tray_ms; }, false},
      {"exec to window mapped", "ms", [](const Figures& f) { return f.window_ms; }, true},
      {"exec to window painted", "ms", [](const Figures& f) { return f.paint_ms; }, true},
  };
  for (const auto& r : rows) {
    if (subjects.size() == 1) row(r.measure, r.value(program), r.unit, std::nullopt, "none");
    for (size_t i = 1; i < subjects.size(); ++i)
      if (r.floors_too || !subjects[i].is_floor)
        row(r.measure, r.value(program), r.unit, r.value(figures[i]), subjects[i].name);
  }
  return 0;
}
