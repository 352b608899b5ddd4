#!/usr/bin/env bash
# Builds EquipReg (RelWithDebInfo, in build/) and starts the server in the caller's current
# folder, where it keeps its database test1.Sqlite3. Arguments go to the server unchanged, e.g.
#   bash scripts/run.sh --port 9000      or      bash scripts/run.sh /PORT=9000
# Without a port option the server listens on its default, 8077.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

bash "$root/scripts/setup.sh"

echo "run: building $root/build"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DEQUIPREG_SANITIZE=OFF -DEQUIPREG_TESTS=OFF -DEQUIPREG_BENCH=OFF >/dev/null
cmake --build "$root/build" -j2

echo "run: starting build/equipreg $* (database folder: $PWD)"
exec "$root/build/equipreg" "$@"
