#!/usr/bin/env bash
# Attack figures of the release server (build/equipreg): slow and idle connections, refused
# oversized requests and the memory they cost. Prints name<TAB>value<TAB>unit lines.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# The attack opens more than a thousand connections.
ulimit -n 8192 2>/dev/null || true
EQUIPREG_BIN="${EQUIPREG_BIN:-$root/build/equipreg}" exec node "$root/bench/attack.mjs"
