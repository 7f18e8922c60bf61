// The INI reader: LoadINI and the per-file loaders, the line parser of
// EncodeINIFile and the record filler FillVar, driven by the tables of
// ini_tables.cpp.  Runs on the main thread at program start, before any other
// thread exists.  Writes INI, and INI1 when ini_copy_to_working is set.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/util.h"

ConfigRecord INI;
ConfigRecord INI1;
bool ini_copy_to_working = false;

namespace {

enum : int {
  LINE_BUFFER = 300,  // bytes of the line buffer
  LINE_READ = 298,    // characters one read takes at most; the rest of a longer line is the next line
};

// Reader state while a file is read.
int actual_section = INI_NO_SECTION;  // section index of the current kind, or INI_NO_SECTION
int g_index = 0;                      // group slot of the group file being read (0..9)
std::vector<const void *> cut_fields; // text fields of INI whose last value was cut

// The number of a value text: optional blanks, an optional sign, then the
// decimal digits up to the first other character; 0 without digits.  The sum
// wraps modulo 2^32, which keeps the low bits that the fields take exact
// however long the digit string is.
u32 ini_number(const char *text) {
  while (*text == ' ' || *text == '\t') text++;
  bool negative = false;
  if (*text == '-' || *text == '+') negative = *text++ == '-';
  u32 v = 0;
  while (*text >= '0' && *text <= '9') v = v * 10u + static_cast<u32>(*text++ - '0');
  return negative ? 0u - v : v;
}

void put_u16(u8 *field, u16 v) { memcpy(field, &v, sizeof v); }

u16 get_u16(const u8 *field) {
  u16 v;
  memcpy(&v, field, sizeof v);
  return v;
}

// True when a table name (NUL-padded, width bytes) is exactly text[0..len).
bool name_is(const char *table_name, const char *text, size_t len) {
  return len > 0 && len < INI_NAME_WIDTH && strnlen(table_name, INI_NAME_WIDTH) == len &&
         memcmp(table_name, text, len) == 0;
}

// Index of the first section name of the kind's row that is exactly
// text[0..len), or INI_NO_SECTION.
int find_section(int kind, const char *text, size_t len) {
  for (int i = 0; i < INI_SECTIONS; i++)
    if (name_is(SectionNames[kind][i], text, len)) return i;
  return INI_NO_SECTION;
}

// Number of the first key of a key group that is exactly text[0..len), or -1.
int find_key(int kind, int group, const char *text, size_t len) {
  for (int i = 0; i < INI_KEYS; i++)
    if (name_is(LineNames[kind][group][i], text, len)) return i;
  return -1;
}

// Handles one line as read (NUL-terminated, at most LINE_READ characters).
void parse_line(int kind, char *line) {
  char c = line[0];
  if (c == '\0' || c == '\a' || c == '\n' || c == ' ' || c == ';') return;
  if (c == '[') {
    char *close = strchr(line + 1, ']');
    if (close == nullptr) return;
    // An unlisted header sends the keys after it nowhere: a mistyped
    // [UPS_1O] must not overwrite the section before it.
    actual_section = find_section(kind, line + 1, static_cast<size_t>(close - (line + 1)));
    return;
  }
  if (actual_section == INI_NO_SECTION) return;
  char *eq = strchr(line, '=');
  if (eq == nullptr) return;
  int group = section_key_group(kind, actual_section);
  if (group < 0) return;
  int key = find_key(kind, group, line, static_cast<size_t>(eq - line));
  if (key < 0) return;

  char *value = eq + 1;
  if (*value == '"') value++;
  char *end = strchr(value, '"');
  if (end == nullptr) end = strchr(value, '\n');
  if (end != nullptr) *end = '\0';
  FillVar(kind, actual_section, key, value);
}

// Reads ProgramDir + name as one file of the given kind.
int load_file(int kind, const char *name) {
  std::string path = field_str(ProgramDir) + name;
  return EncodeINIFile(kind, path.c_str());
}

}  // namespace

void FillVar(int kind, int section, int key, const char *value) {
  int group = section_key_group(kind, section);
  if (group < 0 || value == nullptr) return;
  int count = 0;
  const KeyDesc *keys = key_table(kind, group, &count);
  if (keys == nullptr || key < 0 || key >= count) return;
  long block = ini_block_offset(kind, section, g_index);
  if (block < 0) return;
  const KeyDesc &d = keys[key];
  u8 *field = reinterpret_cast<u8 *>(&INI) + block + d.offset;

  u32 n = d.encoding == KEY_TEXT ? 0 : ini_number(value);
  switch (d.encoding) {
    case KEY_TEXT: {
      copy_field(reinterpret_cast<char *>(field), d.width, value);
      auto at = std::find(cut_fields.begin(), cut_fields.end(), field);
      bool cut = strlen(value) > d.width;
      if (cut && at == cut_fields.end()) cut_fields.push_back(field);
      if (!cut && at != cut_fields.end()) cut_fields.erase(at);
      break;
    }
    case KEY_U8: *field = static_cast<u8>(n); break;
    case KEY_U16: put_u16(field, static_cast<u16>(n)); break;
    case KEY_FLAG16: put_u16(field, static_cast<u16>(n & 0xFFu)); break;
    default: return;
  }

  switch (d.rule) {
    case KEY_RULE_ZERO_IS_9200:
      if (get_u16(field) == 0) put_u16(field, 9200);
      break;
    case KEY_RULE_JOB_SHUTDOWN:
      // Ending events (odd jobs), on-battery (2) and low battery (4) carry
      // no shutdown: that comes from the units' own shutdown settings.
      if (section % 2 == 1 || section == 2 || section == 4) put_u16(field, 0);
      break;
    case KEY_RULE_ALWAYS_ZERO: put_u16(field, 0); break;
    default: break;
  }
}

int EncodeINIFile(int kind, const char *path) {
  if (kind < 0 || kind >= INI_KINDS || path == nullptr) return 1;
  FileCloser file(fopen(path, "r"));
  if (file.f == nullptr) return 1;
  actual_section = INI_NO_SECTION;
  char line[LINE_BUFFER];
  for (;;) {
    memset(line, 0, sizeof line);
    if (fgets(line, LINE_READ + 1, file.f) == nullptr) break;
    parse_line(kind, line);
  }
  return 0;
}

int LoadVigentINI() { return load_file(INI_KIND_VIGENT, "vigent.ini"); }
int LoadJobsINI() { return load_file(INI_KIND_JOBS, "jobs.ini"); }
int LoadJobsSTSINI() { return load_file(INI_KIND_JOBS_STS, "jobsSTS.ini"); }
int LoadSensorINI() { return load_file(INI_KIND_SENSOR, "sensor.ini"); }

int LoadGroupsINI() {
  int result = 1;
  for (int n = 0; n < MAX_GROUPS; n++) {
    char name[] = "group_xx.ini";
    name[6] = static_cast<char>('0' + n / 10);
    name[7] = static_cast<char>('0' + n % 10);
    g_index = n;
    result = load_file(INI_KIND_GROUP, name);
  }
  return result;
}

bool ini_text_cut(const void *field) {
  return std::find(cut_fields.begin(), cut_fields.end(), field) != cut_fields.end();
}

int LoadINI() {
  memset(&INI, 0, sizeof INI);
  cut_fields.clear();
  if (LoadVigentINI() != 0) return 1;
  LoadJobsINI();
  LoadJobsSTSINI();
  LoadGroupsINI();
  LoadSensorINI();
  DecodeSchedules();
  if (ini_copy_to_working) memcpy(&INI1, &INI, sizeof INI);
  return 0;
}
