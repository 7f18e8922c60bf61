// Test support: a temporary program directory with a copy of a built
// program, its INI files, a private UDP port (which is also the key of the
// shared-memory segment), and the running program with its captured output.
// Written from the documented file and segment formats only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/store_offsets.h"

namespace vt {

std::string read_file(const std::string &path);
bool write_file(const std::string &path, const std::string &text);
bool file_exists(const std::string &path);

// Polls pred every 20 ms until it holds or `seconds` have passed.
bool wait_until(const std::function<bool()> &pred, double seconds);

// Read-only view of a System V segment, read at the documented offsets.
class ShmView {
 public:
  explicit ShmView(int key) : key_(key) {}
  ~ShmView();
  bool attach();              // false when no segment has this key
  bool exists() const;        // a segment with this key exists
  size_t size() const;        // size of the segment, 0 when none
  uint8_t u8(size_t off) const;
  uint16_t u16(size_t off) const;  // host byte order
  uint32_t u32(size_t off) const;
  std::string str(size_t off, size_t width) const;
  unsigned char *raw() const { return base_; }
  void detach();

 private:
  int key_;
  unsigned char *base_ = nullptr;
};

// Removes the segment with this key, if any.
void remove_segment(int key);

class ProgramDir {
 public:
  ProgramDir();
  ~ProgramDir();
  ProgramDir(const ProgramDir &) = delete;
  ProgramDir &operator=(const ProgramDir &) = delete;

  const std::string &dir() const { return dir_; }  // ends with '/'
  int port() const { return port_; }
  // Eight consecutive UDP ports (the first is returned), free now and kept
  // from the other tests' ports and from the range of port-0 sockets for as
  // long as this directory lives; 0 when none could be had.
  int reserve_ports();
  std::string path(const std::string &name) const { return dir_ + name; }

  void write(const std::string &name, const std::string &text) const;
  std::string read(const std::string &name) const { return read_file(path(name)); }

  // vigent.ini with the test's own port, foreground mode and the event log
  // on, followed by `extra` (later lines win over the defaults).
  void write_ini(const std::string &extra = "") const;
  // Copies the sample language file into the directory.
  void copy_language() const;
  // Copies a built program into the directory; returns its path there.
  std::string install(const std::string &program_path) const;

  // Starts a program of this directory with arguments; standard output and
  // standard error go to "out.txt" in the directory, standard output to
  // out_fd instead when it is given (the caller's other descriptors are
  // closed in the program only when they are close-on-exec).  A relative
  // program path is taken from the directory, the program's working
  // directory.  Returns the pid.
  pid_t start(const std::string &program, const std::vector<std::string> &args = {}, int out_fd = -1);
  // The programs started from now on see this directory's file "hosts" as
  // /etc/hosts (bound over it in a mount namespace of their own; the
  // machine's file is never touched), so a test decides what the host names
  // it writes there resolve to, and can change that while they run.  The
  // file starts as a copy of the machine's /etc/hosts; host_lines() replaces
  // the test's part after it in place.  False when this system allows no
  // private mount namespace (the test then has to be skipped).
  bool use_private_hosts();
  void host_lines(const std::string &lines) const;
  pid_t pid() const { return pid_; }
  std::string output() const { return read("out.txt"); }
  std::string event_log() const { return read("event.log"); }
  bool send_signal(int sig) const;
  // Waits for the started program to end; its exit status, 128 + signal when
  // killed by one, -1 when it did not end in time.
  int wait_exit(double seconds);

 private:
  std::string dir_;
  int port_ = 0;
  std::string port_lock_;
  std::vector<std::string> extra_locks_;  // lock files of reserve_ports()
  pid_t pid_ = -1;
  bool private_hosts_ = false;
  std::string base_hosts_;  // the machine's /etc/hosts when the file was made
};

}  // namespace vt

namespace vt {

// Text number n of a section ("[Vigentd]") of the sample language file, read
// by the documented line syntax: String%03d="text".
std::string lang_text(int n, const std::string &section = "[Vigentd]");

// The texts of the event-log lines (column 40 on) of a log's contents.
std::vector<std::string> event_texts(const std::string &log);
// Number of event-log lines whose text is exactly `text`.
int count_event(const std::string &log, const std::string &text);

}  // namespace vt
