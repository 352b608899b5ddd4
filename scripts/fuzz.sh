#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under AddressSanitizer and UBSan (build-fuzz/) and runs
# each for a bounded time, starting from the seed corpus in tests/fuzz/corpus/<target>. New inputs
# the fuzzer finds go to a scratch folder, so the committed seeds stay small. Exit non-zero on the
# first crash; the input that caused it is left in build-fuzz/artifacts/.
#   FUZZ_SECONDS  time per target (default 30)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
seconds="${FUZZ_SECONDS:-30}"

CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DEQUIPREG_FUZZ=ON -DEQUIPREG_TESTS=OFF -DEQUIPREG_BENCH=OFF -DEQUIPREG_SANITIZE=OFF >/dev/null
cmake --build "$root/build-fuzz" -j2 --target csv_fuzz form_event_fuzz form_rows_fuzz import_fuzz \
  upload_fuzz ini_fuzz accept_encoding_fuzz temp_path_fuzz

artifacts="$root/build-fuzz/artifacts"
mkdir -p "$artifacts"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# fuzz TARGET SEEDS [EXTRA...]
fuzz() {
  local target="$1" seeds="$2"
  shift 2
  local scratch
  scratch="$(mktemp -d)"
  echo "fuzz: $target for ${seconds}s"
  # The form's target runs in a folder of its own (it holds the database); it is removed after.
  local rc=0
  (cd "$scratch" && "$root/build-fuzz/$target" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=3072 -max_len=4096 -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "$@" "$scratch" "$seeds") || rc=$?
  rm -rf "$scratch" "${TMPDIR:-/tmp}"/equipreg-fuzz-*
  return $rc
}

fuzz csv_fuzz "$root/tests/fuzz/corpus/csv"
fuzz form_event_fuzz "$root/tests/fuzz/corpus/event" -dict="$root/tests/fuzz/event.dict"
fuzz form_rows_fuzz "$root/tests/fuzz/corpus/event" -dict="$root/tests/fuzz/event.dict"
# The import and upload targets write what the server would log; their own reports still show.
fuzz import_fuzz "$root/tests/fuzz/corpus/import"
fuzz upload_fuzz "$root/tests/fuzz/corpus/upload" -close_fd_mask=2
fuzz ini_fuzz "$root/tests/fuzz/corpus/ini"
fuzz accept_encoding_fuzz "$root/tests/fuzz/corpus/accept_encoding"
fuzz temp_path_fuzz "$root/tests/fuzz/corpus/temp_path"
echo "fuzz: no faults found"
