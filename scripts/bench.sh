#!/usr/bin/env bash
# Builds the release server and prints the benchmark table: import, export and query against the
# sqlite3 command-line tool on the same realistic data, the browser figures, thirty sessions at
# work, and the server's memory. Everything runs on loopback in a temporary folder.
#   bash scripts/bench.sh                  100,000 records
#   bash scripts/bench.sh --million        also the 1,000,000-record figures
#   bash scripts/bench.sh --runs 3 --load-seconds 30 --no-memory
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# sqlite3 (the reference) and iconv come with the project's own packages.
bash "$root/scripts/setup.sh" >&2

echo "bench: building $root/build" >&2
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DEQUIPREG_SANITIZE=OFF -DEQUIPREG_TESTS=OFF -DEQUIPREG_BENCH=OFF >/dev/null
cmake --build "$root/build" -j2 --target equipreg >&2

exec node "$root/bench/bench.mjs" --bin "$root/build/equipreg" "$@"
