// The group-event profile file: a group's used events saved as a plain
// sequence of 450-byte records (the GroupEventRecord image with its numbers
// little-endian) and loaded into another group's event table.  Main thread
// of the configuration console (group editor); writes only the file and the
// event table it is given.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/byteorder.h"
#include "common/logs.h"
#include "confconsole/writers.h"

namespace {

enum : u16 {
  MAX_EVENT_TYPE = 24,    // types above it are never offered
  TYPE_OVERLOAD = 23,     // types 23 and 24 take a redundancy allowance 0..8 as count
  COUNT_AT_LEAST = 100,   // 100 + N: at least N members
  COUNT_ALL_BUT_ONE = 254,
  COUNT_ALL = 255,
  MAX_MEMBERS_COUNTED = MAX_GROUP_MEMBERS,
};
// Far beyond the 64 records a profile holds: a file this large is no profile.
enum : long { MAX_PROFILE_BYTES = 1L << 20 };

static_assert(sizeof(GroupEventRecord) == PROFILE_RECORD_SIZE, "a profile record is one group event");

bool count_valid(u16 type, u16 count) {
  if (type >= TYPE_OVERLOAD) return count <= MAX_MEMBERS_COUNTED;
  return count <= MAX_MEMBERS_COUNTED || (count >= COUNT_AT_LEAST && count <= COUNT_AT_LEAST + MAX_MEMBERS_COUNTED) ||
         count == COUNT_ALL_BUT_ONE || count == COUNT_ALL;
}

// A text goes into a group file: it needs its NUL, and neither a '"' (the
// reader would end the value there) nor a control character (it would split
// or end the line).
bool text_valid(const char *text, size_t width) {
  for (size_t i = 0; i < width; i++) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\0') return true;
    if (c == '"' || c < 0x20 || c == 0x7F) return false;
  }
  return false;
}

// Reads the whole file into data; 0 or the system error number.
int read_all(const char *path, std::vector<u8> *data) {
  FdCloser fd(open(path, O_RDONLY));
  if (fd.fd < 0) return errno;
  struct stat st;
  if (fstat(fd.fd, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  if (st.st_size > MAX_PROFILE_BYTES) return EFBIG;
  u8 buf[PROFILE_RECORD_SIZE * 8];
  for (;;) {
    ssize_t n = read(fd.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    data->insert(data->end(), buf, buf + n);
    if (data->size() > static_cast<size_t>(MAX_PROFILE_BYTES)) return EFBIG;
  }
}

}  // namespace

void swap_event_data_swap(GroupEventRecord *event, bool swap) {
  if (!swap || event == nullptr) return;
  // The numbers of a group event are the non-text keys of its key table.
  int count = 0;
  const KeyDesc *keys = key_table(INI_KIND_GROUP, KG_GROUP_EVENT, &count);
  u8 *base = reinterpret_cast<u8 *>(event);
  for (int i = 0; i < count; i++) {
    if (keys[i].encoding == KEY_TEXT || keys[i].width != 2) continue;
    u8 *f = base + keys[i].offset;
    u8 t = f[0];
    f[0] = f[1];
    f[1] = t;
  }
}

void swap_event_data(GroupEventRecord *event) { swap_event_data_swap(event, test_big_endian() != 0); }

bool profile_record_valid(const GroupEventRecord &e) {
  for (int i = 0; i < 6; i++) {
    u16 type = e.Type[i];
    if (type > MAX_EVENT_TYPE) return false;
    if (type != 0 && !count_valid(type, e.Priority[i])) return false;
  }
  return text_valid(e.Job.File, sizeof e.Job.File) && text_valid(e.Job.Message, sizeof e.Job.Message);
}

int profile_from_bytes(const u8 *data, size_t size, GroupEventRecord *events, bool swap) {
  if (events == nullptr || (size > 0 && data == nullptr)) return EINVAL;
  if (size % PROFILE_RECORD_SIZE != 0) {
    printfc("\nRecord not readed - maybe end of file ! ");
    return EINVAL;
  }
  size_t records = size / PROFILE_RECORD_SIZE;
  if (records > static_cast<size_t>(MAX_GROUP_EVENTS)) {
    printfc("\nRecords is more that MAX_GROUP_EVENTS! ");
    records = MAX_GROUP_EVENTS;
  }
  std::vector<GroupEventRecord> table(MAX_GROUP_EVENTS);
  memset(table.data(), 0, sizeof(GroupEventRecord) * table.size());
  for (size_t i = 0; i < records; i++) {
    memcpy(&table[i], data + i * PROFILE_RECORD_SIZE, PROFILE_RECORD_SIZE);
    swap_event_data_swap(&table[i], swap);
    if (!profile_record_valid(table[i])) return EINVAL;
  }
  memcpy(events, table.data(), sizeof(GroupEventRecord) * MAX_GROUP_EVENTS);
  return 0;
}

std::string profile_to_bytes(const GroupEventRecord *events, bool swap) {
  std::string out;
  if (events == nullptr) return out;
  for (int i = 0; i < MAX_GROUP_EVENTS; i++) {
    if (events[i].Type[0] == 0) continue;
    GroupEventRecord copy = events[i];
    swap_event_data_swap(&copy, swap);
    out.append(reinterpret_cast<const char *>(&copy), PROFILE_RECORD_SIZE);
  }
  return out;
}

int SaveGroupProfile(const char *path, const GroupEventRecord *events) {
  if (path == nullptr || events == nullptr) return EINVAL;
  std::string bytes = profile_to_bytes(events, test_big_endian() != 0);
  FdCloser fd(open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666));
  if (fd.fd < 0) {
    printfc("\nCannot open file! ");
    return errno;
  }
  int err = write_whole(fd.fd, bytes.data(), bytes.size());
  if (err != 0) printfc("\nRecord not writed - maybe disk full ! ");
  int closed = fd.close_now();
  return err != 0 ? err : closed;
}

int LoadGroupProfile(const char *path, GroupEventRecord *events) {
  if (path == nullptr || events == nullptr) return EINVAL;
  std::vector<u8> data;
  int err = read_all(path, &data);
  if (err != 0) {
    printfc("\nCannot open file! ");
    return err;
  }
  return profile_from_bytes(data.data(), data.size(), events, test_big_endian() != 0);
}
