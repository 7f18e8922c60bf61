// The configuration writers: the round trip through the reader over fixture
// sets of our own (canonical and messy), the file layout (header, section
// order and compaction, key order, writer defaults, group files numbered by
// count), references that survive the compaction of the UPS entries, and
// the all-or-nothing replacement of the files.
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/config.h"
#include "confconsole/writers.h"
#include "support/progdir.h"

namespace {

// Writes sets of ini files into a temporary program directory, runs LoadINI and SaveINI over them
// and compares the resulting files and the global INI record with what is expected. Canonical sets
// must come back byte for byte; for the others normalised() works out separately what a save and a
// new reading should leave. Further tests cover file numbering, mode and owner, saves that fail
// halfway, and RecoverSave with its journal. INI and ProgramDir are shared globals, so the fixture
// sets the directory before anything is loaded, and a test loads before it edits or saves.
const char kHeader[] =
    "; This is file with configuration parameters for VIGENT \n"
    "; Do not change any line !\n"
    "\n";

using Files = std::map<std::string, std::string>;  // file name -> contents

/* ---------------------------------------------------------------- fixtures
 * Written from the documented file format: section by section, the keys in
 * the documented order. */

struct Key {
  const char *name;
  std::string value;  // as it stands after '=' (texts with their quotes)
};

// Nothing is escaped, so the text must not contain a quote itself.
std::string q(const std::string &text) { return "\"" + text + "\""; }

// The blank line closes every section, also one without keys: "[UPS]" followed by an empty line is
// what a group without members looks like.
std::string section(const std::string &name, const std::vector<Key> &keys) {
  std::string s = "[" + name + "]\n";
  for (const Key &k : keys) s += std::string(k.name) + "=" + k.value + "\n";
  return s + "\n";
}

std::string two(int n) {
  // Twelve bytes hold any int, sign and NUL included.
  char b[12];
  snprintf(b, sizeof b, "%02d", n);
  return b;
}

// Most values depend on n, so a unit written into the wrong slot shows up in the comparison. The
// passwords from 65000 up need an unsigned 16-bit number; treated as signed they would come back
// negative.
std::vector<Key> ups_keys(const std::string &name, const std::string &type, int n) {
  return {{"Name", q(name)},           {"Type", q(type)},
          {"Serial", q("SN" + two(n))}, {"Connection", std::to_string(n % 2 ? 3 : 0)},
          {"Port", q("/dev/ttyS" + std::to_string(n))},
          {"Address", std::to_string(n + 1)},
          {"IPAddress", q("10.0.0." + std::to_string(n + 10))},
          {"Device", std::to_string(n + 1)},
          {"Message", "1"},             {"MessageDelay", "5"},
          {"MessageRate", "300"},       {"MessageType", "2"},
          {"SystemShutdown", "1"},      {"SystemShutDelayAllow", "1"},
          {"SystemShutLeadAllow", "0"}, {"SystemShutdownDelay", std::to_string(10 + n)},
          {"SystemShutdownLead", "4"},  {"UPSShutdown", "1"},
          {"UPSShutdownDelay", "120"},  {"UPSReboot", "1"},
          {"Password", std::to_string(65000 + n)},
          {"HaveSensor", std::to_string(n % 2)},
          {"VKTConnTime", "30"},        {"VKTTimeout", "60"},
          {"SNMPGetComm", q("public")}, {"SNMPSetComm", q("private")}};
}

// vigent.ini of a canonical set: every section and key, nothing compacted
// away, the writer defaults already in place, schedules in upper case.
std::string canonical_vigent() {
  // The space before the first line feed of the header belongs to the format, since canonical
  // files are compared byte for byte.
  std::string s = kHeader;
  s += section("System", {{"Name", q("Server room")}, {"Location", q("Basement 2")}, {"Contact", q("Operator")},
                          {"Language", "0"}, {"EventLog", "1"}, {"DataLog", "1"}, {"DataLogRate", "60"},
                          {"DataLogMin", "24"}, {"DataLogMax", "48"}, {"SaveFiles", "1"}, {"EnabledGroups", "1"},
                          {"DeviceActions", "0"}, {"LostCommRaiseAlarm", "1"}, {"DisableShutdownForSingleUPS", "0"},
                          {"AutoClose", "2"}, {"DisableJobs", "0"}, {"IgnoreRemoteUPSCommands", "1"},
                          {"OEMMode", "1"}, {"DebugMode", "3"}, {"PasswordProtection", "65535"},
                          {"ShutdownType", "1"}, {"HibernateSupport", "0"}, {"DebugLog", "0"},
                          {"DelayOfAlarm", "5"}, {"DelayApplication", "7"}, {"Nodemon", "0"}});
  s += section("Serial_00", {{"Device", q("/dev/ttyS0")}, {"Baudrate", "2400"}, {"Bits", "8"}, {"Stop", "1"},
                             {"Parity", "0"}, {"CheckRate", "3"}});
  s += section("Network", {{"CheckRate", "5"}, {"Server", "1"}, {"Port", "4000"}, {"SNMP", "0"}, {"HTTP", "1"},
                           {"HTTPPath", q("/var/www/ups")}, {"RemoteIPAddress", q("10.0.0.2")},
                           {"RemoteDevice", "1"}, {"RemoteConnection", "3"}, {"RemoteAutoStart", "0"}});
  s += section("EmailConfig", {{"Allowed", "1"}, {"Server", q("mail.example.org")}, {"Domain", q("example.org")},
                               {"Port", "587"}, {"Name", q("Vigent daemon")}, {"Address", q("ups@example.org")},
                               {"Timeout", "30"}, {"Subject", q("UPS report")}, {"AuthAllowed", "1"},
                               {"Login", q("ups")}, {"Password", q("s3cret")}});
  s += section("SMSConfig", {{"Allowed", "2"}, {"Port", q("/dev/ttyS1")}, {"SMSCentre", q("+420603052000")},
                             {"Type", "1"}});
  s += section("ModemConfig", {{"Allowed", "1"}, {"Port", q("/dev/ttyS2")}, {"Number1", q("0123456")},
                               {"Number2", q("0654321")}, {"Repeat", "3"}, {"Delay", "2"},
                               {"InitString", q("ATZ")}, {"DialString", q("ATDT")}, {"IncommingAllowed", "1"}});
  s += section("Email_00", {{"Name", q("Alice")}, {"EmailAddress", q("alice@example.org")}});
  // An address may be empty: the name alone decides whether an entry is kept.
  s += section("Email_01", {{"Name", q("Bob")}, {"EmailAddress", q("")}});
  s += section("SMS_00", {{"Name", q("Carol")}, {"TelNumber", q("+420777000111")}});
  // The digits are start time (8), unit slot (4), action, period and day (2 each), all
  // hexadecimal. Here that is 50A1B2C3, slot 0, action 1, period 2, day 0.
  s += section("Schedule_00", {{"Data", q("50A1B2C30000010200")}});
  s += section("Schedule_01", {{"Data", q("7E0000000001040303")}});
  s += section("Mess_00", {{"Name", q("operators")}});
  s += section("UPS_00", ups_keys("Left", "VANTO1000X2AB", 0));
  s += section("UPS_01", ups_keys("Right", "DORIX3100X9", 1));
  s += section("MessConfig", {{"Type", "1"}});
  s += section("VigentpanelModemConfig", {{"Port", q("/dev/ttyS3")}, {"Number", q("555")}, {"DeviceNo", "2"},
                                          {"InitString", q("ATZ")}, {"DialString", q("ATDP")}});
  s += section("WapConfig", {{"Allowed", "1"}, {"Port", "9201"}});
  s += section("FaxConfig", {{"Allowed", "0"}, {"LocalRemote", "1"}, {"Fax", q("sendfax")}, {"Name", q("Fax user")},
                             {"Company", q("Example")}, {"Number", q("123")}});
  s += section("VoiceConfig", {{"Allowed", "0"}, {"ModemID", "1"}, {"Delay", "10"}, {"Retry", "2"},
                               {"Number", q("456")}});
  return s;
}

// The order is the order in the file, and job_keys depends on it: index 5 is File, 12 is Shutdown
// and 24 is Message.
const char *const kJobKeys[] = {"Log", "LogDelay", "Execute", "ExecuteDelay", "ExecuteInterval", "File",
                                "LocalMessage", "LocalMessageDelay", "LocalMessageInterval", "NetMessage",
                                "NetMessageDelay", "NetMessageInterval", "Shutdown", "ShutdownDelay", "Email",
                                "EmailDelay", "SMS", "SMSDelay", "Call", "CallDelay", "Fax", "FaxDelay", "Voice",
                                "VoiceDelay", "Message"};

// The 25 job keys with values of their own; `shutdown` is the Shutdown value.
std::vector<Key> job_keys(int n, int shutdown) {
  std::vector<Key> keys;
  // The numbers of a job are consecutive, so two exchanged keys cannot go unnoticed. Job 1 starts
  // at 25 and job 9 ends below 250; job 10 starts again at 0.
  for (int k = 0; k < 25; k++) {
    std::string v;
    if (k == 5)
      v = q(n % 3 == 0 ? "" : "/usr/local/bin/alarm " + std::to_string(n));
    else if (k == 24)
      v = q(n % 4 == 1 ? "" : "Event " + two(n) + " on $NAME");
    else if (k == 12)
      v = std::to_string(shutdown);
    else
      v = std::to_string((n * 25 + k) % 250);  // flags hold 8 bits
    keys.push_back({kJobKeys[k], v});
  }
  return keys;
}

std::string canonical_jobs(bool sts) {
  std::string s = kHeader;
  // The fixture must already hold the Shutdown value that survives loading, or the files could not
  // come back identical. In jobs.ini that leaves 1 for job 0 and for the even jobs from 6 to 28.
  for (int n = 0; n < 30; n++) {
    // What the reader keeps of Shutdown: nothing for the ending events and
    // jobs 2 and 4, nothing at all for the STS jobs.
    int shutdown = sts || n % 2 == 1 || n == 2 || n == 4 ? 0 : 1;
    s += section("Job_" + two(n), job_keys(n, shutdown));
  }
  return s;
}

std::string canonical_sensors() {
  std::string s = kHeader;
  // All 32 sensors are written, named or not. Their IndexUPS is 0 or 1, the two units of the
  // canonical set, which keep their slots, so the references stay the same.
  for (int n = 0; n < 32; n++)
    s += section("Sensor_" + two(n),
                 {{"Name", q(n < 5 ? "Sensor " + std::to_string(n) : "")}, {"SensorType", std::to_string(n % 3)},
                  {"IndexUPS", std::to_string(n % 2)}, {"IndexSensor", std::to_string(1 + n % 6)},
                  {"HumThrUp", "80"}, {"HumThrDown", "20"}, {"TempThrUp", std::to_string(600 + n)},
                  {"TempThrDown", "200"}, {"DgInputNormalOpen", "1"}, {"DgOutputEnableUps", "0"},
                  {"DgOutputUps", "0"}, {"DgOutputEnableSensor", "1"}, {"DgOutputSensor", "0"}});
  return s;
}

std::vector<Key> event_keys(int n, int type1) {
  // Type1 must not be 0, or the writer would drop the event; canonical_group passes 1 + e for this
  // reason.
  std::vector<Key> keys = {{"Type1", std::to_string(type1)}, {"Type2", "23"}, {"Type3", "0"}, {"Type4", "0"},
                           {"Type5", "0"}, {"Type6", "0"}, {"Priority1", "101"}, {"Priority2", "1"},
                           {"Priority3", "0"}, {"Priority4", "0"}, {"Priority5", "0"}, {"Priority6", "0"}};
  // Event 1 carries Shutdown 1, where job 1 must have 0: the round trip expects the value of a
  // group event to be kept whatever its number.
  for (Key &k : job_keys(n, n % 2)) keys.push_back(k);
  return keys;
}

// Members are unit numbers from 1, not slots, and at most eight are possible, one for each entry
// of the names array below.
std::string canonical_group(const std::string &name, std::vector<int> members, int events) {
  std::string s = kHeader;
  s += section("Common", {{"Name", q(name)}, {"AllowedBatteryShutdown", "1"}, {"AllowedSystemShutdown", "1"},
                          {"AllowedUPSShutdown", "0"}, {"AllowedUPSReboot", "1"},
                          {"BatteryRuntimeShutdown", "5"}, {"SystemShutdownDelay", "15"},
                          {"UPSShutdownDelay", "90"}, {"RedundancyLevel", "1"}});
  std::vector<Key> ups;
  // Key stores just the pointer to its name, so these must be literals, which outlive the
  // function; a name built in a std::string here would be gone when the caller reads it.
  const char *const names[] = {"UPS_00", "UPS_01", "UPS_02", "UPS_03", "UPS_04", "UPS_05", "UPS_06", "UPS_07"};
  for (size_t i = 0; i < members.size(); i++) ups.push_back({names[i], std::to_string(members[i])});
  s += section("UPS", ups);
  for (int e = 0; e < events; e++) s += section("Event_" + two(e), event_keys(e, 1 + e));
  return s;
}

Files canonical_set() {
  // The groups are numbered from 0 without a gap, so compaction leaves their file names as they
  // are.
  return {{"vigent.ini", canonical_vigent()},
          {"jobs.ini", canonical_jobs(false)},
          {"jobsSTS.ini", canonical_jobs(true)},
          {"sensor.ini", canonical_sensors()},
          {"group_00.ini", canonical_group("Pair", {1, 2}, 3)},
          {"group_01.ini", canonical_group("Single", {}, 0)}};
}

// A canonical set whose texts fill their fields and carry bytes 0x80-0xFF.
Files full_width_set() {
  Files f = canonical_set();
  std::string v = canonical_vigent();
  // Reports a text that is no longer in the fixture. Without that, a changed canonical_vigent
  // would quietly turn this set into the plain canonical one.
  auto replace = [&v](const std::string &from, const std::string &to) {
    size_t at = v.find(from);
    if (at == std::string::npos) ADD_FAILURE() << from;
    else v.replace(at, from.size(), to);
  };
  replace("Name=\"Server room\"", "Name=\"" + std::string(32, '\xE9') + "\"");
  replace("HTTPPath=\"/var/www/ups\"", "HTTPPath=\"" + std::string(255, 'p') + "\xFF\"");
  replace("Name=\"Left\"", "Name=\"" + std::string(20, 'L') + "\"");
  replace("Password=\"s3cret\"", "Password=\"\x80\x81\xFE pass\"");
  f["vigent.ini"] = v;
  std::string j = f["jobs.ini"];
  // The closing quote in the search text keeps it from matching job 10 and later ones. If the text
  // is missing, find gives npos and replace throws, so the test fails here too.
  j.replace(j.find("File=\"/usr/local/bin/alarm 1\""), strlen("File=\"/usr/local/bin/alarm 1\""),
            "File=\"" + std::string(260, 'f') + "\"");
  f["jobs.ini"] = j;
  return f;
}

// A messy set: gaps, lower-case digits, schedules without an action,
// missing defaults, unnamed slots holding data, members 3,0,5, a reference
// to a slot without a unit, comments, unknown keys, numbers beyond their
// fields.
Files messy_set() {
  // The schedules cover the cases for a reference: Schedule_02 names slot 5, a unit; 03 has action
  // 00 and is dropped; 05 names slot 1, which has no name; 06 names slot 0x14 = 20, beyond the 16
  // units.
  std::string v = std::string("; hand-edited\n") +
                  "[System]\nName=\"messy\"\nPasswordProtection=-1\nLanguage=300\nUnknownKey=1\n\n"
                  "[Serial_00]\nBaudrate=9600\n\n"
                  "[EmailConfig]\nAllowed=1\nServer=\"mx\"\n\n"
                  "[Email_01]\nName=\"first\"\nEmailAddress=\"a@b\"\n"
                  "[Email_03]\nEmailAddress=\"nobody@b\"\n"
                  "[Email_07]\nName=\"second\"\n"
                  "[SMS_04]\nName=\"sms\"\nTelNumber=\"1\"\n"
                  "[Schedule_02]\nData=\"50a1b2c3000501020a\"\n"
                  "[Schedule_03]\nData=\"50A1B2C30005000200\"\n"
                  "[Schedule_05]\nData=\"50A1B2C30001040100\"\n"
                  "[Schedule_06]\nData=\"50A1B2C30014040100\"\n"
                  "[Mess_09]\nName=\"m\"\n"
                  "[UPS_00]\nName=\"A\"\nDevice=1\n"
                  "[UPS_01]\nType=\"no name\"\nPort=\"/dev/x\"\n"
                  "[UPS_02]\nName=\"C\"\nPassword=65535\n"
                  "[UPS_04]\nName=\"E\"\n"
                  "[UPS_05]\nName=\"F\"\n"
                  "[UPS_20]\nName=\"beyond the record\"\n"
                  "[WapConfig]\nAllowed=1\nPort=0\n"
                  "[VigentpanelModemConfig]\nPort=\"/dev/ttyS9\"\n";
  // Members count from 1: 3 and 5 are units C and E, 2 is the unnamed slot 1, and 40 is out of
  // range. Event_09 has a second type, but with Type1 at 0 it still counts as deleted.
  std::string g2 = "[Common]\nName=\"second group\"\n[UPS]\nUPS_00=3\nUPS_01=0\nUPS_02=5\nUPS_03=2\nUPS_04=40\n"
                   "[Event_04]\nType1=3\nPriority1=2\nMessage=\"four\"\n"
                   "[Event_09]\nType1=0\nType2=4\nMessage=\"deleted\"\n"
                   "[Event_30]\nType1=511\nLog=1\n";
  std::string g5 = "[Common]\nRedundancyLevel=2\n[UPS]\nUPS_00=1\n[Event_00]\nType1=1\n";  // no name: no group
  std::string j = "[Job_03]\nLog=1\nShutdown=1\nFile=\"x\"\n[Job_06]\nShutdown=1\nLogDelay=70000\n";
  // IndexUPS counts from 0. Sensor 1 refers to F, sensor 2 to the unnamed slot 1, sensor 7 is
  // itself unnamed and sensor 8 points beyond the units.
  std::string s = "[Sensor_01]\nName=\"t\"\nIndexUPS=5\n[Sensor_02]\nName=\"u\"\nIndexUPS=1\n"
                  "[Sensor_07]\nIndexUPS=4\nTempThrUp=700\n[Sensor_08]\nName=\"far\"\nIndexUPS=40\n";
  // There is no jobsSTS.ini here: loading must cope without it, and the save creates it.
  return {{"vigent.ini", v}, {"jobs.ini", j}, {"sensor.ini", s}, {"group_02.ini", g2}, {"group_05.ini", g5}};
}

/* ---------------------------------------------------------------- the documented normalisations
 * What a save and a new reading make of a loaded record, written from the
 * writer's description: entries without a name (schedules without an
 * action, events with Type1 0, groups without a name) are dropped and the
 * rest numbered by count; references to UPS entries follow their units;
 * the writer defaults are filled in; schedules are rebuilt from their
 * fields. */

void compact(void *first, size_t size, int count, bool (*used)(const void *)) {
  // The buffer starts as zeros, so the places that become free at the end are empty entries and
  // hold no remains of moved ones.
  std::vector<char> out(size * count, 0);
  int n = 0;
  for (int i = 0; i < count; i++) {
    const char *e = static_cast<const char *>(first) + size * i;
    if (used(e)) memcpy(out.data() + size * n++, e, size);
  }
  memcpy(first, out.data(), out.size());
}

// Reads the first byte of the entry, so it fits only records that begin with their Name, as those
// passed to it here must.
bool name_used(const void *e) { return *static_cast<const char *>(e) != '\0'; }
bool schedule_used(const void *e) { return static_cast<const ScheduleEntry *>(e)->Action != 0; }
bool event_used(const void *e) { return static_cast<const GroupEventRecord *>(e)->Type[0] != 0; }

std::unique_ptr<ConfigRecord> normalised(const ConfigRecord &in) {
  std::unique_ptr<ConfigRecord> r(new ConfigRecord(in));
  int map[16];
  int units = 0;
  // Maps an old unit slot to its new one, or to -1 without a unit. It is taken from the input,
  // before the units move: in the messy set slots 0, 2, 4 and 5 become 0, 1, 2 and 3, and slot 1
  // becomes -1.
  for (int s = 0; s < 16; s++) map[s] = in.UPS[s].Name[0] != '\0' ? units++ : -1;
  if (r->SerialPort.Device[0] == '\0') copy_field(r->SerialPort.Device, "AUTO");
  if (r->EmailConfig.Port == 0) r->EmailConfig.Port = 25;
  if (r->EmailConfig.Timeout == 0) r->EmailConfig.Timeout = 5;
  // SaveINI writes this default to the file without storing it in the record, so it appears in the
  // record only after the new reading that this function models.
  if (r->EmailConfig.Subject[0] == '\0') copy_field(r->EmailConfig.Subject, "Vigent");
  if (r->PanelModemConfig.DeviceNo == 0) r->PanelModemConfig.DeviceNo = 1;
  if (r->WapConfig.Port == 0) r->WapConfig.Port = 9200;
  compact(r->Email, sizeof r->Email[0], 10, name_used);
  compact(r->SMS, sizeof r->SMS[0], 10, name_used);
  compact(r->Mess, sizeof r->Mess[0], 10, name_used);
  compact(r->UPS, sizeof r->UPS[0], 16, name_used);
  for (ScheduleEntry &e : r->Schedule) {
    // Entries without an action are dropped by the compaction below, so their references need no
    // care.
    if (e.Action == 0) continue;
    // A slot that exists but has no unit becomes 0xFFFF. A number of 16 or more was no slot to
    // begin with and is left alone.
    if (e.UpsIndex < 16) e.UpsIndex = map[e.UpsIndex] >= 0 ? static_cast<u16>(map[e.UpsIndex]) : 0xFFFF;
    // Eighteen hexadecimal digits and the NUL. Rebuilding the text also turns lower-case digits
    // into upper case.
    char d[19];
    snprintf(d, sizeof d, "%08X%04X%02X%02X%02X", e.StartTime, e.UpsIndex, e.Action, e.Period, e.Day);
    copy_field(e.Data, d);
  }
  compact(r->Schedule, sizeof r->Schedule[0], 16, schedule_used);
  for (GroupRecord &g : r->Groups) {
    u16 members[8] = {};
    int n = 0;
    for (int i = 0; i < 8; i++) {
      // Member numbers are one higher than the slot, hence the - 1 and + 1. Members without a unit
      // leave no gap: 3,0,5,2,40 becomes 2,3 followed by zeros.
      u16 m = g.UPS[i];
      if (m >= 1 && m <= 16 && map[m - 1] >= 0) members[n++] = static_cast<u16>(map[m - 1] + 1);
    }
    memcpy(g.UPS, members, sizeof members);
    compact(g.Events, sizeof g.Events[0], 64, event_used);
  }
  compact(r->Groups, sizeof r->Groups[0], 10, name_used);
  // A sensor without a name keeps its index untouched. For a named one 0xFF stands for a unit that
  // is gone, as 0xFFFF does in the wider field of a schedule.
  for (SensorRecord &s : r->Sensors)
    if (s.Name[0] != '\0' && s.IndexUPS < 16) s.IndexUPS = map[s.IndexUPS] >= 0 ? static_cast<u8>(map[s.IndexUPS]) : 0xFF;
  return r;
}

/* ---------------------------------------------------------------- helpers */

std::vector<std::string> dir_files(const std::string &dir) {
  std::vector<std::string> out;
  // Hidden names are listed as well, which is how the tests notice temporary files and journals. A
  // directory that cannot be opened gives an empty list.
  if (DIR *d = opendir(dir.c_str())) {
    while (struct dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
    closedir(d);
  }
  // readdir returns names in no fixed order, and the tests compare whole lists.
  std::sort(out.begin(), out.end());
  return out;
}

Files read_all(const vt::ProgramDir &dir) {
  Files f;
  for (const std::string &name : dir_files(dir.dir())) f[name] = dir.read(name);
  return f;
}

void write_all(const vt::ProgramDir &dir, const Files &files) {
  for (const auto &f : files) dir.write(f.first, f.second);
}

// The first offset where two records differ, as a readable place.
std::string first_difference(const ConfigRecord &a, const ConfigRecord &b) {
  const u8 *x = reinterpret_cast<const u8 *>(&a), *y = reinterpret_cast<const u8 *>(&b);
  for (size_t i = 0; i < sizeof a; i++)
    if (x[i] != y[i]) return "byte " + std::to_string(i) + ": " + std::to_string(x[i]) + " vs " + std::to_string(y[i]);
  return "";
}

// Takes a line for a section header if it starts with '[', which suffices because the other lines
// start with a key or a semicolon.
std::vector<std::string> section_names(const std::string &text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    if (text[pos] == '[') out.push_back(text.substr(pos + 1, text.find(']', pos) - pos - 1));
    pos = end + 1;
  }
  return out;
}

// Runs f with standard error captured: f's result, and the text in *err.
int with_stderr(int (*f)(), std::string *err) {
  testing::internal::CaptureStderr();
  int r = f();
  *err = testing::internal::GetCapturedStderr();
  return r;
}

class WritersDir : public ::testing::Test {
 protected:
  // LoadINI, SaveINI and RecoverSave work in the directory this global names. GoogleTest builds a
  // new fixture for every test, so each one starts in a directory of its own.
  void SetUp() override { copy_field(ProgramDir, dir_.dir().c_str()); }
  vt::ProgramDir dir_;
};

/* ---------------------------------------------------------------- round trip */

struct RoundTripCase {
  const char *name;
  // A function instead of a ready set, so the strings are built when the test runs and a failure
  // reported by full_width_set lands in that test.
  Files (*files)();
  bool canonical;  // comes back byte-identical
};

const RoundTripCase kRoundTrips[] = {
    {"canonical", canonical_set, true},
    {"full_width_high_bytes", full_width_set, true},
    {"messy", messy_set, false},
    {"vigent_ini_only", [] { return Files{{"vigent.ini", "[System]\nName=\"x\"\n"}}; }, false},
};

// GoogleTest finds this by its name and parameter type and prints the case by name; otherwise it
// would dump the bytes of the struct.
void PrintTo(const RoundTripCase &c, std::ostream *os) { *os << c.name; }

class RoundTrip : public WritersDir, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(RoundTrip, SaveOfLoadIsAFixpointAndChangesOnlyWhatIsDocumented) {
  const RoundTripCase &c = GetParam();
  Files set = c.files();
  write_all(dir_, set);
  ASSERT_EQ(LoadINI(), 0);
  // Copied before the save, because SaveINI itself stores defaults into INI; normalised() needs
  // the record as it was loaded.
  std::unique_ptr<ConfigRecord> loaded(new ConfigRecord(INI));
  ASSERT_EQ(SaveINI(), 0);
  Files first = read_all(dir_);
  if (c.canonical) {
    for (const auto &f : set) EXPECT_EQ(first[f.first], f.second) << f.first;
    // No file may be added to a canonical set, so the count has to match as well as the contents.
    EXPECT_EQ(first.size(), set.size());
  }

  // The documented normalisations are the only differences.
  ASSERT_EQ(LoadINI(), 0);
  std::unique_ptr<ConfigRecord> want = normalised(*loaded);
  // The whole record is compared byte by byte, so bytes behind the NUL of a text count too. On a
  // mismatch the first offset helps to find the field.
  EXPECT_EQ(memcmp(&INI, want.get(), sizeof INI), 0) << first_difference(INI, *want);

  // A second cycle writes the same bytes.
  ASSERT_EQ(SaveINI(), 0);
  Files second = read_all(dir_);
  EXPECT_EQ(second.size(), first.size());
  for (const auto &f : first) EXPECT_EQ(second[f.first], f.second) << f.first;
}

// The case name becomes part of the test name, where GoogleTest accepts just letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Sets, RoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const ::testing::TestParamInfo<RoundTripCase> &i) { return std::string(i.param.name); });

/* ---------------------------------------------------------------- layout */

TEST_F(WritersDir, CompactionAndReferencesFollowTheirUnits) {
  write_all(dir_, messy_set());
  ASSERT_EQ(LoadINI(), 0);
  ASSERT_EQ(SaveINI(), 0);
  std::string v = dir_.read("vigent.ini");
  EXPECT_EQ(v.compare(0, strlen(kHeader), kHeader), 0);
  // The numbers close up: Email_01 and 07 become 00 and 01 while the unnamed 03 is dropped, and
  // four of the units remain. The sections without numbers are written even though most were not
  // in the input.
  EXPECT_EQ(section_names(v),
            (std::vector<std::string>{"System", "Serial_00", "Network", "EmailConfig", "SMSConfig", "ModemConfig",
                                      "Email_00", "Email_01", "SMS_00", "Schedule_00", "Schedule_01",
                                      "Schedule_02", "Mess_00", "UPS_00", "UPS_01", "UPS_02", "UPS_03",
                                      "MessConfig", "VigentpanelModemConfig", "WapConfig", "FaxConfig",
                                      "VoiceConfig"}));
  EXPECT_NE(v.find("[UPS_01]\nName=\"C\"\n"), std::string::npos);
  EXPECT_NE(v.find("[UPS_03]\nName=\"F\"\n"), std::string::npos);
  // Units A, C, E, F move to slots 0..3: the schedule of F (slot 5) now
  // names slot 3; the one of the empty slot 1 names no unit; slot 20 was
  // never a unit and stays.
  EXPECT_NE(v.find("[Schedule_00]\nData=\"50A1B2C3000301020A\"\n"), std::string::npos);
  EXPECT_NE(v.find("[Schedule_01]\nData=\"50A1B2C3FFFF040100\"\n"), std::string::npos);
  EXPECT_NE(v.find("[Schedule_02]\nData=\"50A1B2C30014040100\"\n"), std::string::npos);
  EXPECT_EQ(v.find("UnknownKey"), std::string::npos);
  EXPECT_EQ(v.find("; hand-edited"), std::string::npos);

  // Members 3,0,5,2,40 (units C, E and nothing) become 2 and 3 in order.
  EXPECT_EQ(dir_.read("group_00.ini").substr(0, strlen(kHeader)), kHeader);
  std::string g = dir_.read("group_00.ini");
  // Event_04 is now Event_00. Event_30 follows as Event_01, since the deleted Event_09 between
  // them takes no number.
  EXPECT_NE(g.find("[UPS]\nUPS_00=2\nUPS_01=3\n\n[Event_00]\nType1=3\n"), std::string::npos);
  // 511 does not fit the 8 bits that are kept: 511 - 256 = 255.
  EXPECT_NE(g.find("[Event_01]\nType1=255\n"), std::string::npos);
  EXPECT_EQ(section_names(g), (std::vector<std::string>{"Common", "UPS", "Event_00", "Event_01"}));
  EXPECT_EQ(g.find("deleted"), std::string::npos);
  // The group loaded from group_02.ini is now group_00.ini, so its old file has to go; otherwise
  // the next reading would find the group twice. The file of the unnamed group 5 goes as well.
  EXPECT_FALSE(vt::file_exists(dir_.path("group_01.ini")));
  EXPECT_FALSE(vt::file_exists(dir_.path("group_02.ini")));
  EXPECT_FALSE(vt::file_exists(dir_.path("group_05.ini")));

  std::string s = dir_.read("sensor.ini");
  // Sensor 1 follows unit F from slot 5 to slot 3, while the slot of sensor 2 had no unit and
  // becomes 255. Sensor 7 is not in use and sensor 8 was out of range, so both keep their number.
  EXPECT_NE(s.find("[Sensor_01]\nName=\"t\"\nSensorType=0\nIndexUPS=3\n"), std::string::npos);
  EXPECT_NE(s.find("[Sensor_02]\nName=\"u\"\nSensorType=0\nIndexUPS=255\n"), std::string::npos);
  EXPECT_NE(s.find("[Sensor_07]\nName=\"\"\nSensorType=0\nIndexUPS=4\n"), std::string::npos);  // not in use
  EXPECT_NE(s.find("[Sensor_08]\nName=\"far\"\nSensorType=0\nIndexUPS=40\n"), std::string::npos);

  // The same unit is named before and after a new reading.
  ASSERT_EQ(LoadINI(), 0);
  // Group members count from 1 and need the - 1 here; schedules and sensors hold the slot itself.
  EXPECT_EQ(field_str(INI.UPS[INI.Groups[0].UPS[0] - 1].Name), "C");
  EXPECT_EQ(field_str(INI.UPS[INI.Groups[0].UPS[1] - 1].Name), "E");
  EXPECT_EQ(field_str(INI.UPS[INI.Schedule[0].UpsIndex].Name), "F");
  EXPECT_EQ(field_str(INI.UPS[INI.Sensors[1].IndexUPS].Name), "F");
}

TEST_F(WritersDir, WriterDefaultsNumbersAndFullFields) {
  // The name has the full 20 characters, and both numbers lie above 32767, where a signed 16-bit
  // value would turn negative.
  dir_.write("vigent.ini", "[System]\nPasswordProtection=65535\n[UPS_00]\nName=\"" + std::string(20, 'N') +
                               "\"\nUPSShutdownDelay=40000\n");
  ASSERT_EQ(LoadINI(), 0);
  ASSERT_EQ(SaveINI(), 0);
  std::string v = dir_.read("vigent.ini");
  for (const char *line : {"[Serial_00]\nDevice=\"AUTO\"\n", "\nPort=25\n", "\nTimeout=5\n", "\nSubject=\"Vigent\"\n",
                           "\nDeviceNo=1\n", "[WapConfig]\nAllowed=0\nPort=9200\n", "\nPasswordProtection=65535\n",
                           "\nUPSShutdownDelay=40000\n"})
    EXPECT_NE(v.find(line), std::string::npos) << line;
  EXPECT_NE(v.find("[UPS_00]\nName=\"" + std::string(20, 'N') + "\"\nType=\"\"\n"), std::string::npos);
  // No number may be written as negative. This works because neither the header nor the texts of
  // this fixture contain a hyphen.
  EXPECT_EQ(v.find('-'), std::string::npos);
  // Jobs and sensors are written whole, also when none was loaded.
  EXPECT_EQ(section_names(dir_.read("jobs.ini")).size(), 30u);
  EXPECT_EQ(section_names(dir_.read("jobsSTS.ini")).size(), 30u);
  EXPECT_EQ(section_names(dir_.read("sensor.ini")).size(), 32u);
  EXPECT_EQ(section_names(dir_.read("sensor.ini")).back(), "Sensor_31");
  EXPECT_NE(dir_.read("jobs.ini").find("[Job_29]\nLog=0\n"), std::string::npos);
  // Stored into the record, except the subject.
  EXPECT_EQ(field_str(INI.SerialPort.Device), "AUTO");
  EXPECT_EQ(INI.EmailConfig.Port, 25);
  EXPECT_EQ(INI.EmailConfig.Timeout, 5);
  // The subject is the exception: the file gets "Vigent", while the record stays empty until the
  // next reading.
  EXPECT_EQ(field_str(INI.EmailConfig.Subject), "");
  EXPECT_EQ(INI.PanelModemConfig.DeviceNo, 1);
  EXPECT_EQ(INI.WapConfig.Port, 9200);
}

TEST_F(WritersDir, GroupFilesAreNumberedByCountAndStaleOnesRemoved) {
  dir_.write("vigent.ini", "[UPS_00]\nName=\"a\"\n");
  // One file for each of the ten group slots, so any number that the save does not use again shows
  // up as a leftover.
  for (int n = 0; n < 10; n++) dir_.write("group_0" + std::to_string(n) + ".ini", "[Common]\nName=\"old\"\n");
  ASSERT_EQ(LoadINI(), 0);
  // The groups are replaced in memory after loading, so the files of the save must come from the
  // record and not from what was on disk.
  memset(INI.Groups, 0, sizeof INI.Groups);
  copy_field(INI.Groups[0].Name, "zero");
  copy_field(INI.Groups[2].Name, "two");
  // Place 3 with places 0 to 2 empty: in the file this member moves up to UPS_00.
  INI.Groups[2].UPS[3] = 1;
  ASSERT_EQ(SaveINI(), 0);
  EXPECT_EQ(dir_files(dir_.dir()), (std::vector<std::string>{"group_00.ini", "group_01.ini", "jobs.ini",
                                                              "jobsSTS.ini", "sensor.ini", "vigent.ini"}));
  EXPECT_NE(dir_.read("group_00.ini").find("[Common]\nName=\"zero\"\n"), std::string::npos);
  EXPECT_NE(dir_.read("group_00.ini").find("[UPS]\n\n"), std::string::npos);  // no members: empty section
  EXPECT_NE(dir_.read("group_01.ini").find("[Common]\nName=\"two\"\n"), std::string::npos);
  EXPECT_NE(dir_.read("group_01.ini").find("[UPS]\nUPS_00=1\n\n"), std::string::npos);
}

TEST_F(WritersDir, AnExistingFileKeepsItsModeAndOwnerANewOneIs0600) {
  dir_.write("vigent.ini", "[System]\nName=\"x\"\n");
  dir_.write("jobs.ini", "");
  ASSERT_EQ(chmod(dir_.path("vigent.ini").c_str(), 0640), 0);
  // Giving a file to another user needs root rights, so the test must run as root. The ids differ
  // from those of the process, so a replacement file that does not take over the owner is noticed.
  ASSERT_EQ(chown(dir_.path("vigent.ini").c_str(), 1234, 5678), 0);
  ASSERT_EQ(chmod(dir_.path("jobs.ini").c_str(), 0644), 0);
  ASSERT_EQ(LoadINI(), 0);
  ASSERT_EQ(SaveINI(), 0);
  struct stat st;
  ASSERT_EQ(stat(dir_.path("vigent.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 5678u);
  ASSERT_EQ(stat(dir_.path("jobs.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // sensor.ini did not exist before, so it gets the mode of a new file.
  ASSERT_EQ(stat(dir_.path("sensor.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

/* ---------------------------------------------------------------- all or nothing */

struct FailureCase {
  const char *name;
  void (*arrange)(const vt::ProgramDir &dir);  // after loading, before saving
  const char *file;                             // the file named on stderr
  int err;
};

void limit_file_size(const vt::ProgramDir &) {
  // Writing past the limit raises SIGXFSZ, which would end the test process. Ignored, it makes the
  // write fail with EFBIG, the error the case expects.
  signal(SIGXFSZ, SIG_IGN);
  // vigent.ini fits, jobs.ini does not.
  struct rlimit rl = {8000, RLIM_INFINITY};
  setrlimit(RLIMIT_FSIZE, &rl);
}

// Each case stops the save at a different point: replacing a file, removing a group file that is
// no longer needed, reaching the directory at all, and writing the contents. The file and the
// error code are what SaveINI must report.
const FailureCase kFailures[] = {
    {"jobs_ini_is_a_directory",
     [](const vt::ProgramDir &d) {
       unlink(d.path("jobs.ini").c_str());
       // A regular file cannot take the place of a directory, so the save fails at jobs.ini,
       // although vigent.ini could be replaced.
       mkdir(d.path("jobs.ini").c_str(), 0700);
     },
     "jobs.ini", EISDIR},
    {"stale_group_file_is_a_directory",
     [](const vt::ProgramDir &d) { mkdir(d.path("group_07.ini").c_str(), 0700); }, "group_07.ini", EISDIR},
    {"program_dir_below_a_regular_file",
     [](const vt::ProgramDir &d) { copy_field(ProgramDir, (d.dir() + "vigent.ini/").c_str()); }, "vigent.ini",
     ENOTDIR},
    {"write_fails_past_the_file_size_limit", limit_file_size, "jobs.ini", EFBIG},
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

class SaveFailure : public WritersDir, public ::testing::WithParamInterface<FailureCase> {
 protected:
  // Limit and signal handling belong to the process and not to the fixture, so without this the
  // following tests would run with them too. It can be called more than once.
  void TearDown() override {
    struct rlimit rl = {RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &rl);
    signal(SIGXFSZ, SIG_DFL);
  }
};

TEST_P(SaveFailure, EveryOldFileStaysAsItWas) {
  const FailureCase &c = GetParam();
  write_all(dir_, canonical_set());
  // Loaded into slot 4 and cleared again below, so a complete save would remove this file. It must
  // still be there after a failed one.
  dir_.write("group_04.ini", "[Common]\nName=\"stale\"\n");
  ASSERT_EQ(LoadINI(), 0);
  // Gives vigent.ini new contents, so a replacement that was not taken back would show in the
  // comparison.
  copy_field(INI.SystemSettings.Name, "changed");
  memset(&INI.Groups[4], 0, sizeof INI.Groups[4]);
  c.arrange(dir_);
  // Read after arrange, which may itself remove files or create directories; what counts is the
  // state just before the save.
  Files before = read_all(dir_);
  std::vector<std::string> names = dir_files(dir_.dir());
  std::string err;
  int r = with_stderr(SaveINI, &err);
  // Called by hand to lift the size limit as soon as the save is over. GoogleTest calls it again
  // after the test, which changes nothing.
  TearDown();
  EXPECT_EQ(r, c.err);
  EXPECT_NE(err.find(c.file), std::string::npos) << err;
  EXPECT_NE(err.find(strerror(c.err)), std::string::npos) << err;
  // Contents and names are both checked: the loop finds a changed or missing file, and the list
  // below finds an additional one.
  for (const auto &f : before) EXPECT_EQ(dir_.read(f.first), f.second) << f.first;
  EXPECT_EQ(dir_files(dir_.dir()), names);  // no temporary file left behind
}

INSTANTIATE_TEST_SUITE_P(Cases, SaveFailure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase> &i) { return std::string(i.param.name); });


/* ---------------------------------------------------------------- a save cut short */

// The start after a cut save removes only what a save leaves beside the set
// (its temporary files and second names); other hidden files stay.
TEST_F(WritersDir, RecoveryRemovesOnlyASavesLeftovers) {
  write_all(dir_, canonical_set());
  // The forms a save leaves behind: a dot, the name of a file of the set and either six letters or
  // digits or "old", and the same for the journal's temporary file. group_04 and group_09 are not
  // in the canonical set but are possible names, so they count as well.
  const std::vector<std::string> leftovers = {".vigent.ini.AbC123", ".group_04.ini.zzzzzz", ".jobs.ini.old",
                                              ".group_09.ini.old", ".vigentconf.save.Q1w2E3"};
  // Each name misses a leftover's form by one detail: another ending, five characters instead of
  // six, a file outside the set, a group number of one digit, a character that is neither letter
  // nor digit, no leading dot, or something after "old".
  const std::vector<std::string> others = {".vigent.ini.bak", ".jobs.ini.12345", ".notes.Ab12Cd", ".group_4.ini.old",
                                           ".vigent.ini.AbC12!", "vigent.ini.AbC123", ".sensor.ini.old~"};
  for (const std::string &n : leftovers) dir_.write(n, "x");
  for (const std::string &n : others) dir_.write(n, "x");
  Files before = read_all(dir_);
  EXPECT_EQ(RecoverSave(), SAVE_LEFTOVERS_REMOVED);
  Files after = read_all(dir_);
  for (const std::string &n : leftovers) EXPECT_EQ(after.count(n), 0u) << n;
  for (const auto &f : before) {
    if (std::find(leftovers.begin(), leftovers.end(), f.first) == leftovers.end()) {
      EXPECT_EQ(after[f.first], f.second) << f.first;
    }
  }
  // Together with the loop this shows that nothing else disappeared and that recovery left no file
  // of its own.
  EXPECT_EQ(after.size(), before.size() - leftovers.size());
  // A second run reports that there was nothing to do, so it can be repeated at every start.
  EXPECT_EQ(RecoverSave(), SAVE_NOTHING_LEFT);
}

// A journal that no save wrote is never acted on: the start is refused with
// the journal named, and every file stays as it is.
struct BadJournal {
  const char *name;
  std::string text;
};

void PrintTo(const BadJournal &c, std::ostream *os) { *os << c.name; }

class RecoveryRefused : public WritersDir, public ::testing::WithParamInterface<BadJournal> {};

TEST_P(RecoveryRefused, TouchesNothing) {
  write_all(dir_, canonical_set());
  // The target of the first bad journal, along with a hidden second name beside it: acting on that
  // journal would delete or replace one of the two.
  dir_.write("notes.txt", "mine");
  dir_.write(".notes.txt.old", "mine too");
  dir_.write(".vigentconf.save", GetParam().text);
  Files before = read_all(dir_);
  std::string err;
  int r = with_stderr(RecoverSave, &err);
  EXPECT_EQ(r, SAVE_NOT_UNDONE);
  EXPECT_NE(err.find(".vigentconf.save"), std::string::npos) << err;
  // The comparison includes the journal, which must stay in place so that the next start is
  // refused as well.
  EXPECT_TRUE(read_all(dir_) == before) << testing::PrintToString(dir_files(dir_.dir()));
}

// A journal line is a step letter, a space, a file name and a line feed. In "cut_line" the first
// line is complete, but it must not be carried out either, because the last one breaks off: the
// journal is judged as a whole before any step.
const BadJournal kBadJournals[] = {
    {"other_file", "N notes.txt\n"},
    {"path_outside", "R ../vigent.ini\n"},
    {"unknown_step", "X vigent.ini\n"},
    {"cut_line", "R vigent.ini\nN group_0"},
    {"the_journal_itself", "N vigentconf.save\n"},
};

INSTANTIATE_TEST_SUITE_P(Journals, RecoveryRefused, ::testing::ValuesIn(kBadJournals),
                         [](const ::testing::TestParamInfo<BadJournal> &i) { return std::string(i.param.name); });

// While another save's journal is in place a save refuses at once, before
// replacing anything: the two would mix their sets.
TEST_F(WritersDir, ASecondSaveAtTheSameTimeRefuses) {
  write_all(dir_, canonical_set());
  ASSERT_EQ(LoadINI(), 0);
  // With a changed record a save that went ahead would alter vigent.ini, so the unchanged
  // directory proves the refusal.
  copy_field(INI.SystemSettings.Name, "changed");
  // A well-formed journal, so the refusal comes from its presence and not from its contents.
  dir_.write(".vigentconf.save", "R vigent.ini\n");
  Files before = read_all(dir_);
  std::string err;
  int r = with_stderr(SaveINI, &err);
  EXPECT_EQ(r, EEXIST);
  EXPECT_NE(err.find(".vigentconf.save"), std::string::npos) << err;
  // The journal belongs to the other save, so the refused one must leave it where it is and also
  // clear away any temporary file of its own.
  EXPECT_TRUE(read_all(dir_) == before) << testing::PrintToString(dir_files(dir_.dir()));
}

}  // namespace
