# Sourced by the asset scripts: stops with the Debian packages to install when
# a generator tool is missing. Arguments: the script's name, then
# command=package pairs.
require_tools() {
  script=$1
  shift
  missing=""
  for pair in "$@"; do
    command -v "${pair%%=*}" >/dev/null 2>&1 || missing="$missing ${pair#*=}"
  done
  if [ -n "$missing" ]; then
    echo "$script: missing tools; install them with: apt-get install$missing" >&2
    exit 1
  fi
}
