// The console password that guards the UPS switch-off and commands: kept in
// config.bin of the console's own program directory as one 32-byte record,
//   byte 0      format (1: this encoding; a record of 32 NULs: no password)
//   bytes 1-15  random salt
//   bytes 16-31 the first 16 bytes of PBKDF2-HMAC-SHA256(password, salt,
//               100000 iterations)
// A file that exists but cannot be read whole, is not a regular file (a
// link, a FIFO, a directory), or holds a record of another format, refuses
// every entry.  Single-threaded.  Writes skonfig, need_password and
// config.bin (temporary file and rename, mode 0600).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "confconsole/console/console.h"
#include "statusconsole/digest.h"
#include "statusconsole/panel.h"

u8 skonfig[CONFIG_RECORD_SIZE];
u8 need_password = 1;

namespace {

enum : int {
  ENTRY_FIELD = 32,          // get_str field: 30 characters
  MESSAGE_MS = 2000,
  CONFIRM_WAIT_MS = 60000,   // the removal question waits this long for y or n
};

enum : int {
  LANG_ENTER_PASSWORD = 67,
  LANG_CHANGE_TITLE = 382,
  LANG_NEW_FIRST = 400,
  LANG_NEW_SECOND = 401,
  LANG_DIFFERENT = 402,
};

const char CONFIG_NAME[] = "config.bin";

std::string config_path() { return std::string(panel_own_dir) + CONFIG_NAME; }

bool all_zero(const u8 *record) {
  u8 any = 0;
  for (int i = 0; i < CONFIG_RECORD_SIZE; i++) any |= record[i];
  return any == 0;
}

// Forgets a typed password.
void wipe(char *text, size_t size) {
  volatile char *p = text;
  for (size_t i = 0; i < size; i++) p[i] = 0;
}

// The password screen of a check and of a change: title, then line mode
// without echo.
void password_screen(int title) {
  framed_screen(9, LangText[title]);
  printf("\n\r");
  panel_password_mode();
}

void refused(int text) {
  printf("\a\n\r%s\a\n\r", LangText[text]);
  panel_pause(MESSAGE_MS);
}

// Asks before the password is removed: 1 when the operator presses y.
int confirm_removal() {
  printf("\n\rRemove the console password? [y/n] ");
  fflush(stdout);
  for (int waited = 0; waited < CONFIRM_WAIT_MS; waited += PANEL_KEY_STEP_MS) {
    int key = panel_key();
    if (key == 'y' || key == 'Y') return 1;
    if (key == KEY_NONE) continue;
    if (key == 'n' || key == 'N' || key == KEY_ENTER || key == KEY_EOF || key == KEY_IGNORED) return 0;
  }
  return 0;
}

bool write_all(int fd, const u8 *data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Fills out with size random bytes; false when the system gives none.
bool random_bytes(u8 *out, size_t size) {
  while (size > 0) {
    ssize_t n = getrandom(out, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void derive(const char *text, const u8 *salt, u8 *record) {
  record[0] = CONFIG_FORMAT_PBKDF2;
  memcpy(record + 1, salt, CONFIG_SALT_SIZE);
  pbkdf2_hmac_sha256(reinterpret_cast<const u8 *>(text), strlen(text), salt, CONFIG_SALT_SIZE, CONFIG_ITERATIONS,
                     record + 1 + CONFIG_SALT_SIZE, CONFIG_HASH_SIZE);
}

}  // namespace

int LoadConfig() {
  std::string path = config_path();
  // Without blocking (a FIFO would hold the console in open()) and without
  // following a link; anything but a regular file is refused like a file
  // that cannot be read.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) return -2;
    memset(skonfig, 0, sizeof skonfig);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -2;
  }
  u8 record[CONFIG_RECORD_SIZE + 1];
  size_t have = 0;
  while (have < sizeof record) {
    ssize_t n = read(fd, record + have, sizeof record - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  close(fd);
  // Exactly one record: a shorter or longer file is not ours.
  if (have != CONFIG_RECORD_SIZE) return -2;
  memcpy(skonfig, record, sizeof skonfig);
  return 1;
}

int SaveConfig() {
  std::string path = config_path();
  std::string temp = path + ".XXXXXX";
  int fd = mkstemp(&temp[0]);
  if (fd < 0) return -1;
  fchmod(fd, 0600);
  bool whole = write_all(fd, skonfig, sizeof skonfig) && fsync(fd) == 0;
  if (close(fd) != 0) whole = false;
  if (!whole) {
    unlink(temp.c_str());
    return -2;
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return -1;
  }
  return 1;
}

int EncodePassword(const char *text, u8 *record, const u8 *salt) {
  memset(record, 0, CONFIG_RECORD_SIZE);
  if (text == nullptr || text[0] == '\0') return 0;
  u8 fresh[CONFIG_SALT_SIZE];
  if (salt == nullptr) {
    if (!random_bytes(fresh, sizeof fresh)) return -1;
    salt = fresh;
  }
  derive(text, salt, record);
  return 0;
}

int password_matches(const char *text, const u8 *record) {
  if (record[0] != CONFIG_FORMAT_PBKDF2 || text == nullptr || text[0] == '\0') return 0;
  u8 candidate[CONFIG_RECORD_SIZE];
  derive(text, record + 1, candidate);
  // Every byte is compared, whatever the first difference.
  u8 diff = 0;
  for (int i = 0; i < CONFIG_RECORD_SIZE; i++) diff |= static_cast<u8>(candidate[i] ^ record[i]);
  return diff == 0;
}

int check_password() {
  int loaded = LoadConfig();
  // A file that is there but cannot be read whole may hold a password:
  // nothing passes then.
  if (loaded == -2) {
    refused(LANG_BAD_PASSWORD);
    need_password = 1;
    return 0;
  }
  if (all_zero(skonfig)) {
    need_password = 0;
    return 1;
  }
  password_screen(LANG_ENTER_PASSWORD);
  char entry[ENTRY_FIELD];
  memset(entry, 0, sizeof entry);
  get_str(entry, sizeof entry, LangText[LANG_ENTER_PASSWORD]);
  panel_raw_mode();
  bool right = !panel_stop && password_matches(entry, skonfig);
  wipe(entry, sizeof entry);
  if (right) {
    need_password = 0;
    return 1;
  }
  refused(LANG_BAD_PASSWORD);
  need_password = 1;
  return 0;
}

void change_password() {
  if (need_password && !check_password()) return;
  password_screen(LANG_CHANGE_TITLE);
  char first[ENTRY_FIELD];
  char second[ENTRY_FIELD];
  memset(first, 0, sizeof first);
  memset(second, 0, sizeof second);
  get_str(first, sizeof first, LangText[LANG_NEW_FIRST]);
  print_escapeseq(4);
  get_str(second, sizeof second, LangText[LANG_NEW_SECOND]);
  panel_raw_mode();
  need_password = 1;
  if (panel_stop) {
    wipe(first, sizeof first);
    wipe(second, sizeof second);
    return;
  }
  bool same = strcmp(first, second) == 0;
  wipe(second, sizeof second);
  if (!same) {
    wipe(first, sizeof first);
    refused(LANG_DIFFERENT);
    return;
  }
  if (first[0] == ' ') wipe(first, sizeof first);
  if (first[0] == '\0' && !confirm_removal()) return;
  u8 record[CONFIG_RECORD_SIZE];
  int encoded = EncodePassword(first, record);
  wipe(first, sizeof first);
  if (encoded != 0) {
    printf("\a\n\rNo random salt: the password is not changed! \a\n\r");
    panel_pause(MESSAGE_MS);
    return;
  }
  memcpy(skonfig, record, sizeof skonfig);
  if (SaveConfig() != 1) {
    printf("\a\n\rCannot write %s! \a\n\r", CONFIG_NAME);
    panel_pause(MESSAGE_MS);
  }
}
