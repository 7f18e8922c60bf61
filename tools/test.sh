#!/usr/bin/env bash
# Builds Vigent and runs every test: the README's test command and CI's first
# pass.  Installs first what the tests need and the machine lacks: the build
# tools and GoogleTest, the judges the tests check our output with (chromium,
# tidy, wbxml2xml, tmux) through apt-get, Node.js, and the npm decoder
# node-pdu into the build directory (never into the source tree).
#
#   tools/test.sh                    build in build/, run everything
#   tools/test.sh -LE slow           extra arguments go to ctest
#   VIGENT_BUILD=dir VIGENT_JOBS=8 tools/test.sh   build dir, parallel jobs (16)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${VIGENT_BUILD:-build}
jobs=${VIGENT_JOBS:-16}

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

need=()
for p in cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev python3 \
         chromium tidy libwbxml2-utils tmux; do
  dpkg -s "$p" >/dev/null 2>&1 || need+=("$p")
done
# Node.js may come from elsewhere than the Debian packages: ask for the commands.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  need+=(nodejs npm)
fi
if [ ${#need[@]} -gt 0 ]; then
  echo "tools/test.sh: installing ${need[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${need[@]}"
fi

cmake -S . -B "$build" -G Ninja

# The SMS tests judge our PDUs with an independent decoder from npm, pinned by
# tests/tools/package.json and installed into the build's test-tools folder
# (the tests find it there through VIGENT_TEST_TOOLS_DIR).
tools_dir=$(sed -n 's/^VIGENT_TEST_TOOLS_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
tools_dir=${tools_dir:-$build/test-tools}
if [ ! -d "$tools_dir/node_modules/node-pdu" ]; then
  mkdir -p "$tools_dir"
  cp tests/tools/package.json "$tools_dir/package.json"
  npm install --prefix "$tools_dir" --no-package-lock --no-audit --no-fund
fi

cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" -j"$jobs" --output-on-failure "$@"
