#!/usr/bin/env bash
# Starts the UPS simulator on a pseudo-terminal (linked at /tmp/vigent-ups, the
# serial port of the sample configuration) and the daemon in the foreground
# on the sample program directory exe/, with its debug trace.  Ctrl-C stops
# both.  Build first: cmake -S . -B build -G Ninja && cmake --build build -j
set -u
cd "$(dirname "$0")/../exe" || { echo "no exe/ directory: build first" >&2; exit 1; }
[ -x ./vigentd ] && [ -x ./upssim ] || { echo "vigentd or upssim not built" >&2; exit 1; }

./upssim --link /tmp/vigent-ups --unit 1:dorix --log upssim.log &
sim=$!
trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null' EXIT
# Wait for the simulator's pseudo-terminal link.
for _ in $(seq 50); do [ -e /tmp/vigent-ups ] && break; sleep 0.1; done

./vigentd -debug
