// The system-call stepper of the end-to-end tests (see syscall_stepper.h).
#include "support/syscall_stepper.h"

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace vt {

namespace {

bool changes_directory(unsigned long long nr) {
  switch (nr) {
#ifdef SYS_rename
    case SYS_rename:
#endif
#ifdef SYS_link
    case SYS_link:
#endif
#ifdef SYS_unlink
    case SYS_unlink:
#endif
#ifdef SYS_renameat2
    case SYS_renameat2:
#endif
#ifdef SYS_renameat
    case SYS_renameat:
#endif
    case SYS_linkat:
    case SYS_unlinkat:
      return true;
    default:
      return false;
  }
}

const int SYSCALL_STOP = SIGTRAP | 0x80;  // with PTRACE_O_TRACESYSGOOD

}  // namespace

SyscallStepper::~SyscallStepper() { detach(); }

bool SyscallStepper::attach() {
  if (ptrace(PTRACE_SEIZE, pid_, nullptr, reinterpret_cast<void *>(PTRACE_O_TRACESYSGOOD)) != 0) {
    error_ = std::string("ptrace(PTRACE_SEIZE): ") + strerror(errno);
    return false;
  }
  attached_ = true;
  // Into a stop first, so that every later call is seen as a syscall stop.
  if (ptrace(PTRACE_INTERRUPT, pid_, nullptr, nullptr) != 0) {
    error_ = std::string("ptrace(PTRACE_INTERRUPT): ") + strerror(errno);
    return false;
  }
  int st = 0;
  if (next_stop(&st, 10) != 1) {
    error_ = "the child did not stop";
    return false;
  }
  held_ = true;
  return true;
}

int SyscallStepper::next_stop(int *st, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                    std::chrono::duration<double>(seconds));
  for (int tries = 0;; tries++) {
    // Look without reaping: an end is left to the test's own wait.
    siginfo_t si;
    memset(&si, 0, sizeof si);
    if (waitid(P_PID, static_cast<id_t>(pid_), &si, WEXITED | WSTOPPED | WNOHANG | WNOWAIT | __WALL) != 0) return -1;
    if (si.si_pid == pid_) {
      if (si.si_code == CLD_EXITED || si.si_code == CLD_KILLED || si.si_code == CLD_DUMPED) {
        ended_ = true;
        held_ = false;
        return 0;
      }
      if (waitpid(pid_, st, __WALL) != pid_) return -1;
      return 1;
    }
    if (std::chrono::steady_clock::now() >= end) return -1;
    // The child is at work: yield a few times, then wait a millisecond.
    if (tries < 50)
      sched_yield();
    else
      poll(nullptr, 0, 1);
  }
}

bool SyscallStepper::run_to(int n, double seconds) {
  if (!attached_ || ended_) return false;
  int deliver = 0;
  for (;;) {
    if (held_) {
      if (ptrace(PTRACE_SYSCALL, pid_, nullptr, reinterpret_cast<void *>(static_cast<long>(deliver))) != 0) return false;
      held_ = false;
      deliver = 0;
    }
    int st = 0;
    int r = next_stop(&st, seconds);
    if (r != 1) return false;
    held_ = true;
    if (!WIFSTOPPED(st)) continue;
    int sig = WSTOPSIG(st);
    if (sig == SYSCALL_STOP) {
      struct __ptrace_syscall_info info;
      memset(&info, 0, sizeof info);
      if (ptrace(PTRACE_GET_SYSCALL_INFO, pid_, reinterpret_cast<void *>(sizeof info), &info) <= 0) return false;
      if (info.op == PTRACE_SYSCALL_INFO_ENTRY && changes_directory(info.entry.nr) && ++seen_ == n) return true;
      continue;
    }
    // A group stop (from the interrupt or a stop signal) passes nothing on;
    // a signal on its way to the child is handed over.
    if (st >> 16 == PTRACE_EVENT_STOP) continue;
    deliver = sig;
  }
}

void SyscallStepper::detach() {
  if (attached_ && !ended_) {
    // Detaching needs a stop: a running child is brought into one first.
    int st = 0;
    long pass = 0;
    if (!held_ && ptrace(PTRACE_INTERRUPT, pid_, nullptr, nullptr) == 0 && next_stop(&st, 10) == 1) {
      held_ = true;
      // A signal on its way to the child goes with the detach.
      if (WIFSTOPPED(st) && WSTOPSIG(st) != SYSCALL_STOP && st >> 16 != PTRACE_EVENT_STOP) pass = WSTOPSIG(st);
    }
    if (held_) ptrace(PTRACE_DETACH, pid_, nullptr, reinterpret_cast<void *>(pass));
  }
  attached_ = false;
  held_ = false;
}

}  // namespace vt
