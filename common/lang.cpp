// Language texts: allocation, the loader of the program's section of
// lang_NN.ini, and the short status texts.  Runs once at start on the main
// thread, before any worker exists.  Writes LangText, sys_mess and
// LangFileVersion.
#include "common/lang.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "common/logs.h"
#include "common/util.h"

char *LangText[LANG_TEXTS];
char sys_mess[SYS_MESS_ROWS][SYS_MESS_WIDTH + 1];
char LangFileVersion[LANG_VERSION_WIDTH + 1];

namespace {

const size_t SECTION_LINE_MAX = 298;  // characters of a line read before the section

// Reads one line, its line end included, into line.  A NUL byte ends the
// line's text (the rest of that line is dropped).  false at end of file
// when nothing was read.
bool read_line(FILE *f, std::string &line) {
  line.clear();
  int c;
  bool any = false;
  bool nul = false;
  while ((c = getc(f)) != EOF) {
    any = true;
    if (c == '\0') nul = true;
    if (!nul) line.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return any;
}

// Removes a final LF or CR LF.
void strip_line_end(std::string &line) {
  if (!line.empty() && line.back() == '\n') {
    line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
  }
}

// Section name and file name pattern of a program; false for an unknown one.
bool program_section(int program, const char **section, const char **pattern) {
  *pattern = "%slang_%02d.ini";
  switch (program) {
    case LANG_DAEMON: *section = "[Vigentd]"; return true;
    case LANG_STATUS_CONSOLE: *section = "[VigentPanel]"; return true;
    case LANG_CONF_CONSOLE: *section = "[VigentConf]"; return true;
    case LANG_REMOTE_SERVICE: *section = "[Tolvergen]"; *pattern = "%slang1_%02d.ini"; return true;
    case LANG_INSTALLER: *section = "[Kestrune]"; return true;
    default: *section = ""; return false;
  }
}

// Stores a text into entry n, cut to its width.
void set_text(int n, const char *text, size_t len) {
  if (LangText[n] == nullptr) return;
  if (len > LANG_TEXT_WIDTH) len = LANG_TEXT_WIDTH;
  memcpy(LangText[n], text, len);
  LangText[n][len] = '\0';
}

// Reads the text lines after the section line, String000 first.  Stops at
// the first line that is not the next expected key.
void load_texts(FILE *f) {
  std::string line;
  for (int n = 0; n < LANG_TEXTS; n++) {
    if (!read_line(f, line)) return;
    char key[16];
    snprintf(key, sizeof key, "String%03d", n);
    size_t keylen = strlen(key);
    // The key, '=', the opening character and at most 100 characters of text.
    if (line.size() > keylen + 2 + LANG_TEXT_WIDTH) line.resize(keylen + 2 + LANG_TEXT_WIDTH);
    size_t eq = line.find('=');
    if (eq == std::string::npos || line.compare(0, eq, key) != 0) return;
    // The text starts two characters after '=' (past the opening quote); a
    // line that ends earlier gives an empty text.
    size_t start = eq + 2;
    if (start > line.size()) start = line.size();
    size_t end = line.size();
    size_t quote = line.rfind('"');
    if (quote != std::string::npos && quote >= start) end = quote;
    set_text(n, line.data() + start, end - start);
  }
}

}  // namespace

int AllocText() {
  for (int n = 0; n < LANG_TEXTS; n++) {
    if (LangText[n] == nullptr) LangText[n] = new (std::nothrow) char[LANG_TEXT_WIDTH + 1];
    if (LangText[n] == nullptr) {
      FreeText();
      return 1;
    }
    snprintf(LangText[n], LANG_TEXT_WIDTH + 1, "Text %03d", n);
  }
  return 0;
}

int LoadText(int program, int language) {
  const char *section;
  const char *pattern;
  bool known = program_section(program, &section, &pattern);

  char path[512];
  snprintf(path, sizeof path, pattern, ProgramDir, language);
  FILE *f = fopen(path, "r");
  if (f == nullptr) {
    printfc("\n\rCannot open file %s ", path);
    return 1;
  }
  LangFileVersion[0] = '\0';

  std::string line;
  bool found = false;
  while (known && read_line(f, line)) {
    strip_line_end(line);
    if (line.size() > SECTION_LINE_MAX) line.resize(SECTION_LINE_MAX);
    if (line == section) {
      found = true;
      break;
    }
    if (line.size() >= 10 && line.compare(0, 8, "Version:") == 0) {
      size_t from = line[8] == ' ' ? 9 : 8;
      std::string v = line.substr(from, LANG_VERSION_WIDTH);
      memcpy(LangFileVersion, v.data(), v.size());
      LangFileVersion[v.size()] = '\0';
    }
  }
  if (!found) {
    printfc("\n\rCannot found section %s ", section);
    fclose(f);
    return 2;
  }

  load_texts(f);
  fclose(f);

  int first = -1;
  if (program == LANG_DAEMON || program == LANG_REMOTE_SERVICE) first = 80;
  if (program == LANG_STATUS_CONSOLE) first = 528;
  if (first >= 0) {
    for (int r = 0; r < SYS_MESS_ROWS; r++) {
      const char *t = LangText[first + r] != nullptr ? LangText[first + r] : "";
      size_t len = strnlen(t, SYS_MESS_WIDTH);
      memcpy(sys_mess[r], t, len);
      sys_mess[r][len] = '\0';
    }
  }
  return 0;
}

void FreeText() {
  for (int n = 0; n < LANG_TEXTS; n++) {
    delete[] LangText[n];
    LangText[n] = nullptr;
  }
}
