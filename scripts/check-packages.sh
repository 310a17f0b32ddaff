#!/usr/bin/env bash
# Every shared library our binaries link, and every tool the build and tests run, traced to its Debian package;
# then each package checked to be listed or pulled in by a listed one.
cd "$(dirname "$0")/.."
# Every section's packages: what a user's command installs is split by purpose, the binaries and tools here are all of them.
listed=$(scripts/deps.sh --list build run package test bench check) || exit 2
closure=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces --no-enhances $listed 2>/dev/null | grep -v '^ ' | sed 's/:amd64//' | sort -u)
pkgs=$( (for b in build/host/brrap build/host/tests/*_test build/host/tests/alsa_pacer build/host/tests/test_* build/host/bench/*_bench build/host/bench/floor_window; do ldd $b | awk '/=>/{print $3}'; done | sort -u | xargs -r realpath | xargs -r dpkg -S 2>/dev/null | cut -d: -f1;
  for t in cmake ninja pkg-config g++ clang++ node npm Xvfb xauth dbus-daemon dbus-monitor dbus-send xdotool xwininfo xprop WebKitWebDriver xprintidle openbox chromium dpkg-deb dpkg-shlibdeps cpack desktop-file-validate appstreamcli file bwrap xdg-dbus-proxy /usr/libexec/at-spi-bus-launcher /usr/libexec/at-spi2-registryd orca speech-dispatcher /usr/lib/notification-daemon/notification-daemon gdbus xmessage pulseaudio pipewire pipewire-pulse wireplumber pactl parecord aplay kwin_wayland sway wtype setpriv wayland-scanner; do p=$(command -v $t) && dpkg -S "$(realpath $p)" 2>/dev/null | cut -d: -f1 || echo "NOT FOUND $t"; done) | tr ',' '\n' | sed 's/^ //' | sort -u)
for p in $pkgs; do grep -qx "$p" <<<"$closure" || echo "MISSING: $p"; done
echo "checked $(wc -w <<<"$pkgs") packages"
