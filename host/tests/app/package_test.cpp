// The Debian package as a user gets it: built with the same CPack
// configuration as `make package`, unpacked into a fresh root made for the
// test, and checked and run from there.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>

#include "glue/glib.hpp"
#include "glue/sndfile.hpp"
#include "program_session.hpp"
#include "servers.hpp"

namespace brrap {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

struct Run {
  int status;
  std::string out, err;
};

Run run(std::vector<std::string> argv, const fs::path& log_dir, const test::EnvChanges& env = {}) {
  test::ChildProcess child(std::move(argv), env, log_dir);
  auto status = child.wait_exit(120s);
  return {status.value_or(-1), child.out(), child.err()};
}

std::string trim(const std::string& text) {
  auto first = text.find_first_not_of(" \t\n");
  auto last = text.find_last_not_of(" \t\n");
  return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// The package names in a Depends field, alternatives included, without
// their version constraints.
std::set<std::string> package_names(const std::string& depends) {
  std::set<std::string> names;
  std::string name;
  std::istringstream in(depends);
  while (std::getline(in, name, ',')) {
    std::istringstream alternatives(name);
    std::string alternative;
    while (std::getline(alternatives, alternative, '|'))
      names.insert(trim(alternative.substr(0, alternative.find('('))));
  }
  return names;
}

// The installed packages that hold a library of this file name.
std::set<std::string> owners_of(const std::string& soname, const fs::path& log_dir) {
  std::set<std::string> owners;
  std::istringstream lines(run({"dpkg-query", "-S", "*/" + soname}, log_dir).out);
  for (std::string line; std::getline(lines, line);) {
    // "package:arch[, package:arch]: path"
    std::istringstream packages(line.substr(0, line.rfind(": ")));
    for (std::string owner; std::getline(packages, owner, ',');)
      owners.insert(trim(owner.substr(0, owner.find(':'))));
  }
  return owners;
}

// A PNG's size, from its header chunk.
std::pair<int, int> png_size(const fs::path& file) {
  std::string bytes = test::read_file(file);
  if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
  auto be32 = [&](std::size_t at) {
    int value = 0;
    for (std::size_t i = at; i < at + 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[i]);
    return value;
  };
  return {be32(16), be32(20)};
}

// The value of a key in a desktop entry's main group.
std::string desktop_key(const fs::path& file, const std::string& key) {
  std::istringstream in(test::read_file(file));
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
  return "";
}

// Each test builds its own package: cpack stages the files under its output
// directory, so tests that run in parallel never share one.
class Package : public testing::Test {
 protected:
  void SetUp() override {
    auto arch = run({"dpkg", "--print-architecture"}, dir_.path());
    ASSERT_EQ(arch.status, 0) << arch.err;
    auto built = run({BRRAP_CPACK, "--config", BRRAP_CPACK_CONFIG, "-G", "DEB", "-B",
                      (dir_.path() / "out").string()},
                     dir_.path());
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    // The name a user types in `apt install ./brrap_<version>_amd64.deb`.
    deb_ = dir_.path() / "out" / ("brrap_" BRRAP_VERSION "_" + trim(arch.out) + ".deb");
    ASSERT_TRUE(fs::is_regular_file(deb_)) << built.out;
    auto unpacked = run({"dpkg-deb", "-x", deb_.string(), root_.string()}, dir_.path());
    ASSERT_EQ(unpacked.status, 0) << unpacked.err;
  }

  // The program under a private X server with a WebDriver on its page,
  // outside the source tree: no development variable, APPDIR as given.
  std::unique_ptr<test::ProgramSession> start(const fs::path& program,
                                              std::optional<std::string> appdir) {
    return std::make_unique<test::ProgramSession>(
        test::ProgramOptions{.env = {{"APPDIR", std::move(appdir)}, {"BRRAP_SOURCE_DIR", std::nullopt}},
                             .program = program.string()});
  }

  // A second unpacked copy, laid out as a desktop image.
  const fs::path& image() {
    if (!image_) {
      image_.emplace();
      auto unpacked = run({"dpkg-deb", "-x", deb_.string(), image_->path().string()}, dir_.path());
      EXPECT_EQ(unpacked.status, 0) << unpacked.err;
    }
    return image_->path();
  }

  std::string field(const std::string& name) {
    return trim(run({"dpkg-deb", "-f", deb_.string(), name}, dir_.path()).out);
  }

  test::TempDir dir_;
  std::optional<test::TempDir> image_;
  fs::path deb_;
  fs::path root_ = dir_.path() / "root";
  fs::path music_ = root_ / "usr/lib/Brrap/_up_/public/music";
};

TEST_F(Package, NamesItselfAndDependsOnWhatTheProgramNeeds) {
  EXPECT_EQ(field("Package"), "brrap");
  EXPECT_EQ(field("Version"), BRRAP_VERSION);
  EXPECT_EQ(field("Description").substr(0, field("Description").find('\n')), "Back to work focus app");

  const std::string depends = field("Depends");
  const auto names = package_names(depends);
  // The tray indicator is opened at run time, so no linker record names it;
  // either library will do.
  EXPECT_NE(depends.find("libayatana-appindicator3-1 | libappindicator3-1"), std::string::npos)
      << depends;
  // The libraries the program is made of, by the names of the packages this
  // release keeps them in: Debian 13 renamed several for its 64-bit time
  // (libgtk-3-0t64, libasound2t64).
  std::string met;
  for (const char* soname : {"libwebkit2gtk-4.1.so.0", "libgtk-3.so.0", "libasound.so.2",
                             "libsndfile.so.1", "libsamplerate.so.0", "libxcb-screensaver.so.0"}) {
    auto owners = owners_of(soname, dir_.path());
    ASSERT_FALSE(owners.empty()) << "no installed package holds " << soname;
    bool named = false;
    for (const auto& owner : owners) {
      named = named || names.contains(owner);
      met += (met.empty() ? "" : ", ") + owner;
    }
    EXPECT_TRUE(named) << soname << " (from: " << testing::PrintToString(owners)
                       << ") missing from: " << depends;
  }
  std::cout << "the package depends on this release's " << met << "\n";

  // Every library the installed program links must come from a package it
  // depends on, or a fresh system could not start it.
  auto dynamic = run({"objdump", "-p", (root_ / "usr/bin/brrap").string()}, dir_.path());
  ASSERT_EQ(dynamic.status, 0) << dynamic.err;
  std::istringstream lines(dynamic.out);
  std::string line;
  int needed = 0;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string tag, soname;
    if (!(words >> tag >> soname) || tag != "NEEDED") continue;
    ++needed;
    auto owners = owners_of(soname, dir_.path());
    bool covered = false;
    for (const auto& owner : owners) covered = covered || names.contains(owner);
    EXPECT_TRUE(covered) << soname << " (from: " << testing::PrintToString(owners)
                         << ") missing from: " << depends;
  }
  EXPECT_GT(needed, 5);

  // The page's emoji in colour where the font comes along; plain symbols where not.
  EXPECT_EQ(field("Recommends"), "fonts-noto-color-emoji");
}

TEST_F(Package, InstallsTheProgramSoundsIconsAndDesktopEntry) {
  EXPECT_EQ(fs::status(root_ / "usr/bin/brrap").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);

  // The installed sounds are the built-in ones, and the audio worker's
  // decoder reads them.
  struct Sound {
    const char* name;
    double min_seconds, max_seconds;
  };
  for (auto [name, min_seconds, max_seconds] :
       {Sound{"brrap.mp3", 0.6, 1.5}, Sound{"uoooo.mp3", 2.0, 4.0}}) {
    SCOPED_TRACE(name);
    const auto installed = music_ / name;
    EXPECT_EQ(test::read_file(installed),
              test::read_file(fs::path(test::source_dir()) / "public/music" / name));
    SF_INFO info{};
    sndfile::FilePtr file(sf_open(installed.c_str(), SFM_READ, &info));
    ASSERT_TRUE(file) << sf_strerror(nullptr);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_MPEG);
    EXPECT_EQ(info.samplerate, 44100);
    std::vector<float> frames(4096 * info.channels);
    sf_count_t decoded = 0;
    while (sf_count_t n = sf_readf_float(file.get(), frames.data(), 4096)) decoded += n;
    const double seconds = static_cast<double>(decoded) / info.samplerate;
    EXPECT_GE(seconds, min_seconds);
    EXPECT_LE(seconds, max_seconds);
  }

  // The desktop entry starts the installed program and names an icon that
  // every installed size provides.
  const auto entry = root_ / "usr/share/applications/zop.brrap.app.desktop";
  auto entry_check = run({"desktop-file-validate", entry.string()}, dir_.path());
  EXPECT_EQ(entry_check.status, 0) << entry_check.out << entry_check.err;
  EXPECT_TRUE(fs::exists(root_ / "usr/bin" / desktop_key(entry, "Exec"))) << desktop_key(entry, "Exec");
  const std::string icon = desktop_key(entry, "Icon");
  const fs::path hicolor = root_ / "usr/share/icons/hicolor";
  struct IconFile {
    const char* dir;
    int pixels;
  };
  for (auto [dir, pixels] : {IconFile{"32x32", 32}, IconFile{"128x128", 128},
                             IconFile{"128x128@2", 256}, IconFile{"256x256", 256}}) {
    SCOPED_TRACE(dir);
    EXPECT_EQ(png_size(hicolor / dir / "apps" / (icon + ".png")), std::make_pair(pixels, pixels));
  }
  EXPECT_TRUE(fs::exists(hicolor / "scalable/apps" / (icon + ".svg")));

  // The software centre's record points at that desktop entry. AppStream
  // 1.0 (Debian 13) fails a record for a warning, and warns of a missing
  // homepage, which 0.16 (Debian 12) did not: the program has none to name.
  // Every other warning or error fails here as well.
  const auto metainfo = root_ / "usr/share/metainfo/zop.brrap.app.metainfo.xml";
  auto metainfo_check = run({"appstreamcli", "validate", "--no-net", metainfo.string()}, dir_.path());
  std::set<std::string> issues;
  std::istringstream report(metainfo_check.out);
  for (std::string line; std::getline(report, line);) {
    // "W: zop.brrap.app:~: url-homepage-missing"
    if (!line.starts_with("E: ") && !line.starts_with("W: ")) continue;
    auto tag = line.substr(line.find(": ", 3) + 2);
    issues.insert(line.substr(0, 3) + tag.substr(0, tag.find(' ')));
  }
  EXPECT_TRUE(issues.empty() || issues == std::set<std::string>{"W: url-homepage-missing"})
      << metainfo_check.out << metainfo_check.err;
  if (issues.empty()) {
    EXPECT_EQ(metainfo_check.status, 0) << metainfo_check.out << metainfo_check.err;
  }
  if (!issues.empty()) std::cout << "this release's AppStream warns: the record names no homepage\n";
  EXPECT_NE(test::read_file(metainfo).find("<launchable type=\"desktop-id\">" +
                                           entry.filename().string() + "</launchable>"),
            std::string::npos);
}

// The nag's notification names the program's icon, and the desktop looks it
// up in the style it draws in: GNOME Shell 48 asks for the symbolic one,
// and where the theme has none the notification's icon is blank. Both
// styles come from the package's own files and draw: the full-colour one in
// its colours, the symbolic one as a silhouette in the colour it is given.
TEST_F(Package, NotificationIconDrawsInFullColourAndSymbolicStyle) {
  const std::string icons = (root_ / "usr/share/icons").string();
  // The hicolor theme's index, which says what each of its folders holds,
  // is the system's, as on a user's machine.
  const gchar* search_path[] = {icons.c_str(), "/usr/share/icons"};
  auto theme = glib::take_ref(gtk_icon_theme_new());
  gtk_icon_theme_set_search_path(theme.get(), search_path, 2);
  const GdkRGBA foreground{0.8, 0.1, 0.2, 1.0};

  struct Style {
    const char* name;
    GtkIconLookupFlags flags;
  };
  for (auto [style, flags] : {Style{"full colour", GtkIconLookupFlags{}},
                              Style{"symbolic", GTK_ICON_LOOKUP_FORCE_SYMBOLIC}}) {
    for (int size : {16, 48}) {
      SCOPED_TRACE(std::string(style) + " at " + std::to_string(size));
      const bool symbolic = flags & GTK_ICON_LOOKUP_FORCE_SYMBOLIC;
      auto info = glib::take_ref(gtk_icon_theme_lookup_icon(
          theme.get(), "zop.brrap.app", size,
          static_cast<GtkIconLookupFlags>(flags | GTK_ICON_LOOKUP_FORCE_SIZE)));
      ASSERT_TRUE(info);
      const std::string file = gtk_icon_info_get_filename(info.get());
      EXPECT_TRUE(file.starts_with(icons)) << file;
      EXPECT_EQ(file.ends_with("-symbolic.svg"), symbolic) << file;

      glib::Error error;
      gboolean drawn_symbolic = FALSE;
      auto pixbuf = glib::take_ref(
          symbolic ? gtk_icon_info_load_symbolic(info.get(), &foreground, nullptr, nullptr, nullptr,
                                                 &drawn_symbolic, error.out())
                   : gtk_icon_info_load_icon(info.get(), error.out()));
      ASSERT_TRUE(pixbuf) << error.message();
      EXPECT_EQ(bool(drawn_symbolic), symbolic);
      ASSERT_EQ(gdk_pixbuf_get_width(pixbuf.get()), size);
      ASSERT_EQ(gdk_pixbuf_get_height(pixbuf.get()), size);
      ASSERT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf.get()));

      // Painted pixels, and among them those off the given colour.
      const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
      const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
      int painted = 0, off_colour = 0;
      std::set<std::uint32_t> colours;
      for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
          const guchar* p = pixels + y * stride + x * 4;
          if (p[3] < 128) continue;
          ++painted;
          colours.insert(std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2]);
          const double want[] = {foreground.red, foreground.green, foreground.blue};
          for (int c = 0; c < 3; ++c) {
            if (std::abs(p[c] - want[c] * 255) > 8) {
              ++off_colour;
              break;
            }
          }
        }
      }
      EXPECT_GT(painted, size * size / 3);
      if (symbolic) {
        // A silhouette, not a filled square: the face is holes in it.
        EXPECT_LT(painted, size * size * 9 / 10);
        EXPECT_EQ(off_colour, 0) << "of " << painted << " painted pixels";
      } else {
        EXPECT_GT(colours.size(), 8u);
      }
    }
  }
}

// Outside the source tree and with no development variable, the installed
// program finds the sounds its package brought beside it (bin/../lib/Brrap),
// even when APPDIR names another copy, and plays them.
TEST_F(Package, InstalledProgramPlaysItsOwnSounds) {
  const auto installed_music = fs::canonical(root_).string() + "/usr/lib/Brrap/_up_/public/music/";
  for (auto appdir : {std::optional<std::string>(), std::optional(image().string())}) {
    SCOPED_TRACE(appdir.value_or("no APPDIR"));
    auto session = start(root_ / "usr/bin/brrap", appdir);
    for (const char* name : {"uoooo.mp3", "brrap.mp3"}) {
      EXPECT_EQ(session->invoke("play_sound", {{"name", name}}), json({{"ok", nullptr}}));
      EXPECT_TRUE(session->wait_for_output(
          "🎯 SUCCESS: Resolved path to: \"" + installed_music + name + "\"\n", 10s))
          << session->program().out() << session->program().err();
    }
    // And the worker decoded the installed files: sound reached the device.
    EXPECT_TRUE(session->wait_for_output("Audio starting... 🔈", 10s)) << session->program().err();
    // The capture runs from the device's opening, which on a busy machine
    // can be seconds before the first sample of the sound: wait for the
    // sound itself.
    test::CapturedSound heard;
    std::optional<std::size_t> first, last;
    test::wait_until(
        [&] {
          heard = session->audio().read();
          first = heard.first_sound(0, heard.frames());
          last = heard.last_sound(0, heard.frames());
          return first && last && *last - *first > test::CapturedSound::kRate / 2;
        },
        20s);
    ASSERT_TRUE(first && last) << session->program().err();
    EXPECT_GT(*last - *first, test::CapturedSound::kRate / 2);
  }
}

// A desktop image is the package's tree under its mount point, and its
// program is started from a place with no lib/Brrap beside it: APPDIR leads
// to the sounds, and without it the unpacked copies are not found.
TEST_F(Package, DesktopImageSoundsAreFoundThroughAPPDIR) {
  test::TempDir elsewhere;
  const auto program = elsewhere.path() / "bin/brrap";
  fs::create_directories(program.parent_path());
  fs::copy_file(root_ / "usr/bin/brrap", program);
  const std::string image_music = image().string() + "/usr/lib/Brrap/_up_/public/music/";
  for (auto appdir : {std::optional(image().string()), std::optional<std::string>()}) {
    SCOPED_TRACE(appdir.value_or("no APPDIR"));
    auto session = start(program, appdir);
    for (const char* name : {"brrap.mp3", "uoooo.mp3"}) {
      auto answer = session->invoke("play_sound", {{"name", name}});
      auto request =
          session->wait_for_output(std::string("Request to play sound: ") + name + "\n", 10s);
      ASSERT_TRUE(request) << session->program().out();
      if (appdir) {
        EXPECT_EQ(answer, json({{"ok", nullptr}}));
        EXPECT_TRUE(session->wait_for_output(
            "🎯 SUCCESS: Resolved path to: \"" + image_music + name + "\"\n", 10s, *request))
            << session->program().out();
      } else {
        // What is left is the system's own /usr/lib/Brrap, which this test
        // does not own.
        EXPECT_EQ(session->program().out().find(image().string(), *request), std::string::npos)
            << session->program().out();
        EXPECT_EQ(session->program().out().find(root_.string(), *request), std::string::npos)
            << session->program().out();
      }
    }
  }
}

TEST_F(Package, AptAcceptsItOnThisSystem) {
  auto simulated = run({"apt-get", "install", "--simulate", "--yes", deb_.string()}, dir_.path());
  EXPECT_EQ(simulated.status, 0) << simulated.out << simulated.err;
  EXPECT_NE(simulated.out.find("Inst brrap (" BRRAP_VERSION), std::string::npos) << simulated.out;
}

}  // namespace
}  // namespace brrap
