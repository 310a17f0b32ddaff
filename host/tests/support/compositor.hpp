// Real Wayland compositors started headless for a test, as the desktops
// that have no idle monitor on their bus run them: KDE Plasma's KWin and
// the wlroots compositor sway. Each runs in private directories of its own,
// with a socket reached by its absolute path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "servers.hpp"

namespace brrap::test {

enum class CompositorKind { kwin, sway };

std::string to_string(CompositorKind kind);

// The idle protocols a compositor offers, each at the newest version it
// offers: releases differ (sway 1.7 offers org_kde_kwin_idle alone, sway
// 1.10 ext_idle_notifier_v1 alone, KWin both).
using IdleProtocols = std::map<std::string, std::uint32_t>;
// Of these, the one a client should use: ext_idle_notifier_v1 where
// offered, else org_kde_kwin_idle.
std::string best_idle_protocol(const IdleProtocols& offered);
inline void PrintTo(CompositorKind kind, std::ostream* out) { *out << to_string(kind); }

class Compositor {
 public:
  // On `bus` (a session bus address) when given, as on a desktop; else on
  // none. Returns once a client sees its seat and an idle protocol.
  explicit Compositor(CompositorKind kind, std::optional<std::string> bus = std::nullopt);
  ~Compositor();
  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;

  CompositorKind kind() const { return kind_; }
  // The WAYLAND_DISPLAY value that reaches it: its socket's absolute path,
  // the same after a restart.
  const std::string& display() const { return display_; }
  pid_t pid() const { return process_->pid(); }
  // What it offered when it last started.
  const IdleProtocols& idle_protocols() const { return idle_protocols_; }
  // Which compositor of which release offers what, in one line, for a test
  // to say which it met: "sway version 1.10.1 offers ext_idle_notifier_v1
  // version 1".
  std::string offer() const;
  void signal(int signo) { process_->signal(signo); }
  // Ends it (by `signo`; a killed one leaves its socket and lock behind)
  // and reaps it; start() starts it again in the same directories.
  void end(int signo);
  void start();

  // Keyboard or pointer activity on its seat, as a person's: KWin's fake
  // input (our helper test_fake_input), sway's virtual keyboard (wtype).
  void user_input();

 private:
  CompositorKind kind_;
  std::optional<std::string> bus_;
  TempDir dir_;
  std::filesystem::path runtime_, home_, binary_;
  std::string display_;
  std::string version_;
  IdleProtocols idle_protocols_;
  std::optional<ChildProcess> process_;
};

// Our compositor that misbehaves (helpers/test_hostile_compositor), for
// the program to meet where a Wayland session's compositor would be: one
// that never answers, answers garbage, answers slowly and hangs up, floods
// events, or sends a protocol error holding the given text.
class HostileCompositor {
 public:
  // `mode`: the helper's mode argument, "--silent", "--flood" and so on.
  explicit HostileCompositor(const std::string& mode);
  // The WAYLAND_DISPLAY value that reaches it: its socket's absolute path.
  const std::string& display() const { return display_; }
  // How many clients have connected so far.
  std::size_t connections() const;

 private:
  TempDir dir_;
  std::string display_;
  std::optional<ChildProcess> process_;
};

}  // namespace brrap::test
