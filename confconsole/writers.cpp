// The configuration file writers: vigent.ini, jobs.ini, jobsSTS.ini, the
// group files and sensor.ini, written from INI by walking the same section
// runs and key descriptors as the reader (common/ini_tables.cpp), and
// replaced all together through temporary files.  Main thread of the
// configuration console, once, after the operator accepted saving.  Writes
// the schedules and the writer defaults of INI, and the files of ProgramDir.
#include "confconsole/writers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/logs.h"

namespace {

const char kHeader[] =
    "; This is file with configuration parameters for VIGENT \n"
    "; Do not change any line !\n"
    "\n";

u16 get_u16(const u8 *p) {
  u16 v;
  memcpy(&v, p, sizeof v);
  return v;
}

void put_u16(u8 *p, u16 v) { memcpy(p, &v, sizeof v); }

// The number a key's field holds (0 for a text).
unsigned key_number(const KeyDesc &d, const u8 *block) {
  const u8 *f = block + d.offset;
  switch (d.encoding) {
    case KEY_U8: return *f;
    case KEY_U16:
    case KEY_FLAG16: return get_u16(f);
    default: return 0;
  }
}

// True when the field of a key is empty (text) or 0 (number).
bool key_empty(const KeyDesc &d, const u8 *block) {
  if (d.encoding == KEY_TEXT) return block[d.offset] == '\0';
  return key_number(d, block) == 0;
}

std::string table_name(const char *name) { return std::string(name, strnlen(name, INI_NAME_WIDTH)); }

// One key line, with the writer default of the key when its field is empty.
void write_key(std::string &out, const std::string &name, const KeyDesc &d, const u8 *block) {
  bool use_default = d.write_rule != KEY_WRITE_AS_IS && d.write_default != nullptr && key_empty(d, block);
  out += name;
  out += '=';
  if (d.encoding == KEY_TEXT) {
    out += '"';
    if (use_default)
      out += d.write_default;
    else
      out.append(reinterpret_cast<const char *>(block + d.offset),
                 strnlen(reinterpret_cast<const char *>(block + d.offset), d.width));
    out += '"';
  } else if (use_default) {
    out += d.write_default;
  } else {
    out += std::to_string(key_number(d, block));
  }
  out += '\n';
}

// The block of entry `number` of a run, or nullptr when the record holds none.
const u8 *run_block(const ConfigRecord &rec, int kind, int first_section, int number, int group_slot) {
  long off = ini_block_offset(kind, first_section + number, group_slot);
  return off < 0 ? nullptr : reinterpret_cast<const u8 *>(&rec) + off;
}

// True when the entry of a block is in use: its first key is not empty.
bool entry_used(const KeyDesc *keys, int count, const u8 *block) {
  return count > 0 && !key_empty(keys[0], block);
}

// Every section of one file of a kind (for kind 2, of group slot g).
std::string file_text(const ConfigRecord &rec, int kind, int g) {
  std::string out = kHeader;
  int nruns = 0;
  const SectionRun *runs = section_runs(kind, &nruns);
  int first = 0;
  for (int r = 0; r < nruns; first += runs[r].count, r++) {
    const SectionRun &run = runs[r];
    int nkeys = 0;
    const KeyDesc *keys = key_table(kind, run.key_group, &nkeys);
    int written = 0;
    for (int i = 0; i < run.held; i++) {
      const u8 *block = run_block(rec, kind, first, i, g);
      if (block == nullptr) continue;
      if (run.write_rule == WRITE_USED && !entry_used(keys, nkeys, block)) continue;
      int number = run.write_rule == WRITE_USED ? written : i;
      written++;
      out += '[';
      out += table_name(SectionNames[kind][first + number]);
      out += "]\n";
      int key_count = 0;
      for (int k = 0; k < nkeys; k++) {
        if (run.write_rule == WRITE_USED_KEYS) {
          if (key_empty(keys[k], block)) continue;
          write_key(out, table_name(LineNames[kind][run.key_group][key_count++]), keys[k], block);
        } else {
          write_key(out, table_name(LineNames[kind][run.key_group][k]), keys[k], block);
        }
      }
      out += '\n';
    }
  }
  return out;
}

// Stores the writer defaults marked KEY_WRITE_DEFAULT into every block of
// every kind's runs whose field is empty.
void store_defaults(ConfigRecord &rec) {
  for (int kind = 0; kind < INI_KINDS; kind++) {
    int nruns = 0;
    const SectionRun *runs = section_runs(kind, &nruns);
    int first = 0;
    for (int r = 0; r < nruns; first += runs[r].count, r++) {
      int nkeys = 0;
      const KeyDesc *keys = key_table(kind, runs[r].key_group, &nkeys);
      for (int k = 0; k < nkeys; k++) {
        const KeyDesc &d = keys[k];
        if (d.write_rule != KEY_WRITE_DEFAULT || d.write_default == nullptr) continue;
        int slots = kind == INI_KIND_GROUP ? MAX_GROUPS : 1;
        for (int g = 0; g < slots; g++)
          for (int i = 0; i < runs[r].held; i++) {
            long off = ini_block_offset(kind, first + i, g);
            if (off < 0) continue;
            u8 *block = reinterpret_cast<u8 *>(&rec) + off;
            if (!key_empty(d, block)) continue;
            if (d.encoding == KEY_TEXT) {
              copy_field(reinterpret_cast<char *>(block + d.offset), d.width, d.write_default);
            } else {
              unsigned long v = strtoul(d.write_default, nullptr, 10);
              if (d.encoding == KEY_U8)
                block[d.offset] = static_cast<u8>(v);
              else
                put_u16(block + d.offset, static_cast<u16>(v));
            }
          }
      }
    }
  }
}

std::string group_file_name(int n) {
  char name[] = "group_xx.ini";
  name[6] = static_cast<char>('0' + n / 10);
  name[7] = static_cast<char>('0' + n % 10);
  return name;
}

/* ---------------------------------------------------------------- replacing the files
 *
 * A save replaces the whole set or nothing, also when it is cut short:
 * 1. every new file is written to a temporary file ".<name>.XXXXXX" beside
 *    it and flushed;
 * 2. the journal ".vigentconf.save" lists each file the save replaces
 *    ("R name"), creates ("N name") or removes ("D name"); it is written to
 *    a temporary file and linked in place, which also refuses a second save
 *    running at the same time;
 * 3. every old file gets a second name ".<name>.old" (a hard link).  This
 *    also proves that it can be replaced or removed: the system refuses a
 *    link to an immutable or append-only file as it refuses the rename;
 * 4. the temporary files are renamed over the old ones and the stale group
 *    files are removed;
 * 5. the journal is removed: from here on the save is done;
 * 6. the second names are removed.
 * A failure in 2 to 5 undoes the save: every old file is put back from its
 * second name, every file that had none before is removed.  At its next
 * start the console does the same for a save cut short before 5
 * (RecoverSave), and after 5 it removes the second names left behind.
 */

void report(const std::string &path, int err) {
  fprintf(stderr, "\n\rCannot write %s: %s\n\r", path.c_str(), strerror(err));
  fflush(stderr);
}

const char kJournal[] = "vigentconf.save";  // hidden: ".vigentconf.save"
const char kBackupSuffix[] = ".old";
const size_t kTempSuffix = 6;  // the XXXXXX of mkstemp

std::string dir_path() { return field_str(ProgramDir); }
std::string hidden_path(const std::string &name) { return dir_path() + "." + name; }
std::string backup_path(const std::string &name) { return hidden_path(name) + kBackupSuffix; }

// The names a save writes, removes or keeps beside them: the configuration
// files and the journal.  Nothing else is ever touched by the recovery.
bool save_file_name(const std::string &name) {
  static const char *const fixed[] = {"vigent.ini", "jobs.ini", "jobsSTS.ini", "sensor.ini", kJournal};
  for (const char *f : fixed)
    if (name == f) return true;
  return name.size() == 12 && name.compare(0, 6, "group_") == 0 && isdigit(static_cast<unsigned char>(name[6])) &&
         isdigit(static_cast<unsigned char>(name[7])) && name.compare(8, 4, ".ini") == 0;
}

// 0 when path is missing or a regular file (or a link to one); otherwise
// the error a rename over it or its removal would meet.
int check_target(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  return S_ISREG(st.st_mode) ? 0 : EINVAL;
}

bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Writes text to a new temporary file beside target, with the mode and
// owner of target when it exists (0600 when not), flushed to the disk.
// 0 and *tmp set, or the system error number (nothing left behind).
int write_temp(const std::string &target, const std::string &name, const std::string &text, std::string *tmp) {
  int err = check_target(target);
  if (err != 0) return err;
  std::string pattern = hidden_path(name) + "." + std::string(kTempSuffix, 'X');
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  FdCloser fd(mkstemp(buf.data()));
  if (fd.fd < 0) return errno;
  *tmp = buf.data();
  struct stat st;
  if (stat(target.c_str(), &st) == 0) {
    // Without the right to give the file away the new one stays ours.
    if (fchown(fd.fd, st.st_uid, st.st_gid) != 0 && errno != EPERM) err = errno;
    if (err == 0 && fchmod(fd.fd, st.st_mode & 07777) != 0) err = errno;
  }
  if (err == 0) err = write_whole(fd.fd, text.data(), text.size());
  if (err == 0 && fsync(fd.fd) != 0) err = errno;
  int closed = fd.close_now();
  if (err == 0) err = closed;
  if (err != 0) {
    unlink(tmp->c_str());
    tmp->clear();
  }
  return err;
}

struct OutFile {
  std::string name;  // file name within ProgramDir
  std::string text;
  std::string tmp;   // temporary file once written
};

void remove_temps(const std::vector<OutFile> &files) {
  for (const OutFile &f : files)
    if (!f.tmp.empty()) unlink(f.tmp.c_str());
}

void sync_dir() {
  std::string dir = dir_path();
  FdCloser fd(open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY));
  if (fd.fd >= 0) fsync(fd.fd);
}

// One line of the journal.
struct JournalEntry {
  char op;  // 'R' replaced, 'N' new, 'D' removed
  std::string name;
};

std::string journal_text(const std::vector<JournalEntry> &entries) {
  std::string out;
  for (const JournalEntry &e : entries) {
    out += e.op;
    out += ' ';
    out += e.name;
    out += '\n';
  }
  return out;
}

// Reads the journal: 0 and *entries, ENOENT when there is none, EINVAL when
// a line is not one a save writes, or the system error number.
int read_journal(std::vector<JournalEntry> *entries) {
  entries->clear();
  std::string path = hidden_path(kJournal);
  FdCloser fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW));
  if (fd.fd < 0) return errno;
  std::string text;
  char buf[512];
  for (;;) {
    ssize_t n = read(fd.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > 4096) return EINVAL;
  }
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) return EINVAL;
    std::string line = text.substr(at, nl - at);
    at = nl + 1;
    if (line.size() < 3 || std::string("RND").find(line[0]) == std::string::npos || line[1] != ' ') return EINVAL;
    JournalEntry e{line[0], line.substr(2)};
    if (!save_file_name(e.name) || e.name == kJournal) return EINVAL;
    entries->push_back(e);
  }
  return 0;
}

// Puts back the set from before a save: each old file from its second name,
// each file the save created removed.  Each step can be taken again, so an
// undo that is itself cut short is finished by the next one.  0, or the
// error of the first file that could not be put back (reported on stderr;
// the journal then stays for the next try).
int undo_save(const std::vector<JournalEntry> &entries) {
  int result = 0;
  for (const JournalEntry &e : entries) {
    std::string path = dir_path() + e.name;
    int err = 0;
    if (e.op == 'N') {
      if (unlink(path.c_str()) != 0 && errno != ENOENT) err = errno;
    } else {
      // Without a second name the old file was never touched.
      std::string backup = backup_path(e.name);
      if (exists(backup)) {
        if (rename(backup.c_str(), path.c_str()) != 0) err = errno;
        // A rename between two names of one file leaves both.
        if (err == 0 && unlink(backup.c_str()) != 0 && errno != ENOENT) err = errno;
      }
    }
    if (err != 0) {
      fprintf(stderr, "\n\rCannot put back %s: %s\n\r", path.c_str(), strerror(err));
      fflush(stderr);
      if (result == 0) result = err;
    }
  }
  sync_dir();
  return result;
}

// What a save leaves beside the set: a temporary file ".<name>.XXXXXX" or a
// second name ".<name>.old" of one of its files.
bool save_leftover(const std::string &entry) {
  if (entry.size() < 2 || entry[0] != '.') return false;
  std::string rest = entry.substr(1);
  size_t suffix = strlen(kBackupSuffix);
  if (rest.size() > suffix && rest.compare(rest.size() - suffix, suffix, kBackupSuffix) == 0 &&
      save_file_name(rest.substr(0, rest.size() - suffix)))
    return true;
  if (rest.size() <= kTempSuffix + 1 || rest[rest.size() - kTempSuffix - 1] != '.') return false;
  for (size_t i = rest.size() - kTempSuffix; i < rest.size(); i++)
    if (!isalnum(static_cast<unsigned char>(rest[i]))) return false;
  return save_file_name(rest.substr(0, rest.size() - kTempSuffix - 1));
}

// Removes every leftover of a save from ProgramDir: true when there was one.
bool remove_leftovers() {
  std::string dir = dir_path();
  DIR *d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return false;
  std::vector<std::string> found;
  while (dirent *e = readdir(d))
    if (save_leftover(e->d_name)) found.push_back(e->d_name);
  closedir(d);
  for (const std::string &name : found) unlink((dir + name).c_str());
  if (!found.empty()) sync_dir();
  return !found.empty();
}

// Steps 2 to 6 of a save whose temporary files are written.  0, or the
// system error number after undoing the save (the failing file reported).
int replace_set(std::vector<OutFile> &files, const std::vector<std::string> &stale) {
  std::string dir = dir_path();
  std::vector<JournalEntry> entries;
  for (const OutFile &f : files) entries.push_back({exists(dir + f.name) ? 'R' : 'N', f.name});
  for (const std::string &name : stale) entries.push_back({'D', name});

  std::string journal = hidden_path(kJournal);
  std::string journal_tmp;
  int err = write_temp(journal, kJournal, journal_text(entries), &journal_tmp);
  if (err == 0) {
    if (link(journal_tmp.c_str(), journal.c_str()) != 0) err = errno;
    unlink(journal_tmp.c_str());
  }
  if (err != 0) {
    report(journal, err);
    remove_temps(files);
    return err;
  }
  sync_dir();

  std::string failed;
  for (const JournalEntry &e : entries) {
    if (e.op == 'N') continue;
    if (link((dir + e.name).c_str(), backup_path(e.name).c_str()) != 0) {
      err = errno;
      failed = dir + e.name;
      break;
    }
  }
  if (err == 0) sync_dir();
  for (size_t i = 0; err == 0 && i < files.size(); i++) {
    if (rename(files[i].tmp.c_str(), (dir + files[i].name).c_str()) != 0) {
      err = errno;
      failed = dir + files[i].name;
    } else {
      files[i].tmp.clear();
    }
  }
  for (size_t i = 0; err == 0 && i < stale.size(); i++)
    if (unlink((dir + stale[i]).c_str()) != 0) {
      err = errno;
      failed = dir + stale[i];
    }
  if (err == 0) {
    sync_dir();
    if (unlink(journal.c_str()) != 0) {
      err = errno;
      failed = journal;
    }
  }
  if (err != 0) {
    report(failed, err);
    remove_temps(files);
    // A journal stays when the old set cannot be put back whole.
    if (undo_save(entries) == 0) unlink(journal.c_str());
    sync_dir();
    return err;
  }
  sync_dir();
  for (const JournalEntry &e : entries)
    if (e.op != 'N') unlink(backup_path(e.name).c_str());
  sync_dir();
  return 0;
}

// Debug-channel names of the writers, by the file list's first entries.
const char *const kFailText[] = {"\n\rSaveVigentINI fail ", "\n\rSaveJobsINI fail ", "\n\rSaveJobsSTSINI fail ",
                                 "\n\rSaveSensorINI fail "};

// Encodes the schedules of rec and stores the writer defaults into it.
void prepare_for_save(ConfigRecord &rec) {
  encode_schedules(rec);
  store_defaults(rec);
}

// Applies the UPS compaction map to the references of rec: group members
// (a member without a unit is dropped), the UpsIndex of schedules with an
// action (re-encoding their Data) and the IndexUPS of named sensors; a
// schedule or sensor whose slot holds no unit gets SCHEDULE_NO_UNIT or
// SENSOR_NO_UNIT, references beyond the 16 slots stay.  The UPS slots
// themselves stay where they are; the writer numbers them by count.
void remap_ups_references(ConfigRecord &rec) {
  int map[MAX_UPS];
  int n = 0;
  for (int s = 0; s < MAX_UPS; s++) map[s] = rec.UPS[s].Name[0] != '\0' ? n++ : -1;
  for (GroupRecord &g : rec.Groups)
    for (int i = 0; i < MAX_GROUP_MEMBERS; i++) {
      u16 m = g.UPS[i];
      if (m == 0) continue;
      g.UPS[i] = m <= MAX_UPS && map[m - 1] >= 0 ? static_cast<u16>(map[m - 1] + 1) : 0;
    }
  for (ScheduleEntry &e : rec.Schedule) {
    if (e.Action == 0 || e.UpsIndex >= MAX_UPS) continue;
    e.UpsIndex = map[e.UpsIndex] >= 0 ? static_cast<u16>(map[e.UpsIndex]) : static_cast<u16>(SCHEDULE_NO_UNIT);
    encode_schedule(e);
  }
  // Only a named sensor is in use; the others are written as they are.
  for (SensorRecord &s : rec.Sensors) {
    if (s.Name[0] == '\0' || s.IndexUPS >= MAX_UPS) continue;
    s.IndexUPS = map[s.IndexUPS] >= 0 ? static_cast<u8>(map[s.IndexUPS]) : static_cast<u8>(SENSOR_NO_UNIT);
  }
}


}  // namespace

FdCloser::~FdCloser() {
  if (fd >= 0) close(fd);
}

int FdCloser::close_now() {
  int f = fd;
  fd = -1;
  return f >= 0 && close(f) != 0 ? errno : 0;
}

int write_whole(int fd, const void *data, size_t size) {
  const char *p = static_cast<const char *>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

int SaveINI() {
  prepare_for_save(INI);
  std::unique_ptr<ConfigRecord> rec(new ConfigRecord(INI));
  remap_ups_references(*rec);

  std::vector<OutFile> files;
  files.push_back({"vigent.ini", file_text(*rec, INI_KIND_VIGENT, 0), ""});
  files.push_back({"jobs.ini", file_text(*rec, INI_KIND_JOBS, 0), ""});
  files.push_back({"jobsSTS.ini", file_text(*rec, INI_KIND_JOBS_STS, 0), ""});
  files.push_back({"sensor.ini", file_text(*rec, INI_KIND_SENSOR, 0), ""});
  int groups = 0;
  for (int g = 0; g < MAX_GROUPS; g++)
    if (rec->Groups[g].Name[0] != '\0') files.push_back({group_file_name(groups++), file_text(*rec, INI_KIND_GROUP, g), ""});

  std::string dir = dir_path();
  // Group files beyond the ones written are removed: they must be removable
  // before anything is replaced.
  std::vector<std::string> stale;
  for (int n = groups; n < MAX_GROUPS; n++) {
    std::string path = dir + group_file_name(n);
    int err = check_target(path);
    if (err != 0) {
      report(path, err);
      printfc("\n\rSaveGroupsINI fail ");
      return err;
    }
    if (exists(path)) stale.push_back(group_file_name(n));
  }
  for (size_t i = 0; i < files.size(); i++) {
    OutFile &f = files[i];
    int err = write_temp(dir + f.name, f.name, f.text, &f.tmp);
    if (err != 0) {
      report(dir + f.name, err);
      printfc("%s", i < 4 ? kFailText[i] : "\n\rSaveGroupsINI fail ");
      remove_temps(files);
      return err;
    }
  }
  return replace_set(files, stale);
}

int RecoverSave() {
  std::vector<JournalEntry> entries;
  int err = read_journal(&entries);
  if (err == ENOENT) return remove_leftovers() ? SAVE_LEFTOVERS_REMOVED : SAVE_NOTHING_LEFT;
  if (err == 0) err = undo_save(entries);
  if (err != 0) {
    fprintf(stderr, "\n\rCannot undo the interrupted save of %s: %s\n\r", hidden_path(kJournal).c_str(),
            strerror(err));
    fflush(stderr);
    return SAVE_NOT_UNDONE;
  }
  unlink(hidden_path(kJournal).c_str());
  remove_leftovers();
  sync_dir();
  return SAVE_UNDONE;
}
