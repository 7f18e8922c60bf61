// Small helpers every program shares: the program directory, the script
// runner and file-length test, the password digest and the line-mode console
// input of the two console programs.  The input helpers run on the consoles'
// one thread.  Writes ProgramDir (through getprgdir) and yes_no_str.
#include "common/util.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/logs.h"

char ProgramDir[256];
std::atomic<u32> real_time{0};
char yes_no_str[50];

namespace {

// Reads one whitespace-delimited word of at most max characters from
// standard input into buf (max + 1 bytes); the rest of a longer word stays in
// the input.  false at the end of the input before any character.
bool read_word(char *buf, size_t max) {
  int c;
  do {
    c = getchar();
  } while (c != EOF && isspace(c));
  if (c == EOF) {
    buf[0] = '\0';
    return false;
  }
  size_t n = 0;
  while (c != EOF && !isspace(c)) {
    buf[n++] = static_cast<char>(c);
    if (n == max) break;
    c = getchar();
  }
  if (c != EOF && isspace(c)) ungetc(c, stdin);
  buf[n] = '\0';
  return true;
}

// The decimal reading of INI values: optional leading blanks, an optional
// sign, the digits up to the first other character (none gives 0), taken
// modulo 65536.
u16 number_u16(const char *text) {
  while (*text == ' ' || *text == '\t') text++;
  bool negative = false;
  if (*text == '-' || *text == '+') negative = *text++ == '-';
  u32 v = 0;
  while (*text >= '0' && *text <= '9') v = v * 10 + static_cast<u32>(*text++ - '0');
  if (negative) v = 0u - v;
  return static_cast<u16>(v);
}

}  // namespace

char *getprgdir(const char *path, char *dir, size_t size) {
  if (size == 0) return dir;
  const char *slash = path != nullptr ? strrchr(path, '/') : nullptr;
  if (slash == nullptr) {
    snprintf(dir, size, "%s", "./");
    return dir;
  }
  size_t len = static_cast<size_t>(slash - path) + 1;
  if (len > size - 1) len = size - 1;
  memcpy(dir, path, len);
  dir[len] = '\0';
  return dir;
}

char *absolute_dir(char *dir, size_t size) {
  if (size == 0 || dir[0] == '/' || dir[0] == '\0') return dir;
  char *resolved = realpath(dir, nullptr);
  if (resolved == nullptr) return dir;
  std::string path = resolved;
  free(resolved);
  if (path.empty() || path.back() != '/') path += '/';
  if (path.size() < size) memcpy(dir, path.c_str(), path.size() + 1);
  return dir;
}

int run_command(const char *command) {
  if (command == nullptr) return -1;
  int st = system(command);
  if (st == -1 || !WIFEXITED(st)) return -1;
  return WEXITSTATUS(st);
}

void beep() {
  fputs("\a", stdout);
  fflush(stdout);
}

unsigned long file_exist(const char *path) {
  if (k_monitor > 4) printfc("\n\rFile %s exist: ", path != nullptr ? path : "");
  unsigned long length = 0;
  bool opened = false;
  FILE *f = path != nullptr ? fopen(path, "r") : nullptr;
  if (f != nullptr) {
    opened = true;
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode)) length = static_cast<unsigned long>(st.st_size);
    fclose(f);
  }
  if (k_monitor > 4) {
    if (opened)
      printfc("Yes - Length: %lu By", length);
    else
      printfc("NO !!! ");
  }
  return length;
}

u16 CalculatePassword(const char *text) {
  u16 sum = 0;
  if (text == nullptr) return 0;
  for (const char *p = text; *p != '\0'; p++) sum = static_cast<u16>(sum + static_cast<signed char>(*p));
  return sum;
}

int getnum(const char *text, u16 *value) {
  u16 v = 0;
  int n = 0;
  if (text != nullptr) {
    while (text[n] >= '0' && text[n] <= '9') {
      v = static_cast<u16>(v * 10 + (text[n] - '0'));
      n++;
    }
  }
  if (value != nullptr) *value = v;
  return n;
}

char *dopln(char *text, size_t width, const char *fill, size_t size) {
  if (text == nullptr || fill == nullptr || size == 0) return text;
  size_t len = strnlen(text, size - 1);
  size_t times = len < width ? width - len : 0;
  for (size_t i = 0; i < times; i++)
    for (const char *p = fill; *p != '\0' && len < size - 1; p++) text[len++] = *p;
  text[len] = '\0';
  return text;
}

char *yesnostr(const char *yes, const char *no) {
  if (yes == nullptr || no == nullptr) return yes_no_str;
  snprintf(yes_no_str, sizeof yes_no_str, "[%c=%s,%c=%s]", tolower(static_cast<unsigned char>(yes[0])), yes,
           tolower(static_cast<unsigned char>(no[0])), no);
  return yes_no_str;
}

int test_key() {
  char word[11];
  if (!read_word(word, 10)) return 0;
  return toupper(static_cast<unsigned char>(word[0]));
}

int get_yesno(const char *yes, const char *no, const char *prompt) {
  printf("\n%s %s : ", prompt != nullptr ? prompt : "", yesnostr(yes, no));
  fflush(stdout);
  char word[201];
  if (!read_word(word, 200) || yes == nullptr) return 0;
  return tolower(static_cast<unsigned char>(word[0])) == tolower(static_cast<unsigned char>(yes[0])) ? 1 : 0;
}

u16 get_int(u16 min, u16 max, const char *prompt, const char *error) {
  u16 value = 0;
  bool have_value = false;
  for (;;) {
    if (prompt != nullptr) printf("%s", prompt);
    fflush(stdout);
    char word[201];
    if (!read_word(word, 200)) return min;
    if (word[0] != 27) {
      value = number_u16(word);
      have_value = true;
    }
    if (have_value && value >= min && value <= max) return value;
    printf("\a\n%s\n", error != nullptr ? error : "");
  }
}
