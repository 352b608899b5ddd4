#!/usr/bin/env bash
# Builds and runs every test: the C++ unit tests (GoogleTest under CTest, built with
# AddressSanitizer and UBSan in build-test/), the page script's own tests (node:test, no
# browser) and the browser tests (node:test driving Chromium against the release server from
# build/). Every suite runs even if another fails;
# the exit status is non-zero if anything failed.
# With --quick only the unit tests are built and run (build-test/), for a short round while working.
set -euo pipefail

quick=0
for arg in "$@"; do
  case "$arg" in
  --quick) quick=1 ;;
  *)
    echo "usage: bash scripts/test.sh [--quick]" >&2
    exit 2
    ;;
  esac
done

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh

failures=()

# run NAME COMMAND...: runs the command, records NAME when it fails, never stops the script.
run() {
  local name="$1" rc=0
  shift
  "$@" || rc=$?
  if [ "$rc" -ne 0 ]; then
    failures+=("$name (exit $rc)")
    echo "test: $name failed with exit $rc"
  fi
  return "$rc"
}

# shellcheck disable=SC2317  # called through run()
build_tree() {
  local dir="$1"
  shift
  cmake -S "$root" -B "$root/$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DEQUIPREG_BENCH=OFF "$@" \
    && cmake --build "$root/$dir" -j2
}

release_ok=0
if [ "$quick" -eq 0 ]; then
  echo "test: building build/ (release server for the browser tests)"
  run "release build" build_tree build -DEQUIPREG_SANITIZE=OFF -DEQUIPREG_TESTS=OFF || release_ok=$?
fi

echo "test: building build-test/ (unit tests with sanitizers)"
unit_ok=0
run "unit-test build" build_tree build-test -DEQUIPREG_SANITIZE=ON -DEQUIPREG_TESTS=ON || unit_ok=$?

if [ "$unit_ok" -eq 0 ]; then
  echo "test: unit tests"
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
  run "unit tests" ctest --test-dir build-test --output-on-failure --no-tests=error -j2 || true
else
  echo "test: unit tests not run (their build failed)"
fi

if [ "$quick" -eq 0 ]; then
  echo "test: fuzz targets (libFuzzer, ASan/UBSan, ${FUZZ_SECONDS:-30}s each)"
  run "fuzz targets" bash scripts/fuzz.sh || true

  echo "test: page script tests (node:test, no browser)"
  run "page script tests" npm run test:js || true

  if [ "$release_ok" -eq 0 ]; then
    echo "test: browser tests"
    run "browser tests" env EQUIPREG_BIN="$root/build/equipreg" npm run test:e2e || true
  else
    echo "test: browser tests not run (the release build failed)"
    failures+=("browser tests (not run)")
  fi
fi

if [ "${#failures[@]}" -eq 0 ]; then
  echo "test: all suites passed"
  exit 0
fi
echo "test: FAILED: ${failures[*]}"
exit 1
