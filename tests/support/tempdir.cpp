// Test support: temporary directories and free UDP ports (tempdir.h).
#include "support/tempdir.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace vt {

// Creates and deletes scratch directories under /tmp and probes UDP ports by binding short-lived
// sockets. TempDir ties the directory functions to an object's lifetime: its constructor stores
// the new path and its destructor deletes that tree. The port functions close their sockets before
// returning, so an answer describes that moment and reserves nothing.
std::string make_temp_dir(const std::string &prefix) {
  std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
  if (mkdtemp(&tmpl[0]) == nullptr) return "";
  return tmpl + "/";
}

void remove_tree(const std::string &dir) {
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  // Checked after the trailing slashes are gone, so "//" has become "/" by now and is refused as
  // well.
  if (d.empty() || d == "/") return;
  DIR *h = opendir(d.c_str());
  if (h != nullptr) {
    while (struct dirent *e = readdir(h)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string path = d + "/" + name;
      struct stat st;
      // lstat does not follow links: a symbolic link to a directory is itself unlinked, and the
      // contents of its target stay.
      if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        remove_tree(path);
      } else {
        unlink(path.c_str());
      }
    }
    closedir(h);
  }
  rmdir(d.c_str());
}

TempDir::TempDir(const std::string &prefix) : dir_(make_temp_dir(prefix)) {}

TempDir::~TempDir() {
  if (dir_.empty()) return;
  if (getenv("VIGENT_KEEP_TMP") != nullptr) {
    fprintf(stderr, "temporary directory kept: %s\n", dir_.c_str());
    return;
  }
  remove_tree(dir_);
}

bool udp_port_free(int port) {
  if (port <= 0 || port > 65535) return false;
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  bool ok = bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

uint16_t free_udp_port() {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  uint16_t port = 0;
  socklen_t len = sizeof a;
  // The port is still 0 from a{}, which lets the system choose one; getsockname then reads the
  // choice back. If either call fails, 0 is returned.
  if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

int free_udp_range(int from, int count, int step, int below) {
  // With from 20000, count 3, step 10 and below 20013, base 20010 still fits (20010 + 3 = 20013),
  // while 20020 ends the search.
  for (int base = from; base + count <= below; base += step) {
    bool ok = true;
    for (int i = 0; ok && i < count; i++) ok = udp_port_free(base + i);
    if (ok) return base;
  }
  return 0;
}

sockaddr_in ipv4_address(const char *ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = inet_addr(ip);
  return a;
}

}  // namespace vt
