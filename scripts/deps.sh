#!/usr/bin/env bash
# Installs what building, running and testing need: the missing Debian
# packages of scripts/packages.txt, then the page's npm packages. Quick when
# everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

wanted=$(grep -v -e '^#' -e '^[[:space:]]*$' scripts/packages.txt)

# dpkg-query fails for any name dpkg has never seen, which on a new machine is
# most of the list; what it does print is still the truth about the rest.
installed=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' $wanted 2>/dev/null |
  awk '$2=="installed"{print $1}' || true)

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

if ((${#missing[@]})); then
  echo "Installing ${#missing[@]} missing Debian packages: ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || {
      echo "deps: not root and no sudo; install as root: apt-get install ${missing[*]}" >&2
      exit 1
    }
    sudo="sudo"
  fi
  $sudo apt-get update || {
    echo "deps: apt-get update failed; check the network and /etc/apt/sources.list" >&2
    exit 1
  }
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" || {
    echo "deps: apt-get could not install: ${missing[*]}" >&2
    exit 1
  }
fi

# npm ci starts from scratch every time; skip it when the lock file has not
# changed since the last install.
stamp=page/node_modules/.brrap-lock
if ! cmp -s page/package-lock.json "$stamp" 2>/dev/null; then
  command -v npm >/dev/null || { echo "deps: npm is missing" >&2; exit 1; }
  (cd page && npm ci --no-audit --no-fund) || { echo "deps: npm ci failed in page/" >&2; exit 1; }
  cp page/package-lock.json "$stamp"
fi
