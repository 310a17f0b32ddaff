#!/usr/bin/env bash
# Installs what building, running and testing need: the missing Debian
# packages of scripts/packages.txt, then the page's npm packages. Quick when
# everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

wanted=$(grep -v -e '^#' -e '^[[:space:]]*$' scripts/packages.txt)
missing=()
installed=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' $wanted 2>/dev/null | awk '$2=="installed"{print $1}')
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
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

# npm ci starts from scratch every time; skip it when the lock file has not
# changed since the last install.
stamp=page/node_modules/.brrap-lock
if ! cmp -s page/package-lock.json "$stamp" 2>/dev/null; then
  (cd page && npm ci --no-audit --no-fund)
  cp page/package-lock.json "$stamp"
fi
