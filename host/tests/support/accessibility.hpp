// The desktop's accessibility side, for tests: an accessibility bus beside a
// private session bus, as a desktop with a screen reader has, and a reader
// of the program's accessibility tree over AT-SPI (test_screen_reader).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "servers.hpp"

namespace brrap::test {

// Whether a well-known name has an owner on the bus at `bus` (an address).
bool name_has_owner(const std::string& bus, const char* name);

// at-spi-bus-launcher on a session bus, run with the desktop's `env`; a
// program started after it is constructed finds the accessibility bus there.
class AccessibilityBus {
 public:
  AccessibilityBus(const SessionBus& bus, const EnvChanges& env, const std::filesystem::path& log_dir);

 private:
  ChildProcess launcher_;
};

// One accessible as a screen reader sees it.
struct Accessible {
  // As AT-SPI's list of roles names it, the same on every release:
  // "button", "toggle button".
  std::string role;
  // As the application names it, which releases change: Debian 13's AT-SPI
  // calls a push button "button".
  std::string role_name;
  std::string name;
  std::optional<std::string> text;
  std::optional<std::string> live;
  bool focused = false;
  // x, y, width, height on the screen; all 0 when it has no component.
  std::array<int, 4> extents{};

  int centre_x() const { return extents[0] + extents[2] / 2; }
  int centre_y() const { return extents[1] + extents[3] / 2; }
};

// What a walk through every offset of every text object of the page met.
struct TextWalk {
  struct Object {
    std::string role;
    std::string name;
    std::string text;
  };
  std::vector<Object> objects;
  std::size_t calls = 0;
  // The call after which the page's process was gone, with where it was
  // made; empty while it lives.
  std::optional<std::string> death;
};

class ScreenReader {
 public:
  // Reads over the accessibility bus that the desktop's `env` leads to.
  ScreenReader(EnvChanges env, std::filesystem::path log_dir, std::string application = "Brrap");

  // The application's whole tree, in document order; empty while the
  // application is not on the accessibility bus.
  std::vector<Accessible> tree() const;
  // What the page answers for a point on the screen.
  std::optional<Accessible> at(int x, int y) const;
  // The first accessible of the tree with this role and name.
  std::optional<Accessible> find(const std::string& role, const std::string& name) const;
  // Asks the page's text objects what a screen reader asks while reading,
  // checking after each call that the page's process `page` lives.
  TextWalk walk_text(pid_t page) const;

 private:
  std::vector<Accessible> read(std::vector<std::string> arguments) const;

  EnvChanges env_;
  std::filesystem::path log_dir_;
  std::string application_;
};

}  // namespace brrap::test
