#!/usr/bin/env bash
# `make test`: set-up, then every stage, each a build and the suites it
# runs, whatever the stages before it met, so that a failure in one hides
# none of the others from the one who fixes it. Ends with what ran, what
# passed, what failed and what did not run (a stage whose build failed, or
# every stage when set-up failed), and fails when any stage did not pass.
# The variables given to make (JOBS=5, CTEST_FLAGS=...) reach every stage
# through MAKEFLAGS.
set -uo pipefail
cd "$(dirname "$0")/.."
make=${MAKE:-make}

# "name|build target|suite target"
stages=(
  "page suites (npm test)||page-suites"
  "host suites (ctest, build/)|tested-host|host-suite"
  "AddressSanitizer and UndefinedBehaviorSanitizer suites (build-asan/)|asan-host|asan-suite"
  "ThreadSanitizer suites (build-tsan/)|tsan-host|tsan-suite"
  "fuzz smoke (build-fuzz/)|fuzz-host|fuzz-run"
)

stage() { # target
  "$make" --no-print-directory SETUP_DONE=1 "$1"
}

results=()
setup_ok=true
echo "== make test: set-up"
"$make" --no-print-directory deps-test || setup_ok=false
for entry in "${stages[@]}"; do
  IFS='|' read -r name build suite <<<"$entry"
  if ! $setup_ok; then
    results+=("did not run|$name: set-up failed")
    continue
  fi
  echo "== make test: $name"
  if [ -n "$build" ] && ! stage "$build"; then
    results+=("did not run|$name: its build failed")
    continue
  fi
  started=$SECONDS
  if stage "$suite"; then
    results+=("passed|$name, $((SECONDS - started)) s")
  else
    results+=("failed|$name, $((SECONDS - started)) s")
  fi
done

passed=0 failed=0 not_run=0
echo
echo "== make test: summary"
$setup_ok || echo "  set-up failed: nothing was built or tested"
for result in "${results[@]}"; do
  IFS='|' read -r outcome what <<<"$result"
  case "$outcome" in
    passed) passed=$((passed + 1)) ;;
    failed) failed=$((failed + 1)) ;;
    *) not_run=$((not_run + 1)) ;;
  esac
  printf '  %-12s %s\n' "$outcome" "$what"
done
echo "make test: of ${#stages[@]} stages, $passed passed, $failed failed and $not_run did not run"
[ "$passed" -eq "${#stages[@]}" ]
