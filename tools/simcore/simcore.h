// simcore: the plumbing the simulators share (upssim, gsmsim, modemsim).
// Each simulator keeps only its protocol; this holds the pseudo-terminal
// (and its --link symlink), the stop signals, the trace of what happened and
// the writer that waits out a full line.  One thread per simulator.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace simcore {

// A pseudo-terminal with the given line settings: the master is
// non-blocking, both ends are close-on-exec, and the simulator keeps the
// slave open too, so that the master never sees a hang-up while the program
// under test has the port closed.
struct Pty {
  int master = -1;
  int slave = -1;
  std::string name;  // the slave's path
};
// False, with the reason in `err`, when no pseudo-terminal can be had.
bool open_pty(Pty &pty, const struct termios &settings, std::string &err);
void close_pty(Pty &pty);
// A pseudo-terminal in raw mode (cfmakeraw), and the symbolic link `link` to
// it unless `link` is empty.
bool open_raw_pty(Pty &pty, const std::string &link, std::string &err);

// Replaces a symbolic link (never another kind of file) at `path` by one
// to `target`; false, with the reason in `err`, when that cannot be done.
bool make_link(const std::string &path, const std::string &target, std::string &err);
// Removes the link at `path` if it still points at `target`.
void remove_link(const std::string &path, const std::string &target);

// SIGTERM and SIGINT set the stop flag and wake the event loop through the
// signal descriptor; SIGPIPE is ignored.  False when the pipe cannot be made.
bool catch_stop_signals();
bool stop_signalled();
int signal_fd();         // readable after a stop signal; poll it with the line
void drain_signal_fd();  // reads what the handler wrote

// The trace: one line per event, "<milliseconds since trace_start> <text>".
void trace_start();                // the clock's zero
int64_t ms_since_start();          // monotonic milliseconds since trace_start
// Opens the trace file with fopen's mode ("a" appends, "w" starts afresh);
// no path, no trace.  False when the file cannot be opened.
bool trace_open(const std::string &path, const char *mode);
void trace_line(const std::string &text);
// A text as the trace shows it: each byte below first_plain or above 0x7E
// as <XX> (two hexadecimal digits), every other byte as it is.
std::string shown(const std::string &text, unsigned char first_plain);
void trace_close();

// Writes all of `len` bytes to a non-blocking descriptor, waiting up to
// `wait_ms` for room at most `tries` times; gives the bytes written.
size_t write_all(int fd, const void *data, size_t len, int tries, int wait_ms);

}  // namespace simcore
