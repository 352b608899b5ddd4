#!/usr/bin/env bash
# Installs what building, running and testing EquipReg needs on Debian 12.
# Safe to run again: it installs only what is missing and skips `npm ci` while
# node_modules matches package-lock.json.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

log() { printf 'setup: %s\n' "$*"; }

packages=(
  build-essential cmake pkg-config git
  libcpp-httplib-dev libsqlitecpp-dev libsqlite3-dev nlohmann-json3-dev
  libgtest-dev libbenchmark-dev libssl-dev zlib1g-dev libbrotli-dev
  libzstd-dev libdeflate-dev
  chromium fonts-noto-cjk imagemagick sqlite3
  clang libclang-rt-14-dev
)

# Node.js: keep one that is already there (e.g. a newer one than Debian's), else take Debian's.
node_major=0
if command -v node >/dev/null 2>&1; then
  node_major="$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)"
fi
if command -v npm >/dev/null 2>&1 && [ "$node_major" -ge 18 ]; then
  log "node $(node --version) and npm $(npm --version) already present"
else
  packages+=(nodejs npm)
fi

installed() {
  [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true)" = "install ok installed" ]
}

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done

if [ "${#missing[@]}" -eq 0 ]; then
  log "all ${#packages[@]} Debian packages present"
else
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
      sudo_cmd=(sudo)
    else
      log "missing packages: ${missing[*]}"
      log "not root and no sudo: install them as root, then run this again" >&2
      exit 1
    fi
  fi
  log "installing ${missing[*]}"
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# npm packages: the grid library (built into the server) and the browser-test driver.
stamp=node_modules/.equipreg-stamp
lock_sum="$(sha256sum package-lock.json | cut -d' ' -f1)"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$lock_sum" ] \
  && [ -f node_modules/slickgrid/dist/browser/slick.grid.js ] \
  && [ -f node_modules/playwright-core/package.json ]; then
  log "node_modules up to date"
else
  log "npm ci"
  npm ci --no-audit --no-fund
  printf '%s\n' "$lock_sum" >"$stamp"
fi

log "done"
