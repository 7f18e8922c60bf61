#!/usr/bin/env bash
# The demo: starts the UPS simulator on a pseudo-terminal (linked at
# /tmp/vigent-ups, the serial port of the sample configuration, with its
# control socket at /tmp/vigent-ups.ctl) and the daemon in the foreground on
# the sample program directory exe/, with its debug trace.  Ctrl-C stops both.
# Before the trace it prints how to watch the unit in the status console and
# how to make the unit fail.  Build first:
#   cmake -S . -B build -G Ninja && cmake --build build -j
#
#   tools/run-demo.sh                        the simulator and the daemon
#   tools/run-demo.sh mains-failure [SECS]   (beside a running demo) the unit
#                                            runs on battery for SECS seconds
#                                            (30), then on mains again
#   tools/run-demo.sh send COMMAND...        one simulator command
#                                            (tools/upssim/README.md)
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
link=/tmp/vigent-ups
control=/tmp/vigent-ups.ctl

# One line to the simulator's control socket; prints its answer ("OK ..." or
# "ERR ...") and fails unless it is OK.  perl-base carries the socket module.
send() {
  perl -MIO::Socket::UNIX -e '
    my $s = IO::Socket::UNIX->new(Peer => $ARGV[0])
      or die "no simulator at $ARGV[0]: start tools/run-demo.sh first\n";
    print $s "$ARGV[1]\n";
    my $answer = <$s> // "ERR no answer\n";
    print $answer;
    exit($answer =~ /^OK/ ? 0 : 1);' "$control" "$*"
}

usage() {
  echo "usage: $0 [mains-failure [SECONDS] | send COMMAND...]" >&2
  exit 2
}

case "${1:-}" in
  "") ;;
  mains-failure)
    secs=${2:-30}
    [[ "$secs" =~ ^[0-9]+$ ]] || usage
    send "status 1 on-battery on" || exit 1
    echo "Mains failure: the unit runs on battery for $secs s"
    sleep "$secs"
    send "status 1 on-battery off" || exit 1
    echo "Mains back: the unit runs on mains again"
    exit 0
    ;;
  send)
    shift
    [ $# -gt 0 ] || usage
    send "$@"
    exit
    ;;
  *) usage ;;
esac

cd "$root/exe" || { echo "no exe/ directory: build first" >&2; exit 1; }
[ -x ./vigentd ] && [ -x ./upssim ] || { echo "vigentd or upssim not built" >&2; exit 1; }
exe=$(realpath --relative-to="$OLDPWD" "$root/exe" 2>/dev/null || echo "$root/exe")
self=$(realpath --relative-to="$OLDPWD" "$root/tools/run-demo.sh" 2>/dev/null || echo "$root/tools/run-demo.sh")

./upssim --link "$link" --control "$control" --unit 1:dorix --log upssim.log >/dev/null &
sim=$!
trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null' EXIT
# Wait for the simulator's pseudo-terminal link and its control socket.
for _ in $(seq 50); do [ -e "$link" ] && [ -S "$control" ] && break; sleep 0.1; done

cat <<EOF

Vigent demo: the UPS simulator plays one DORIX unit on $link, and the
daemon polls it there as "Main UPS" (UPS_00 of $exe/vigent.ini).  The
daemon's debug trace follows; Ctrl-C stops the daemon and the simulator.

Watch the unit in the status console (in a second terminal):
    cd $exe && ./vigentpanel -v0
  -v0 selects local unit 0 (UPS_00) at start.  Arrow keys and Enter choose;
  item 2 shows the unit's pages (Enter repaints the page), item 3 the event
  log, item 0 goes back and leaves.

Put the unit on battery and back on mains after 30 s (in a third terminal):
    $self mains-failure
  Both show in $exe/event.log and on the console's event-log page.
  Other states: $self send status 1 overload on  (see tools/upssim/README.md)

EOF

./vigentd -debug
