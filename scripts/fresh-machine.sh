#!/usr/bin/env bash
# Tries the README on a new Debian 12 or 13 machine: a minimal bookworm or
# trixie root made with debootstrap, given what a desktop install has, in
# which the committed
# HEAD of this repository is cloned and the README's commands are run as
# written: `apt-get install git make`, `make test`, then `make run` under an
# X server until the window is shown and a nag is heard on a capture device.
# One PASS or FAIL line per step; everything it made is removed at the end.
#
#   scripts/fresh-machine.sh [--release 12|13] [--desktop] [--test-runs N] [--cache DIR] [--keep]
#
#   --release R    Debian 12 (bookworm, unless given) or Debian 13 (trixie)
#   --desktop      first give the root the packages of that release's GNOME
#                  desktop with its sound (gnome-shell, pipewire-audio,
#                  wireplumber), as a user's desktop has them; the run fails
#                  if a package that was installed then is gone at the end
#   --test-runs N  run `make test` N times in a row (1 unless given)
#   --cache DIR    keep debootstrap's downloaded packages in DIR and reuse
#                  them next time, one folder in it per release (the root
#                  itself is always made anew)
#   --keep         leave the root in place for a look after the run
#
# Needs root, debootstrap, unshare and pivot_root (util-linux), and the
# network to the Debian mirror that this machine's apt uses (for either
# release: the archive that serves one serves the other) and the npm
# registry. Takes about as long as a package install and a full `make test`,
# and three minutes more for the nag.
set -uo pipefail

cache=""
keep=false
desktop=false
test_runs=1
release=12
usage="usage: $0 [--release 12|13] [--desktop] [--test-runs N] [--cache DIR] [--keep]"
while (($#)); do
  case "$1" in
    --release) release=${2:?--release needs 12 or 13}; shift 2 ;;
    --desktop) desktop=true; shift ;;
    --test-runs) test_runs=${2:?--test-runs needs a number}; shift 2 ;;
    --cache) cache=$(realpath -m "${2:?--cache needs a directory}"); shift 2 ;;
    --keep) keep=true; shift ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
case "$release" in
  12) suite=bookworm ;;
  13) suite=trixie ;;
  *) echo "fresh-machine: --release takes 12 (bookworm) or 13 (trixie)" >&2; exit 2 ;;
esac
[[ "$test_runs" =~ ^[1-9][0-9]*$ ]] || { echo "fresh-machine: --test-runs takes a number from 1 up" >&2; exit 2; }

[ "$(id -u)" -eq 0 ] || { echo "fresh-machine: must run as root (debootstrap, mount namespaces)" >&2; exit 2; }
# What this check itself needs (debootstrap, git), installed as the
# commands' own set-up installs theirs.
"$(dirname "$0")/deps.sh" check || exit 2
for tool in debootstrap unshare pivot_root git; do
  command -v "$tool" >/dev/null || { echo "fresh-machine: $tool is missing (apt-get install debootstrap util-linux git)" >&2; exit 2; }
done

repo=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
work=$(mktemp -d "${TMPDIR:-/var/tmp}/brrap-fresh.XXXXXX")
root="$work/root"
logs="$work/logs"
mkdir -p "$root" "$logs"
passed=0
failed=0

# The mirror this machine's own apt uses: the first Debian archive in its
# sources, in either format, that serves a suite of the pattern.
mirror_for() {
  local suite_pattern=$1
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    awk -v s="$suite_pattern" '$1=="deb" && $3 ~ s {print $2; exit}'
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    # One stanza per blank-line-separated paragraph.
    awk -v s="$suite_pattern" 'BEGIN{RS=""} {
        uri=""; ok=0
        n=split($0, lines, "\n")
        for (i=1; i<=n; i++) {
          if (lines[i] ~ /^URIs:/) { split(lines[i], f, " "); uri=f[2] }
          if (lines[i] ~ /^Suites:/ && lines[i] ~ s) ok=1
        }
        if (ok && uri != "") { print uri; exit }
      }' "$file"
  done
}
# A Debian archive serves every release, and its security archive every
# release's updates: the one this machine's apt uses for its own release
# serves the other's too.
releases='(bookworm|trixie)'
mirror=$(mirror_for "^$releases\$|^$releases | $releases\$| $releases " | head -n1)
security=$(mirror_for "$releases-security" | head -n1)
# No mirror of our own choosing: the new root reaches what this machine's
# apt reaches, or the check does not start.
if [ -z "$mirror" ]; then
  echo "fresh-machine: this machine's apt sources (/etc/apt/sources.list, /etc/apt/sources.list.d/) name no Debian bookworm or trixie mirror; add one and run again" >&2
  exit 2
fi

cleanup() {
  # The namespace's mounts went with its last process; anything still
  # mounted below the root would be the host's, and must not be removed.
  if findmnt -rn -o TARGET | grep -q "^$root"; then
    echo "fresh-machine: something is still mounted under $root; left in place" >&2
    return
  fi
  if $keep; then
    echo "fresh-machine: kept $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
for signal in HUP INT TERM; do
  trap "echo 'fresh-machine: FAIL stopped by SIG$signal'; exit 1" "$signal"
done

report() {
  local result=$1 step=$2 started=$3 log=$4
  local took=$(( $(date +%s) - started ))
  printf 'fresh-machine: %s %s (%dm%02ds)\n' "$result" "$step" $((took / 60)) $((took % 60))
  if [ "$result" = PASS ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    [ -s "$log" ] && tail -n 40 "$log" | sed 's/^/    /'
  fi
}

# step NAME LOG COMMAND...: runs the command, output to LOG, and reports.
step() {
  local name=$1 log=$2
  shift 2
  local started
  started=$(date +%s)
  if "$@" >"$log" 2>&1; then
    report PASS "$name" "$started" "$log"
  else
    report FAIL "$name" "$started" "$log"
    return 1
  fi
}

finish() {
  echo "fresh-machine: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}

make_root() {
  local options=(--variant=minbase --include=ca-certificates)
  # debootstrap takes whatever .deb its cache holds: the two releases'
  # packages are kept apart.
  [ -n "$cache" ] && mkdir -p "$cache/$suite" && options+=(--cache-dir="$cache/$suite")
  debootstrap "${options[@]}" "$suite" "$root" "$mirror"
}
step "debootstrap $suite minbase from $mirror" "$logs/debootstrap.log" make_root || finish

# What a desktop install has and a minbase root lacks. Each failure ends
# the step (set -e would not: a function called as a condition ignores it,
# and set inside one it stays set for the rest of this script, which a
# failing step then ended before its summary).
desktop_files() {
  {
    echo "Types: deb"
    echo "URIs: $mirror"
    echo "Suites: $suite $suite-updates"
    echo "Components: main"
    echo "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"
    if [ -n "$security" ]; then
      echo
      echo "Types: deb"
      echo "URIs: $security"
      echo "Suites: $suite-security"
      echo "Components: main"
      echo "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"
    fi
  } >"$root/etc/apt/sources.list.d/debian.sources" || return 1
  rm -f "$root/etc/apt/sources.list" || return 1
  printf '127.0.0.1\tlocalhost\n127.0.1.1\tbrrap-fresh\n::1\tlocalhost ip6-localhost ip6-loopback\n' \
    >"$root/etc/hosts" || return 1
  echo brrap-fresh >"$root/etc/hostname" || return 1
  cp -L /etc/resolv.conf "$root/etc/resolv.conf" || return 1
  tr -d '-' </proc/sys/kernel/random/uuid >"$root/etc/machine-id" || return 1
  # The package registries may be reached through a TLS proxy whose
  # certificate this machine trusts: the new one must trust it too.
  if compgen -G "/usr/local/share/ca-certificates/*" >/dev/null; then
    cp -r /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/" || return 1
  fi
  chroot "$root" update-ca-certificates || return 1
  if [ -n "${NODE_EXTRA_CA_CERTS:-}" ] && [ -f "$NODE_EXTRA_CA_CERTS" ]; then
    cp -L "$NODE_EXTRA_CA_CERTS" "$root/etc/ssl/certs/node-extra-ca-certs.pem" || return 1
  fi
  git clone --quiet --bare "$repo" "$root/srv/brrap.git"
}
step "hosts, machine id, certificates, the repository to clone" "$logs/desktop.log" desktop_files || finish

# Everything below runs inside the new root: a mount and PID namespace of its
# own (all its processes end with it), whose root is a mount point, as
# WebKit's bwrap sandbox needs; pivot_root rather than chroot, since a
# chrooted process may not make the user namespace bwrap asks for.
cat >"$root/fresh-inner.sh" <<'INNER'
#!/bin/bash
set -uo pipefail
umount -l /.host-root && rmdir /.host-root
logs=/fresh-logs
mkdir -p "$logs"
# fresh_step LOG-NAME TITLE LOG COMMAND...
fresh_step() {
  local tag=$1 name=$2 log=$3
  shift 3
  local started=$(date +%s)
  if "$@" >"$log" 2>&1; then echo "STEP PASS $started $tag $name"; else echo "STEP FAIL $started $tag $name"; return 1; fi
}

installed_packages() { dpkg-query -W -f='${db:Status-Status} ${Package}\n' | awk '$1 == "installed" {print $2}' | sort; }
if [ "$FRESH_DESKTOP" = true ]; then
  # As a desktop install has them: with what they recommend.
  gnome_desktop() { apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y gnome-shell pipewire-audio wireplumber; }
  fresh_step desktop "the GNOME desktop's packages and its sound: apt-get install gnome-shell pipewire-audio wireplumber" \
    "$logs/desktop.log" gnome_desktop || exit 1
fi
installed_packages >/root/packages-before

readme_tools() { apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y git make; }
fresh_step tools "sudo apt-get install git make (as root, without sudo)" "$logs/tools.log" readme_tools || exit 1
clone() { git clone /srv/brrap.git /root/brrap && git -C /root/brrap log -1 --format='commit %h %s'; }
fresh_step clone "git clone" "$logs/clone.log" clone || exit 1
cd /root/brrap
# From here on a failed step does not end the run: the window and the nag
# are tried after a failed `make test` too, each with its own line.
status=0
for run in $(seq "$FRESH_TEST_RUNS"); do
  name="make test"
  [ "$FRESH_TEST_RUNS" -gt 1 ] && name="make test (run $run of $FRESH_TEST_RUNS)"
  timed_test() { local from=$(date +%s); make test; local status=$?; echo "make test took $(( $(date +%s) - from )) s"; return $status; }
  fresh_step "test$run" "$name" "$logs/test$run.log" timed_test || status=1
done

# make run on an X server of its own, with a session bus and the default
# ALSA device led into a capture file; no input, so the nag comes at the
# default threshold.
# X's abstract sockets belong to the network namespace, which is the host's:
# the server picks a display number nobody there uses.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>/root/display >"$logs/xvfb.log" 2>&1 &
for _ in $(seq 100); do [ -s /root/display ] && break; sleep 0.2; done
export DISPLAY=:$(cat /root/display)
eval "$(dbus-daemon --session --fork --print-address=1 --print-pid=1 --nopidfile |
  { read -r address; read -r pid; echo "export DBUS_SESSION_BUS_ADDRESS='$address' BUS_PID=$pid"; })"
capture=/root/capture.raw
# The pacer holds the device's FIFO as a card is there, between the
# program's opens of the device too.
mkfifo /root/device.fifo
/root/brrap/build/host/tests/alsa_pacer /root/device.fifo "$capture" /root/capture.start 192000 4 16384 \
  >"$logs/pacer.log" 2>&1 &
cat >/root/.asoundrc <<EOF
pcm.fresh_capture {
  type file
  slave.pcm "null"
  file "/root/device.fifo"
  format "raw"
}
pcm.!default {
  type plug
  slave { pcm "fresh_capture"; format S16_LE; rate 48000; channels 2; }
}
EOF
# A desktop has a window manager; on a bare X server the program's window
# is shown but no nag came in twenty minutes.
openbox --sm-disable >"$logs/wm.log" 2>&1 &
make run >"$logs/run.log" 2>&1 &
run_pid=$!

mapped() {
  local id
  for _ in $(seq 300); do
    for id in $(xwininfo -root -tree 2>/dev/null | awk '/"Brrap"/ {print $1}'); do
      if xwininfo -id "$id" | grep -q 'Map State: IsViewable'; then
        xwininfo -id "$id"
        return 0
      fi
    done
    kill -0 "$run_pid" 2>/dev/null || { echo "make run ended"; return 1; }
    sleep 1
  done
  return 1
}
fresh_step window "make run: the window is shown" "$logs/window.log" mapped || status=1

# A nag is heard: the program asked for its sound and the captured samples
# after that hold more than silence.
nag_heard() {
  for _ in $(seq 300); do
    if grep -q "Audio starting" "$logs/run.log"; then
      sleep 3
      local size=$(stat -c %s "$capture")
      # The last four seconds of samples, 16-bit signed, any far from zero.
      tail -c 768000 "$capture" | od -An -v -td2 -w2 |
        awk '{ v = $1 < 0 ? -$1 : $1; if (v > 1000) loud++ } END { print loud + 0, "loud samples"; exit !(loud > 1000) }'
      local status=$?
      grep -E "Request to play sound|Audio starting" "$logs/run.log" | head -n 3
      echo "capture: $size bytes"
      return $status
    fi
    kill -0 "$run_pid" 2>/dev/null || { echo "make run ended"; return 1; }
    sleep 1
  done
  echo "no nag within 5 minutes"
  return 1
}
fresh_step nag "make run: a nag plays at the default threshold through the capture device" "$logs/nag.log" nag_heard ||
  status=1
kill "$run_pid" 2>/dev/null

# Set-up removes nothing: every package there before the README's commands
# is there after them.
none_gone() {
  installed_packages >/root/packages-after
  local gone
  gone=$(comm -23 /root/packages-before /root/packages-after)
  echo "$(wc -l </root/packages-before) packages before, $(wc -l </root/packages-after) after"
  [ -z "$gone" ] || { echo "gone: $(echo $gone)"; return 1; }
}
fresh_step packages "no package that was installed before the README's commands is gone" "$logs/packages.log" none_gone || status=1
exit $status
INNER

inner_env=(HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 TERM=dumb
  FRESH_DESKTOP=$desktop FRESH_TEST_RUNS=$test_runs)
[ -f "$root/etc/ssl/certs/node-extra-ca-certs.pem" ] &&
  inner_env+=(NODE_EXTRA_CA_CERTS=/etc/ssl/certs/node-extra-ca-certs.pem)
for variable in http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY; do
  [ -n "${!variable:-}" ] && inner_env+=("$variable=${!variable}")
done

# The inner script's lines become this script's PASS and FAIL lines. A
# session of its own: the namespace's processes would otherwise share this
# script's process group, and a signal to their group would reach it too.
setsid --wait unshare --mount --pid --fork --propagation private bash -c '
  set -e
  root=$1
  shift
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount --rbind /dev "$root/dev"
  mount -t tmpfs tmpfs "$root/run"
  mkdir -p "$root/.host-root"
  cd "$root"
  pivot_root . .host-root
  exec chroot . /usr/bin/env -i "$@" /bin/bash /fresh-inner.sh
' fresh "$root" "${inner_env[@]}" 2>"$logs/namespace.log" |
  while read -r word result started log name; do
    if [ "$word" = STEP ]; then
      report "$result" "$name" "$started" "$root/fresh-logs/$log.log"
      # What set-up left out, and what the suites then skipped, as said.
      case "$log" in
        clone) grep -h '^commit ' "$root/fresh-logs/$log.log" | sed 's/^/    /' ;;
        test*) grep -h -e '^deps: leaving out' -e 'tests passed' -e '^make test took' -e '^make test: of ' \
                 -e '^  \(passed\|failed\|did not run\) ' \
                 "$root/fresh-logs/$log.log" | sed 's/^/    /' ;;
      esac
      [ "$log" = nag ] && [ "$result" = FAIL ] && tail -n 20 "$root/fresh-logs/run.log" | sed 's/^/    run: /'
      echo "$result" >>"$logs/results"
    fi
  done
[ -s "$logs/namespace.log" ] && sed 's/^/    namespace: /' "$logs/namespace.log" | tail -n 20
passed=$((passed + $(grep -c PASS "$logs/results" 2>/dev/null || true)))
failed=$((failed + $(grep -c FAIL "$logs/results" 2>/dev/null || true)))
# These steps run inside; one that never reported did not pass.
expected=$((5 + test_runs))
$desktop && expected=$((expected + 1))
inside=$(wc -l <"$logs/results" 2>/dev/null || echo 0)
if [ "$failed" -eq 0 ] && [ "$inside" -lt "$expected" ]; then
  echo "fresh-machine: FAIL the steps inside the new root ended early"
  failed=$((failed + 1))
fi
finish
