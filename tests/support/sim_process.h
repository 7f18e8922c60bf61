// Test support: one simulator (tools/upssim, tools/gsmsim, tools/modemsim)
// as a child process of a test — its working directory, the start that
// waits for its "PTY /dev/pts/N" line, the one-line exchange over its
// control socket, its stop with the exit status.  The three simulator
// clients build on it.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace vt {

class SimProcess {
 public:
  // `name` ("upssim", ...) names the temporary directory "/tmp/<name>-XXXXXX"
  // and the standard-error file "<name>.err" in the directory.
  explicit SimProcess(std::string name) : name_(std::move(name)) {}
  // Stops the child when still running; the directory stays (see remove_dir).
  ~SimProcess();
  SimProcess(const SimProcess &) = delete;
  SimProcess &operator=(const SimProcess &) = delete;

  // Takes `dir` as the working directory, or makes a new temporary one when
  // it is empty.  False when the temporary directory could not be made.
  bool use_dir(const std::string &dir);
  // Runs argv (argv[0] the program path) with standard output on a pipe and
  // standard error into err_path(), then waits up to 5 s for its first line
  // "PTY <path>".  False when the fork failed or that line did not come; the
  // child, once forked, is left for stop() even then.
  bool spawn(std::vector<std::string> argv);
  // Sends SIGTERM and waits; exit status, 128 + signal, or -1 when it had to
  // be killed (or was not running).
  int stop(double seconds);
  // Stops the child when still running, then, when the directory is our own
  // temporary one, removes `files` (paths), err_path() and the directory.
  void remove_dir(const std::vector<std::string> &files);

  // Sends one line to the UNIX stream socket at `socket_path`; the reply
  // line without its '\n', or "" when there was no answer within 5 s.
  static std::string command(const std::string &socket_path, const std::string &line);
  // The whole lines of a trace file the child is writing: a line the child
  // has not finished yet is left for the next read.
  static std::string read_trace(const std::string &path);

  const std::string &dir() const { return dir_; }  // ends with '/'
  const std::string &pty() const { return pty_; }  // slave path ("/dev/pts/N")
  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }
  std::string err_path() const { return dir_ + name_ + ".err"; }

 private:
  std::string name_;
  std::string dir_;
  bool own_dir_ = false;
  std::string pty_;
  pid_t pid_ = -1;
};

}  // namespace vt
