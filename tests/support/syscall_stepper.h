// Test support: stops a running child at an exact point of its work, so a
// test can cut it short there (kill -9) or send it a signal there.  The
// child is followed through ptrace: the stepper counts the child's entries
// into the system calls that change a directory (rename, link, unlink and
// their *at forms) and holds it at the entry of the n-th one, before the call
// runs.  Only the calling thread of the child is followed.  The child is
// never reaped here: its end is left to the test's own wait.
#pragma once

#include <sys/types.h>

#include <string>

namespace vt {

class SyscallStepper {
 public:
  explicit SyscallStepper(pid_t pid) : pid_(pid) {}
  ~SyscallStepper();  // detaches from a child that is still held
  SyscallStepper(const SyscallStepper &) = delete;
  SyscallStepper &operator=(const SyscallStepper &) = delete;

  // Starts following the child (it runs on at once).  False, with the
  // reason in error(), when the system refuses (no ptrace here).
  bool attach();
  // Lets the child run until it enters its n-th directory change counted
  // since attach(), and holds it there: true.  False when the child ended
  // first (ended() is then true) or `seconds` passed.  Signals that reach
  // the child meanwhile are passed on to it.
  bool run_to(int n, double seconds = 10);
  // Lets a held child run on untraced.
  void detach();

  int seen() const { return seen_; }  // directory changes entered so far
  bool ended() const { return ended_; }
  const std::string &error() const { return error_; }

 private:
  // Waits for the child's next stop: 1 stopped (status in *st), 0 ended,
  // -1 time-out or failure.
  int next_stop(int *st, double seconds);

  pid_t pid_;
  bool attached_ = false;
  bool held_ = false;  // in a stop, waiting for us
  bool ended_ = false;
  int seen_ = 0;
  std::string error_;
};

}  // namespace vt
