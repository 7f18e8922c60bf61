// Test support: temporary directories, text search and free UDP ports, the
// small helpers that unit and end-to-end tests alike need.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace vt {

// True when `needle` occurs in `hay`.
inline bool contains(const std::string &hay, const std::string &needle) {
  return hay.find(needle) != std::string::npos;
}

// Makes a fresh directory "/tmp/<prefix>-XXXXXX"; its path with a final
// '/', or "" when it cannot be made.
std::string make_temp_dir(const std::string &prefix);
// Removes a directory and everything below it.
void remove_tree(const std::string &dir);

// A temporary directory that lives as long as the holder; removed with its
// contents at the end unless VIGENT_KEEP_TMP is set (then its path is
// printed).
class TempDir {
 public:
  explicit TempDir(const std::string &prefix = "vigent-unit");
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  bool ok() const { return !dir_.empty(); }
  const std::string &dir() const { return dir_; }  // ends with '/'
  std::string path(const std::string &name) const { return dir_ + name; }

 private:
  std::string dir_;
};

// True when a UDP socket can bind this port on every address now.
bool udp_port_free(int port);
// A UDP port that is free now: the system's choice, released again.
uint16_t free_udp_port();
// The IPv4 socket address of a dotted address and a port.
sockaddr_in ipv4_address(const char *ip, uint16_t port);
// The first base from `from` on, in steps of `step`, below `below`, with
// `count` free UDP ports from it; 0 when there is none.
int free_udp_range(int from, int count, int step, int below = 65000);

}  // namespace vt
