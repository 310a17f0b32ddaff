#!/usr/bin/env bash
# Installs what a command needs: the missing Debian packages of the named
# sections of scripts/packages.txt (build and run when none is named), then
# the page's npm packages. Quick when everything is already there.
#
#   scripts/deps.sh [SECTION...]
#   scripts/deps.sh --list SECTION...   the names alone, one a line
#
# The names are those of the release /etc/os-release names: Debian 12
# (bookworm) or Debian 13 (trixie).
# It never removes a package: one whose installation would remove an
# installed package (pulseaudio on a desktop whose sound is PipeWire's) is
# left out, with one line that says which and what goes untested without it,
# and noted in .deps-left-out for the tests, which then skip what needs it.
set -euo pipefail
cd "$(dirname "$0")/.."

list_only=false
if [ "${1:-}" = --list ]; then list_only=true; shift; fi
sections=("$@")
((${#sections[@]})) || sections=(build run)

# Which release's names: a derivative or a testing system may pick one of
# the two with BRRAP_DEBIAN_RELEASE, at its own risk.
release=${BRRAP_DEBIAN_RELEASE:-$(. /etc/os-release 2>/dev/null && [ "${ID:-}" = debian ] && echo "${VERSION_ID:-}")}
case "$release" in
  12 | 13) ;;
  *)
    if [ -n "${BRRAP_DEBIAN_RELEASE:-}" ]; then
      echo "deps: BRRAP_DEBIAN_RELEASE is $release; set-up knows the packages of Debian 12 (bookworm) and Debian 13 (trixie) only" >&2
      exit 2
    fi
    system=$(. /etc/os-release 2>/dev/null && echo "${PRETTY_NAME:-}")
    echo "deps: this is ${system:-a system without /etc/os-release}; set-up knows the packages of Debian 12 (bookworm) and Debian 13 (trixie) only (BRRAP_DEBIAN_RELEASE=12 or 13 picks one of their lists)" >&2
    exit 2
    ;;
esac
record=.deps-left-out
# Other apt runs on the machine (an update, another checkout's set-up) hold
# dpkg's lock for a while: wait for it rather than fail.
apt_options=(-o DPkg::Lock::Timeout=900)

# "name<TAB>what goes untested without it", one a line, for the sections
# asked, on this release: a name after "12:" or "13:" is that release's alone.
listing=$(awk -v wanted=" ${sections[*]} " -v release="$release" '
  /^\[.*\]$/ { section = substr($0, 2, length($0) - 2); known[section] = 1; next }
  /^[[:space:]]*(#|$)/ { next }
  index(wanted, " " section " ") {
    name = $1
    if (name ~ /^[0-9]+:$/) {
      if (name != release ":") next
      name = $2
    }
    note = ""
    if (index($0, "#")) { note = substr($0, index($0, "#") + 1); sub(/^[[:space:]]+/, "", note) }
    print name "\t" note
  }
  END {
    n = split(wanted, asked, " ")
    for (i = 1; i <= n; i++) if (!(asked[i] in known)) { print "deps: no section [" asked[i] "] in scripts/packages.txt" > "/dev/stderr"; exit 2 }
  }' scripts/packages.txt)
wanted=$(cut -f1 <<<"$listing")
if $list_only; then
  printf '%s\n' "$wanted"
  exit 0
fi
note_of() { awk -F'\t' -v p="$1" '$1 == p { print $2; exit }' <<<"$listing"; }

# dpkg-query fails for any name dpkg has never seen, which on a new machine is
# most of the list; what it does print is still the truth about the rest.
installed_of() {
  dpkg-query -W -f='${Package} ${db:Status-Status}\n' "$@" 2>/dev/null | awk '$2=="installed"{print $1}' || true
}
installed=$(installed_of $wanted)

missing=()
for package in $wanted; do
  # Node.js may come from elsewhere than Debian (nodesource, nvm); any node
  # and npm on the PATH will do.
  case "$package" in
    nodejs) command -v node >/dev/null && continue ;;
    npm) command -v npm >/dev/null && continue ;;
  esac
  grep -qx "$package" <<<"$installed" || missing+=("$package")
done

# What apt's plan for these packages would remove, one name a line; a plan
# apt cannot make at all fails.
removed_by() {
  local plan
  plan=$(apt-get -s "${apt_options[@]}" install --no-install-recommends "$@" 2>&1) || {
    printf '%s\n' "$plan" | grep '^E:' >&2
    return 1
  }
  awk '$1 == "Remv" { print $2 }' <<<"$plan"
}

# The left-out record keeps what is still left out from earlier runs for
# other sections, and says what this run leaves out.
declare -A left_out_line=()
if [ -f "$record" ]; then
  while IFS=$'\t' read -r package line; do
    [ -n "$package" ] || continue
    grep -qx "$package" <<<"$wanted" && continue
    [ -n "$(installed_of "$package")" ] && continue
    left_out_line[$package]=$line
  done <"$record"
fi

# Lists made before the packages were published (a new root, a mirror that
# moved on) cannot plan: refresh them first.
refresh_lists() {
  local attempt
  # apt-get update takes the lists' lock, which Lock::Timeout does not wait
  # for: another update running now is waited for here.
  for attempt in 1 2 3 4 5 6 7 8 9 10; do
    if $sudo apt-get "${apt_options[@]}" update -qq; then return 0; fi
    sleep 10
  done
  echo "deps: apt-get update failed; check the network and /etc/apt/sources.list" >&2
  exit 1
}

sudo=""
need_root() {
  [ "$(id -u)" -eq 0 ] && return
  command -v sudo >/dev/null || {
    echo "deps: not root and no sudo; install as root: apt-get install --no-remove $*" >&2
    exit 1
  }
  sudo="sudo"
}

if ((${#missing[@]})); then
  # Lists that have never heard of an asked package are refreshed; a plan
  # that fails for another reason (two asked packages that conflict) is
  # for the loop below, and says so there.
  if ! plan=$(apt-get -s "${apt_options[@]}" install --no-install-recommends "${missing[@]}" 2>&1); then
    unknown=$(sed -n -e "s/^E: Unable to locate package \(.*\)$/\1/p" \
      -e "s/^E: Package '\(.*\)' has no installation candidate$/\1/p" <<<"$plan" | sort -u | tr '\n' ' ')
    if [ -n "$unknown" ]; then
      need_root "${missing[@]}"
      echo "deps: apt's package lists do not know ${unknown% }; updating them first"
      refresh_lists
    fi
  fi
  # Two asked packages that apt will not install together (pipewire-alsa
  # and pulseaudio, on a machine that has neither): the later one in the
  # list is left out, as apt names the pair, until apt can make a plan.
  while ! plan=$(apt-get -s "${apt_options[@]}" install --no-install-recommends "${missing[@]}" 2>&1); do
    first="" second=""
    read -r first second < <(awk '/ : (Conflicts|Breaks): / {
        sub(/^[[:space:]]+/, ""); split($0, f, " : "); split(f[2], g, " "); print f[1], g[2]; exit }' <<<"$plan") || true
    asked=0 later=""
    for package in "${missing[@]}"; do
      if [ -n "$first" ] && { [ "$package" = "$first" ] || [ "$package" = "$second" ]; }; then
        asked=$((asked + 1))
        later=$package
      fi
    done
    # Any other reason apt cannot plan is apt's to tell, at the install.
    ((asked == 2)) || break
    other=$first
    [ "$later" = "$first" ] && other=$second
    note=$(note_of "$later")
    line="deps: leaving out $later: apt will not install it beside $other, which set-up installs; untested without it: ${note:-what needs it}"
    echo "$line" >&2
    left_out_line[$later]=$line
    keep=()
    for package in "${missing[@]}"; do [ "$package" = "$later" ] || keep+=("$package"); done
    missing=("${keep[@]}")
  done
  if [ -n "$(removed_by "${missing[@]}")" ]; then
    # One at a time, to name the packages that cannot come in.
    keep=()
    for package in "${missing[@]}"; do
      gone=$(removed_by "$package" | tr '\n' ' ')
      if [ -n "$gone" ]; then
        note=$(note_of "$package")
        line="deps: leaving out $package: installing it would remove ${gone% } (installed); untested without it: ${note:-what needs it}"
        echo "$line" >&2
        left_out_line[$package]=$line
      else
        keep+=("$package")
      fi
    done
    missing=("${keep[@]}")
  fi
fi

for package in "${!left_out_line[@]}"; do printf '%s\t%s\n' "$package" "${left_out_line[$package]}"; done |
  sort >"$record.next.$$"
# A name of its own: two set-ups in one checkout (fresh-machine.sh runs
# side by side) each replace the record whole.
if [ -s "$record.next.$$" ]; then mv "$record.next.$$" "$record"; else rm -f "$record.next.$$" "$record"; fi

if ((${#missing[@]})); then
  # What it will download, from the lists as they are.
  bytes=$(apt-get "${apt_options[@]}" install --print-uris -qq --no-install-recommends "${missing[@]}" 2>/dev/null |
    awk '{ sum += $3 } END { print sum + 0 }')
  size=$(numfmt --to=si --suffix=B "$bytes" 2>/dev/null || echo "$bytes bytes")
  # With what they depend on: how many packages come in all, and how many
  # of those are Debian's npm, one package for each JavaScript module npm
  # is made of.
  plan=$(apt-get -s "${apt_options[@]}" install --no-install-recommends "${missing[@]}" 2>/dev/null || true)
  all=$(awk '$1 == "Inst" { n++ } END { print n + 0 }' <<<"$plan")
  modules=$(awk '$1 == "Inst" && $2 ~ /^node-/ { n++ } END { print n + 0 }' <<<"$plan")
  echo "deps: installing ${#missing[@]} Debian package(s) for [${sections[*]}], $all with what they need, $size to download: ${missing[*]}"
  if ((modules)) && printf '%s\n' "${missing[@]}" | grep -qx npm; then
    echo "deps: $modules of the $all are npm's own JavaScript modules (node-*), which Debian packages one by one; npm installs the page's build tools (Vite, TypeScript, Vitest) into page/node_modules"
  fi
  need_root "${missing[@]}"
  if [ -t 0 ] && [ -t 1 ]; then
    read -r -p "deps: go ahead? [Y/n] " answer
    case "$answer" in [nN]*) echo "deps: nothing installed" >&2; exit 1 ;; esac
  fi
  refresh_lists
  # --no-remove: a plan that would still remove anything (new lists, a
  # package another apt run installed meanwhile) is refused whole.
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get "${apt_options[@]}" install -y --no-install-recommends --no-remove \
    "${missing[@]}" || {
    echo "deps: apt-get could not install: ${missing[*]}" >&2
    exit 1
  }
fi

# PipeWire's own ALSA plugin for the tests where its package cannot be
# installed (pipewire-alsa conflicts with pulseaudio): the package of the
# installed PipeWire's version, unpacked into .deps/ (not installed), where
# the tests' own ALSA configuration names the plugin.
unpack_pipewire_alsa() {
  local dir=.deps/pipewire-alsa version
  version=$(dpkg-query -W -f='${Version}' pipewire 2>/dev/null) || return 0
  [ "$(cat "$dir/version" 2>/dev/null)" = "$version" ] && return 0
  rm -rf "$dir"
  mkdir -p "$dir/download"
  # As root apt fetches as its own user, which may not write here.
  local as=()
  [ "$(id -u)" -eq 0 ] && as=(-o APT::Sandbox::User=root)
  if (cd "$dir/download" && apt-get "${apt_options[@]}" "${as[@]}" download -qq "pipewire-alsa=$version") &&
    dpkg -x "$dir"/download/pipewire-alsa_*.deb "$dir/root"; then
    echo "$version" >"$dir/version"
    echo "deps: unpacked pipewire-alsa $version's plugin into $dir for the tests (the package itself is left out)"
  else
    echo "deps: could not unpack pipewire-alsa $version for the tests; the tests through PipeWire's own ALSA plugin fail without it" >&2
  fi
}
if [ -n "${left_out_line[pipewire-alsa]:-}" ]; then unpack_pipewire_alsa; fi

# npm ci starts from scratch every time; skip it when the lock file has not
# changed since the last install. Only a build needs the page's packages.
grep -qx build < <(printf '%s\n' "${sections[@]}") || exit 0
stamp=page/node_modules/.brrap-lock
if ! cmp -s page/package-lock.json "$stamp" 2>/dev/null; then
  command -v npm >/dev/null || { echo "deps: npm is missing" >&2; exit 1; }
  (cd page && npm ci --no-audit --no-fund) || { echo "deps: npm ci failed in page/" >&2; exit 1; }
  cp page/package-lock.json "$stamp"
fi
