#!/usr/bin/env bash
# Configures the tree as on a machine without GoogleTest (find_package(GTest)
# disabled) and checks what the README promises there: the configure step
# succeeds, one line says the tests were left out and that tools/test.sh
# installs what they need, every program is still a build target and no test
# is.  With --build it also builds everything the default target builds.
#
#   tests/build/without_gtest.sh SOURCE_DIR WORK_DIR [--build] [cmake args...]
#
# WORK_DIR is emptied first; the programs go to WORK_DIR/exe.
set -euo pipefail

src=$1
work=$2
shift 2
build=0
if [ "${1:-}" = "--build" ]; then
  build=1
  shift
fi

fail() {
  echo "without_gtest: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work"
log="$work/configure.log"
if ! cmake -S "$src" -B "$work/tree" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
     -DVIGENT_EXE_DIR="$work/exe" "$@" >"$log" 2>&1; then
  cat "$log" >&2
  fail "configure failed without GoogleTest"
fi

notes=$(grep -c 'Tests left out' "$log" || true)
[ "$notes" -eq 1 ] || { cat "$log" >&2; fail "expected one 'Tests left out' line, found $notes"; }
grep 'Tests left out' "$log" | grep -q 'tools/test.sh' ||
  fail "the 'Tests left out' line does not name tools/test.sh"

targets=$(cmake --build "$work/tree" --target help 2>&1) || { echo "$targets" >&2; fail "no target list"; }
# The target names alone ("path/name: KIND" lines of the list).
names=$(sed -n 's/^\([^ :]*\):.*/\1/p' <<<"$targets" | sed 's|.*/||' | sort -u)
for prog in vigentd vigentd_lite vigentd_mono vigentconf vigentpanel upssim; do
  grep -qx "$prog" <<<"$names" || fail "program $prog is not a build target"
done
if grep -Eq '(_test|^gtest.*)$' <<<"$names"; then
  grep -E '(_test|^gtest.*)$' <<<"$names" >&2
  fail "test targets configured without GoogleTest"
fi

if [ "$build" -eq 1 ]; then
  cmake --build "$work/tree" -j"${VIGENT_JOBS:-8}" || fail "build failed without GoogleTest"
  for prog in vigentd vigentd_lite vigentd_mono vigentconf vigentpanel upssim; do
    [ -x "$work/exe/$prog" ] || fail "$prog was not built into $work/exe"
  done
  [ -f "$work/exe/lang_00.ini" ] && [ -f "$work/exe/vigent.ini" ] && [ -f "$work/exe/jobs.ini" ] ||
    fail "the sample program directory was not copied into $work/exe"
fi
if [ "$build" -eq 1 ]; then
  echo "without_gtest: the programs configure and build without GoogleTest"
else
  echo "without_gtest: the programs configure without GoogleTest"
fi
