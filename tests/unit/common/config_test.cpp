// Keys landing in their fields: every key descriptor of the five file kinds
// checked through the reader, hand-written expectations at the record offsets
// other programs rely on, the read-time rules of numbers and switches, and
// the agreement of the name tables with the descriptors.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/config.h"
#include "support/tempdir.h"
#include "support/test_names.h"

namespace {

// Makes a temporary directory and points the global ProgramDir at it, so that the loaders find the
// files a test writes. The destructor removes the directory but leaves ProgramDir as it is, so the
// object has to outlive every load, and each test that reads files makes its own.
class IniDir {
 public:
  IniDir() {
    // A constructor cannot use the ASSERT macros, because they return a void expression on
    // failure. ADD_FAILURE records the failure and the constructor goes on with an empty dir_.
    dir_ = vt::make_temp_dir("vigent-cfg");
    if (dir_.empty()) ADD_FAILURE() << "mkdtemp failed";
    copy_field(ProgramDir, dir_.c_str());
  }
  ~IniDir() { vt::remove_tree(dir_); }
  // A copy would remove the same tree a second time, and the first destructor would take the files
  // away from the object still in use.
  IniDir(const IniDir &) = delete;
  IniDir &operator=(const IniDir &) = delete;

  // Nothing is put between the two parts, so dir_ has to end with a slash, as ProgramDir does.
  std::string path(const std::string &name) const { return dir_ + name; }
  // Replaces the whole file, which lets the sweep below write the same name again for each key.
  // The size comes from the string, so NUL and CR bytes reach the file unchanged. A failed ASSERT
  // leaves only this function; the calling test runs on with the failure recorded.
  void write(const std::string &name, const std::string &text) const {
    FILE *f = fopen(path(name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(text.data(), 1, text.size(), f), text.size());
    fclose(f);
  }

 private:
  std::string dir_;
};

// Indexed by the kind number, so the order has to follow the INI_KIND values: 0 for vigent.ini, 1
// for jobs.ini, 2 for the group files, 3 for sensor.ini and 4 for jobsSTS.ini. The case tables
// below use these numbers directly.
const char *const kFileOfKind[INI_KINDS] = {"vigent.ini", "jobs.ini", "group_04.ini", "sensor.ini", "jobsSTS.ini"};
// The number has to match the file name at index 2 above, because LoadGroupsINI picks the slot
// from the name. The same number goes to ini_block_offset and selects INI.Groups in the
// expectations.
const int kGroupSlot = 4;  // the group files of these tests are group_04.ini

// Clears INI and reads one file of the given kind (group files into slot 4).
void load_kind(const IniDir &dir, int kind, const std::string &text) {
  dir.write(kFileOfKind[kind], text);
  // With the record at zero, a nonzero byte after the load can only come from the file just
  // written. Without this the sweep would report what the previous key left behind.
  memset(&INI, 0, sizeof INI);
  // LoadGroupsINI looks up its files in ProgramDir by itself. Its result is not checked, since it
  // is that of the last group file, which is absent here although slot 4 was read.
  if (kind == INI_KIND_GROUP)
    LoadGroupsINI();
  else
    ASSERT_EQ(EncodeINIFile(kind, dir.path(kFileOfKind[kind]).c_str()), 0);
}

// Copies the two bytes out, so the offset needs no alignment and the record is not read through a
// pointer of another type. The value is in the byte order of the machine. The caller keeps off + 2
// within the object.
u16 u16_at(const void *base, size_t off) {
  u16 v;
  memcpy(&v, static_cast<const u8 *>(base) + off, sizeof v);
  return v;
}

// Looks at every byte of the record, so a value stored in a wrong place is counted too. Zero means
// that nothing was stored except perhaps zeros.
size_t nonzero_bytes(const ConfigRecord &r) {
  const u8 *p = reinterpret_cast<const u8 *>(&r);
  size_t n = 0;
  for (size_t i = 0; i < sizeof r; i++) n += p[i] != 0;
  return n;
}

/* ---------------------------------------------------------------- descriptor sweep */

// The first section of a kind that reads a key group into a block the record holds.
int first_held_section(int kind, int group) {
  // Goes through the sections in index order and passes over those that have a name but no place
  // in the record, for which ini_block_offset is negative. For the UPS keys of kind 0 the answer
  // is 63, the index of UPS_00.
  for (int s = 0; s < INI_SECTIONS; s++)
    if (section_key_group(kind, s) == group && ini_block_offset(kind, s, kGroupSlot) >= 0) return s;
  // No section of this kind both uses the group and has a block. The sweep stops on this, because
  // it would have no field to look at.
  return -1;
}

// For every key of every group: a line with a distinctive value changes the
// field at the descriptor's offset, exactly width bytes of it, and nothing else.
TEST(ConfigKeys, EveryKeyLandsInItsFieldAndNowhereElse) {
  IniDir dir;
  int checked = 0;
  std::vector<u8> before(sizeof(ConfigRecord));
  for (int kind = 0; kind < INI_KINDS; kind++) {
    for (int group = 0; group < INI_KEY_GROUPS; group++) {
      int count = 0;
      const KeyDesc *keys = key_table(kind, group, &count);
      // Not every kind uses every key group; a null table means there is nothing to check for this
      // pair.
      if (keys == nullptr) continue;
      int section = first_held_section(kind, group);
      ASSERT_GE(section, 0) << "kind " << kind << " group " << group;
      // Start of the section's block, counted from the start of ConfigRecord. The slot number
      // matters for the group files, whose blocks repeat once per group.
      long block = ini_block_offset(kind, section, kGroupSlot);
      for (int k = 0; k < count; k++) {
        const KeyDesc &d = keys[k];
        SCOPED_TRACE(std::string(SectionNames[kind][section]) + " " + d.name);
        std::string value;
        // The text is three characters longer than the field, so it shows both that the field is
        // filled to its last byte and that the rest does not run into the next field. The first
        // letter moves with the key index: key 0 starts with A, key 2 with C, which tells
        // neighbouring fields apart.
        if (d.encoding == KEY_TEXT)
          for (size_t i = 0; i < d.width + 3u; i++) value += static_cast<char>('A' + (i + k) % 26);
        else
          value = "4660";  // 0x1234
        // The file holds one header and one key line, and load_kind clears the record first, so
        // each key is tested without traces of the one before.
        load_kind(dir, kind, "[" + std::string(SectionNames[kind][section]) + "]\n" + d.name + "=" + value + "\n");

        const u8 *rec = reinterpret_cast<const u8 *>(&INI);
        // The descriptor counts from the start of its block, so both offsets are added to get the
        // place in the whole record.
        size_t off = static_cast<size_t>(block) + d.offset;
        for (size_t i = 0; i < sizeof(ConfigRecord); i++)
          if ((i < off || i >= off + d.width) && rec[i] != 0) {
            // One stray byte is enough to fail the key; the break keeps a misplaced long text from
            // printing a message for each of its bytes.
            ADD_FAILURE() << "byte " << i << " changed, field at " << off;
            break;
          }
        // The number 4660 is 0x1234, whose two bytes differ, so each encoding leaves its own mark.
        // KEY_U8 keeps the low byte 0x34, KEY_U16 keeps 0x1234, and KEY_FLAG16 fills two bytes but
        // keeps only the low byte of the number, 0x0034. A flag with KEY_RULE_ALWAYS_ZERO stays 0
        // whatever the line says.
        switch (d.encoding) {
          // A full text field has no terminator, so the comparison takes exactly width bytes
          // instead of looking for a NUL.
          case KEY_TEXT: EXPECT_EQ(std::string(reinterpret_cast<const char *>(rec + off), d.width), value.substr(0, d.width)); break;
          case KEY_U8: EXPECT_EQ(rec[off], 0x34); break;
          case KEY_U16: EXPECT_EQ(u16_at(rec, off), 0x1234); break;
          case KEY_FLAG16: EXPECT_EQ(u16_at(rec, off), d.rule == KEY_RULE_ALWAYS_ZERO ? 0 : 0x34); break;
          default: ADD_FAILURE() << "unknown encoding";
        }
        // Counted so that the total after the loops catches a table that has become shorter or
        // null; the loops alone would pass over it without a failure.
        checked++;
      }
    }
  }
  // 26+6+10+11+4+9+2+2+1+1+26+1+5+2+6+5 keys of vigent.ini, 25 + 25 job
  // keys, 9 + 8 + 37 group keys, 13 sensor keys.
  EXPECT_EQ(checked, 117 + 50 + 54 + 13);
}

// The descriptors of a block's key groups cover its bytes without overlap;
// only the decoded schedule fields and the group events (their own group)
// lie outside the keys of their block.
TEST(ConfigKeys, DescriptorsTileTheirBlocks) {
  // One block of the record with the key groups whose descriptor offsets count from its start. A
  // block may be filled by more than one group, as the group record is by its common keys and its
  // UPS keys.
  struct Tile {
    int kind;
    std::vector<int> groups;
    size_t size;     // bytes of the block
    size_t covered;  // bytes that keys fill
  };
  // In most rows covered equals size, which means a block without gaps. ScheduleEntry has 20 bytes
  // filled by its key, the rest being decoded fields. The group record is measured only up to
  // Events, whose bytes have their own row. A new field needs a descriptor, or its row fails.
  const Tile tiles[] = {
      {0, {KG_SYSTEM}, sizeof(SystemSettings), sizeof(SystemSettings)},
      {0, {KG_SERIAL}, sizeof(SerialPortEntry), sizeof(SerialPortEntry)},
      {0, {KG_NETWORK}, sizeof(NetworkSettings), sizeof(NetworkSettings)},
      {0, {KG_EMAIL_CONFIG}, sizeof(EmailSettings), sizeof(EmailSettings)},
      {0, {KG_SMS_CONFIG}, sizeof(SmsSettings), sizeof(SmsSettings)},
      {0, {KG_MODEM_CONFIG}, sizeof(ModemSettings), sizeof(ModemSettings)},
      {0, {KG_EMAIL}, sizeof(EmailRecipient), sizeof(EmailRecipient)},
      {0, {KG_SMS}, sizeof(SmsRecipient), sizeof(SmsRecipient)},
      {0, {KG_SCHEDULE}, sizeof(ScheduleEntry), 20},
      {0, {KG_MESS}, sizeof(MessageRecipient), sizeof(MessageRecipient)},
      {0, {KG_UPS}, sizeof(UpsConfig), sizeof(UpsConfig)},
      {0, {KG_MESS_CONFIG}, sizeof(MessageSettings), sizeof(MessageSettings)},
      {0, {KG_PANEL_MODEM}, sizeof(PanelModemSettings), sizeof(PanelModemSettings)},
      {0, {KG_WAP}, sizeof(WapSettings), sizeof(WapSettings)},
      {0, {KG_FAX}, sizeof(FaxSettings), sizeof(FaxSettings)},
      {0, {KG_VOICE}, sizeof(VoiceSettings), sizeof(VoiceSettings)},
      {1, {KG_JOB}, sizeof(JobRecord), sizeof(JobRecord)},
      {4, {KG_JOB}, sizeof(JobRecord), sizeof(JobRecord)},
      {2, {KG_GROUP_COMMON, KG_GROUP_UPS}, offsetof(GroupRecord, Events), offsetof(GroupRecord, Events)},
      {2, {KG_GROUP_EVENT}, sizeof(GroupEventRecord), sizeof(GroupEventRecord)},
      {3, {KG_SENSOR}, sizeof(SensorRecord), sizeof(SensorRecord)},
  };
  for (const Tile &t : tiles) {
    // One counter for each byte of the block, holding how many keys have claimed it so far.
    std::vector<int> owner(t.size, 0);
    size_t covered = 0;
    for (int g : t.groups) {
      int count = 0;
      const KeyDesc *keys = key_table(t.kind, g, &count);
      ASSERT_NE(keys, nullptr);
      for (int k = 0; k < count; k++) {
        // Has to come before the loop and has to be fatal: a descriptor reaching past the block
        // would index owner out of its range.
        ASSERT_LE(keys[k].offset + keys[k].width, t.size) << keys[k].name;
        for (size_t i = keys[k].offset; i < keys[k].offset + keys[k].width; i++) {
          // The old value is compared and then raised, so the first key to claim a byte sees 0 and
          // a second one sees 1 and fails.
          EXPECT_EQ(owner[i]++, 0) << "kind " << t.kind << " key " << keys[k].name << " overlaps at " << i;
          covered++;
        }
      }
    }
    // Both checks are needed. One byte claimed twice and another left free would still add up to
    // the right sum, and a gap alone would never show in owner.
    EXPECT_EQ(covered, t.covered) << "kind " << t.kind << " group " << t.groups[0];
  }
}

/* ---------------------------------------------------------------- named fields */

struct FieldCase {
  // Becomes part of the test's name, so it has to be unique in the table and made of letters,
  // digits and underscores only.
  const char *name;
  int kind;
  std::string text;
  // Called after the load. It has to be a function, since the table is built before any file has
  // been read into INI.
  std::function<std::string()> got;
  std::string want;
};

// Turns numbers into text so that one case can join several fields. There is no separator: in
// JobSts29 the 601 of JobsSTS and the 0 of the untouched Jobs give "6010".
std::string num(unsigned v) { return std::to_string(v); }

// The number cases follow from keeping the low bits. 300 is 256 + 44, so a byte holds 44;
// 99999999999 is 0x174876E7FF, so 16 bits hold 0xE7FF, which is 59391. The long run of nines is
// one less than a multiple of 256, hence 255. A 16-bit flag keeps one byte, so 257 gives 1 while
// the plain LogDelay beside it keeps 257. The WapConfig port is replaced after this cut: 65536
// becomes 0 and so reads as 9200.
const FieldCase kFieldCases[] = {
    {"SystemPassword", 0, "[System]\nPasswordProtection=294\n", [] { return num(INI.SystemSettings.PasswordProtection); }, "294"},
    {"SystemNodemon", 0, "[System]\nNodemon=1\n", [] { return num(INI.SystemSettings.Nodemon); }, "1"},
    {"SerialDevice", 0, "[Serial_00]\nDevice=\"/dev/ttyS0\"\nCheckRate=3\n",
     [] { return field_str(INI.SerialPort.Device) + num(INI.SerialPort.CheckRate); }, "/dev/ttyS03"},
    {"NetworkPort", 0, "[Network]\nPort=5002\nHTTPPath=\"/var/www\"\n",
     [] { return num(INI.Network.Port) + field_str(INI.Network.HTTPPath); }, "5002/var/www"},
    {"EmailRecipient9", 0, "[Email_09]\nEmailAddress=\"a@b\"\n", [] { return field_str(INI.Email[9].EmailAddress); }, "a@b"},
    {"SmsRecipient2", 0, "[SMS_02]\nTelNumber=\"+4212\"\n", [] { return field_str(INI.SMS[2].TelNumber); }, "+4212"},
    {"Schedule15", 0, "[Schedule_15]\nData=\"5F5E10000002030200\"\n", [] { return field_str(INI.Schedule[15].Data); },
     "5F5E10000002030200"},
    {"Mess3", 0, "[Mess_03]\nName=\"ops\"\n", [] { return field_str(INI.Mess[3].Name); }, "ops"},
    {"Ups5", 0, "[UPS_05]\nPort=\"/dev/ttyS1\"\nSNMPSetComm=\"priv\"\nUPSShutdownDelay=120\n",
     [] { return field_str(INI.UPS[5].Port) + field_str(INI.UPS[5].SNMPSetComm) + num(INI.UPS[5].UPSShutdownDelay); },
     "/dev/ttyS1priv120"},
    {"Ups15", 0, "[UPS_15]\nName=\"Last\"\n", [] { return field_str(INI.UPS[15].Name); }, "Last"},
    {"EmailConfig", 0, "[EmailConfig]\nPassword=\"pw\"\nPort=25\n",
     [] { return field_str(INI.EmailConfig.Password) + num(INI.EmailConfig.Port); }, "pw25"},
    {"SmsConfig", 0, "[SMSConfig]\nSMSCentre=\"+421\"\nType=1\n",
     [] { return field_str(INI.SMSConfig.SMSCentre) + num(INI.SMSConfig.Type); }, "+4211"},
    {"ModemConfig", 0, "[ModemConfig]\nIncommingAllowed=1\n", [] { return num(INI.ModemConfig.IncommingAllowed); }, "1"},
    {"MessConfig", 0, "[MessConfig]\nType=2\n", [] { return num(INI.MessConfig.Type); }, "2"},
    {"PanelModem", 0, "[VigentpanelModemConfig]\nDeviceNo=7\n", [] { return num(INI.PanelModemConfig.DeviceNo); }, "7"},
    {"Fax", 0, "[FaxConfig]\nNumber=\"123\"\n", [] { return field_str(INI.FaxConfig.Number); }, "123"},
    {"Voice", 0, "[VoiceConfig]\nRetry=4\n", [] { return num(INI.VoiceConfig.Retry); }, "4"},
    {"Job29", 1, "[Job_29]\nVoiceDelay=600\nMessage=\"m\"\n",
     [] { return num(INI.Jobs[29].VoiceDelay) + field_str(INI.Jobs[29].Message); }, "600m"},
    {"JobSts29", 4, "[Job_29]\nVoiceDelay=601\n", [] { return num(INI.JobsSTS[29].VoiceDelay) + num(INI.Jobs[29].VoiceDelay); }, "6010"},
    {"Sensor31", 3, "[Sensor_31]\nDgOutputSensor=9\nTempThrDown=300\n",
     [] { return num(INI.Sensors[31].DgOutputSensor) + num(INI.Sensors[31].TempThrDown); }, "9300"},
    {"GroupMember", 2, "[UPS]\nUPS_02=3\n", [] { return num(INI.Groups[kGroupSlot].UPS[2]); }, "3"},
    {"GroupCommon", 2, "[Common]\nName=\"G\"\nRedundancyLevel=1\nUPSShutdownDelay=90\n",
     [] { return field_str(INI.Groups[kGroupSlot].Name) + num(INI.Groups[kGroupSlot].RedundancyLevel) +
                 num(INI.Groups[kGroupSlot].UPSShutdownDelay); },
     "G190"},
    {"GroupEvent63", 2, "[Event_63]\nPriority6=254\nMessage=\"e\"\n",
     [] { return num(INI.Groups[kGroupSlot].Events[63].Priority[5]) + field_str(INI.Groups[kGroupSlot].Events[63].Job.Message); },
     "254e"},

    // Numbers: low bits of the decimal value, whatever its length or sign.
    {"U8LowBits", 0, "[System]\nLanguage=300\n", [] { return num(INI.SystemSettings.Language); }, "44"},
    {"U16MinusOne", 0, "[System]\nDataLogRate=-1\n", [] { return num(INI.SystemSettings.DataLogRate); }, "65535"},
    {"U16Overflow", 0, "[System]\nDataLogRate=99999999999\n", [] { return num(INI.SystemSettings.DataLogRate); }, "59391"},
    {"U8Overflow", 0, "[System]\nLanguage=99999999999999999999999\n", [] { return num(INI.SystemSettings.Language); },
     num(static_cast<u8>(0xFFu))},
    {"PlusSign", 0, "[System]\nDataLog=+12\n", [] { return num(INI.SystemSettings.DataLog); }, "12"},
    {"DigitsThenText", 0, "[System]\nDataLogMax=12abc\n", [] { return num(INI.SystemSettings.DataLogMax); }, "12"},
    {"NoDigits", 0, "[System]\nDataLogMax=5\nDataLogMax=abc\n", [] { return num(INI.SystemSettings.DataLogMax); }, "0"},
    {"SignOnly", 0, "[System]\nDataLogMin=-\n", [] { return num(INI.SystemSettings.DataLogMin); }, "0"},
    {"QuotedNumber", 0, "[System]\nDataLogMin=\"42\"\n", [] { return num(INI.SystemSettings.DataLogMin); }, "42"},
    {"BlankInsideNumber", 0, "[System]\nDataLogMin=4 2\n", [] { return num(INI.SystemSettings.DataLogMin); }, "4"},
    {"Flag16KeepsLowByte", 1, "[Job_00]\nLog=257\nLogDelay=257\n",
     [] { return num(INI.Jobs[0].Log) + "," + num(INI.Jobs[0].LogDelay); }, "1,257"},
    {"Flag16MinusOne", 1, "[Job_00]\nExecute=-1\n", [] { return num(INI.Jobs[0].Execute); }, "255"},
    {"GroupTypeFlag16", 2, "[Event_00]\nType1=259\n", [] { return num(INI.Groups[kGroupSlot].Events[0].Type[0]); }, "3"},

    // Texts: the first N characters, no terminator when full.
    {"Name32NoTerminator", 0, "[System]\nName=" + std::string(40, 'n') + "\nLocation=L\n",
     [] { return std::string(INI.SystemSettings.Name, 32) + field_str(INI.SystemSettings.Location); }, std::string(32, 'n') + "L"},
    {"File300Keeps260", 1, "[Job_07]\nFile=\"" + std::string(300, 'f') + "\"\n",
     [] { return std::string(INI.Jobs[7].File, 260) + num(INI.Jobs[7].LocalMessage); }, std::string(260, 'f') + "0"},

    // WapConfig Port: 0, empty or not a number reads as 9200; no line leaves 0.
    {"WapPortZero", 0, "[WapConfig]\nPort=0\n", [] { return num(INI.WapConfig.Port); }, "9200"},
    {"WapPortEmpty", 0, "[WapConfig]\nPort=\n", [] { return num(INI.WapConfig.Port); }, "9200"},
    {"WapPortText", 0, "[WapConfig]\nPort=\"abc\"\n", [] { return num(INI.WapConfig.Port); }, "9200"},
    {"WapPort65536", 0, "[WapConfig]\nPort=65536\n", [] { return num(INI.WapConfig.Port); }, "9200"},
    {"WapPortSet", 0, "[WapConfig]\nPort=9300\n", [] { return num(INI.WapConfig.Port); }, "9300"},
    {"WapNoPortLine", 0, "[WapConfig]\nAllowed=1\n", [] { return num(INI.WapConfig.Port) + num(INI.WapConfig.Allowed); }, "01"},

    // Sections the tables list but the record does not hold.
    {"Ups16Ignored", 0, "[UPS_16]\nName=X\n[UPS_31]\nName=Y\n", [] { return num(static_cast<unsigned>(nonzero_bytes(INI))); }, "0"},
    {"Serial01Ignored", 0, "[Serial_01]\nDevice=X\n[Serial_07]\nBaudrate=9600\n",
     [] { return num(static_cast<unsigned>(nonzero_bytes(INI))); }, "0"},
    {"Schedule16Ignored", 0, "[Schedule_16]\nData=X\n[Schedule_19]\nData=Y\n",
     [] { return num(static_cast<unsigned>(nonzero_bytes(INI))); }, "0"},
    {"UpsWithoutNameIsFree", 0, "[UPS_03]\nType=\"DORIX2xxxxxx\"\nAddress=1\n",
     [] { return "[" + field_str(INI.UPS[3].Name) + "]" + field_str(INI.UPS[3].Type); }, "[]DORIX2xxxxxx"},
    {"GroupEventShutdownKept", 2, "[Event_01]\nShutdown=1\n", [] { return num(INI.Groups[kGroupSlot].Events[1].Job.Shutdown); }, "1"},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FieldCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const FieldCase &c, std::ostream *os) { *os << c.name; }

class ConfigFields : public ::testing::TestWithParam<FieldCase> {};

// Each case gets a new directory and a cleared record, so the cases depend neither on their order
// nor on each other. The got function runs last, since it reads the global INI that load_kind
// fills.
TEST_P(ConfigFields, Load) {
  IniDir dir;
  load_kind(dir, GetParam().kind, GetParam().text);
  EXPECT_EQ(GetParam().got(), GetParam().want);
}

// ValuesIn copies the table, and each entry becomes a test of its own, so one failing case does
// not hide the others.
INSTANTIATE_TEST_SUITE_P(Cases, ConfigFields, ::testing::ValuesIn(kFieldCases), vt::PrintedName());

/* ---------------------------------------------------------------- read rules of Shutdown */

TEST(ConfigJobs, ShutdownOnlyForJob0AndEvenJobsFrom6) {
  IniDir dir;
  std::string text;
  // The zero in front of one-digit numbers is part of the section name: Job_06 is listed, Job_6 is
  // not. ShutdownDelay is a control that shows the section was read even where Shutdown stays 0.
  for (int j = 0; j < MAX_JOBS; j++) text += "[Job_" + std::string(j < 10 ? "0" : "") + std::to_string(j) + "]\nShutdown=1\nShutdownDelay=7\n";
  load_kind(dir, INI_KIND_JOBS, text);
  for (int j = 0; j < MAX_JOBS; j++) {
    // True for 0, 6, 8, 10 and so on. Jobs 2 and 4 are even but too low, and job 7 is odd; for
    // these the line Shutdown=1 is read and the field stays 0.
    bool allowed = j == 0 || (j >= 6 && j % 2 == 0);
    EXPECT_EQ(INI.Jobs[j].Shutdown, allowed ? 1 : 0) << "Job_" << j;
    EXPECT_EQ(INI.Jobs[j].ShutdownDelay, 7) << "Job_" << j;
  }
  // The same text read as jobsSTS.ini: here Shutdown stays 0 for every job, job 0 included. The
  // last check in the loop shows that this kind does not write into Jobs, which load_kind has just
  // cleared.
  load_kind(dir, INI_KIND_JOBS_STS, text);
  for (int j = 0; j < MAX_JOBS; j++) {
    EXPECT_EQ(INI.JobsSTS[j].Shutdown, 0) << "Job_" << j;
    EXPECT_EQ(INI.JobsSTS[j].ShutdownDelay, 7) << "Job_" << j;
    EXPECT_EQ(INI.Jobs[j].Shutdown, 0) << "Job_" << j;
  }
}

/* ---------------------------------------------------------------- fixed offsets */

// The group-event record is stored whole in the profile file: its offsets
// are checked on the raw bytes, values read by value.
TEST(ConfigLayout, GroupEventFieldsAtTheirFileOffsets) {
  IniDir dir;
  // LogDelay is 513, or 0x0201, so both of its bytes are nonzero and a field stored one byte wide
  // would show. Shutdown=1 is kept although 7 is odd, because the job number rule does not apply
  // to the job part of an event.
  load_kind(dir, INI_KIND_GROUP,
            "[Event_07]\nType1=3\nPriority1=102\nPriority6=255\nLog=1\nLogDelay=513\nFile=\"cmd\"\n"
            "LocalMessage=1\nShutdown=1\nVoiceDelay=500\nMessage=\"msg\"\n");
  const u8 *ev = reinterpret_cast<const u8 *>(&INI.Groups[kGroupSlot].Events[7]);
  // Six types of two bytes fill offsets 0 to 11 and six priorities fill 12 to 23, so Priority6 is
  // at 12 + 5 * 2 = 22. The job part starts at 24, and its fields have the offsets of the next
  // test plus 24: File at 24 + 10 = 34, LocalMessage at 24 + 270 = 294, Shutdown at 24 + 282 =
  // 306.
  EXPECT_EQ(u16_at(ev, 0), 3);
  EXPECT_EQ(u16_at(ev, 12), 102);
  EXPECT_EQ(u16_at(ev, 22), 255);
  EXPECT_EQ(u16_at(ev, 24), 1);
  EXPECT_EQ(u16_at(ev, 26), 513);
  // The length 4 is given on both sides so that the NUL after the text is compared as well; a
  // string built without it would end before the NUL.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(ev + 34), 4), std::string("cmd\0", 4));
  EXPECT_EQ(u16_at(ev, 294), 1);
  EXPECT_EQ(u16_at(ev, 306), 1);
  EXPECT_EQ(u16_at(ev, 328), 500);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(ev + 330), 4), std::string("msg\0", 4));
  // The next event starts 450 bytes on and is untouched.
  EXPECT_EQ(u16_at(ev, 450), 0);
  // The distance between two neighbours is the size of a record including padding: 24 bytes of
  // types and priorities and 426 of the job part.
  EXPECT_EQ(reinterpret_cast<const u8 *>(&INI.Groups[kGroupSlot].Events[8]) - ev, 450);
}

// Job_06 is used because Shutdown is dropped for most of the lower job numbers, and the check at
// offset 282 needs it stored. File starts at 10 and is 260 bytes long, which puts LocalMessage at
// 270.
TEST(ConfigLayout, JobFieldsAtTheirOffsets) {
  IniDir dir;
  load_kind(dir, INI_KIND_JOBS, "[Job_06]\nLog=1\nFile=\"run\"\nLocalMessage=1\nShutdown=1\nMessage=\"m\"\n");
  const u8 *job = reinterpret_cast<const u8 *>(&INI.Jobs[6]);
  EXPECT_EQ(u16_at(job, 0), 1);
  EXPECT_EQ(job[10], 'r');
  EXPECT_EQ(u16_at(job, 270), 1);
  EXPECT_EQ(u16_at(job, 282), 1);
  EXPECT_EQ(job[306], 'm');
  EXPECT_EQ(reinterpret_cast<const u8 *>(&INI.Jobs[7]) - job, 426);
}

/* ---------------------------------------------------------------- tables */

TEST(ConfigTables, LineNamesAgreeWithTheDescriptors) {
  for (int kind = 0; kind < INI_KINDS; kind++)
    for (int group = 0; group < INI_KEY_GROUPS; group++) {
      int count = 0;
      const KeyDesc *keys = key_table(kind, group, &count);
      for (int k = 0; k < INI_KEYS; k++) {
        const char *slot = LineNames[kind][group][k];
        // For a group without a table keys is null and count is 0, so the condition also keeps the
        // null pointer from being read. Each slot past the last key has to hold an empty name.
        std::string want = k < count ? keys[k].name : "";
        EXPECT_EQ(field_str(slot, INI_NAME_WIDTH), want) << kind << "/" << group << "/" << k;
        // field_str does not show what follows the end of a name, so the rest of the slot is
        // checked byte by byte. The check is fatal, to stop at the first bad slot.
        for (size_t i = want.size(); i < INI_NAME_WIDTH; i++) ASSERT_EQ(slot[i], '\0');
      }
    }
}

TEST(ConfigTables, NamesAtTheirIndexes) {
  struct Section {
    int kind, index;
    const char *name;
    int group;
  };
  // Numbered sections are checked at the first and last name of their run, which fixes the start
  // and the length: UPS_00 at 63 and UPS_31 at 63 + 31 = 94. Each kind also has an entry just past
  // its last name, with an empty name and key group -1. Inserting a section shifts all indexes
  // after it.
  const Section sections[] = {
      {0, 0, "System", 0},         {0, 1, "Serial_00", 1},    {0, 8, "Serial_07", 1},
      {0, 9, "Network", 2},        {0, 10, "EmailConfig", 3}, {0, 11, "SMSConfig", 4},
      {0, 12, "ModemConfig", 5},   {0, 13, "Email_00", 6},    {0, 22, "Email_09", 6},
      {0, 23, "SMS_00", 7},        {0, 32, "SMS_09", 7},      {0, 33, "Schedule_00", 8},
      {0, 52, "Schedule_19", 8},   {0, 53, "Mess_00", 9},     {0, 62, "Mess_09", 9},
      {0, 63, "UPS_00", 10},       {0, 94, "UPS_31", 10},     {0, 95, "MessConfig", 11},
      {0, 96, "VigentpanelModemConfig", 12}, {0, 97, "WapConfig", 13}, {0, 98, "FaxConfig", 14},
      {0, 99, "VoiceConfig", 15},  {0, 100, "", -1},          {0, 119, "", -1},
      {1, 0, "Job_00", 0},         {1, 29, "Job_29", 0},      {1, 30, "", -1},
      {2, 0, "Common", 0},         {2, 1, "UPS", 1},          {2, 2, "Event_00", 2},
      {2, 65, "Event_63", 2},      {2, 66, "", -1},           {3, 0, "Sensor_00", 0},
      {3, 31, "Sensor_31", 0},     {3, 32, "", -1},           {4, 0, "Job_00", 0},
      {4, 29, "Job_29", 0},        {4, 30, "", -1},
  };
  for (const Section &s : sections) {
    EXPECT_EQ(field_str(SectionNames[s.kind][s.index], INI_NAME_WIDTH), s.name) << s.kind << "/" << s.index;
    EXPECT_EQ(section_key_group(s.kind, s.index), s.group) << s.kind << "/" << s.index;
  }
  // An index or a kind outside the tables gives -1, the same answer as an unused section; the
  // kinds end at 4.
  EXPECT_EQ(section_key_group(0, -1), -1);
  EXPECT_EQ(section_key_group(5, 0), -1);

  struct Key {
    int kind, group, index;
    const char *name;
  };
  // Index 26 of the first group lies just past its 26 keys, and kind 3 has no second group; both
  // have to read as empty names.
  const Key keys[] = {
      {0, 0, 0, "Name"},        {0, 0, 19, "PasswordProtection"}, {0, 0, 25, "Nodemon"},
      {0, 0, 26, ""},           {0, 1, 5, "CheckRate"},           {0, 2, 5, "HTTPPath"},
      {0, 10, 3, "Connection"}, {0, 10, 25, "SNMPSetComm"},       {0, 12, 2, "DeviceNo"},
      {0, 13, 1, "Port"},       {1, 0, 12, "Shutdown"},           {1, 0, 24, "Message"},
      {2, 0, 8, "RedundancyLevel"}, {2, 1, 7, "UPS_07"},          {2, 2, 5, "Type6"},
      {2, 2, 11, "Priority6"},  {2, 2, 12, "Log"},                {2, 2, 36, "Message"},
      {3, 0, 12, "DgOutputSensor"}, {4, 0, 5, "File"},            {3, 1, 0, ""},
  };
  for (const Key &k : keys)
    EXPECT_EQ(field_str(LineNames[k.kind][k.group][k.index], INI_NAME_WIDTH), k.name)
        << k.kind << "/" << k.group << "/" << k.index;
}

TEST(ConfigTables, BlockOffsets) {
  EXPECT_EQ(ini_block_offset(0, SEC_SYSTEM, 0), static_cast<long>(offsetof(ConfigRecord, SystemSettings)));
  // The tables name 32 UPS sections, but the record holds 16, so 15 is the last with an offset and
  // 16 gives -1. Serial ports after the first and schedules from 16 on are refused in the same
  // way.
  EXPECT_EQ(ini_block_offset(0, SEC_UPS_00 + 15, 0), static_cast<long>(offsetof(ConfigRecord, UPS) + 15 * sizeof(UpsConfig)));
  EXPECT_EQ(ini_block_offset(0, SEC_UPS_00 + 16, 0), -1);
  EXPECT_EQ(ini_block_offset(0, SEC_SERIAL_00 + 1, 0), -1);
  EXPECT_EQ(ini_block_offset(0, SEC_SCHEDULE_00 + 16, 0), -1);
  EXPECT_EQ(ini_block_offset(0, SEC_PANEL_MODEM_CONFIG, 0), static_cast<long>(offsetof(ConfigRecord, PanelModemConfig)));
  // The last event of the last group slot, so each step of the sum counts: nine whole groups, the
  // start of Events within a group, then 63 events. Slots 10 and -1 below lie just outside.
  EXPECT_EQ(ini_block_offset(2, SEC_GROUP_EVENT_00 + 63, 9),
            static_cast<long>(offsetof(ConfigRecord, Groups) + 9 * sizeof(GroupRecord) + offsetof(GroupRecord, Events) +
                              63 * sizeof(GroupEventRecord)));
  EXPECT_EQ(ini_block_offset(2, SEC_GROUP_COMMON, 10), -1);
  EXPECT_EQ(ini_block_offset(2, SEC_GROUP_COMMON, -1), -1);
  EXPECT_EQ(ini_block_offset(4, 29, 0), static_cast<long>(offsetof(ConfigRecord, JobsSTS) + 29 * sizeof(JobRecord)));
  EXPECT_EQ(ini_block_offset(3, 32, 0), -1);
  // Starts at a value other than 0, so the check after the call shows that key_table sets the
  // count even when it returns null.
  int count = 7;
  EXPECT_EQ(key_table(0, 16, &count), nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(key_table(1, 1, &count), nullptr);
  EXPECT_EQ(key_table(-1, 0, &count), nullptr);
}

// Calls that name nothing the record holds store nothing.
TEST(ConfigFillVar, OutOfRangeArgumentsStoreNothing) {
  memset(&INI, 0, sizeof INI);
  // Each entry is kind, section, key. Besides negative and too large numbers there are names
  // without a place in the record: section 2 is Serial_01 and 79 is UPS_16, that is 63 + 16. The
  // last three entries are a valid section with a key one past its end, such as key 8 of the eight
  // UPS keys in a group file.
  const int bad[][3] = {{-1, 0, 0}, {5, 0, 0}, {0, -1, 0}, {0, 100, 0}, {0, 255, 0}, {0, 0, -1},
                        {0, 0, 26}, {0, 0, 37}, {0, 2, 0}, {0, 79, 0}, {1, 30, 0}, {2, 66, 0},
                        {3, 32, 0}, {2, 1, 8}, {0, 33, 1}, {0, 97, 2}};
  // The value leaves a nonzero byte in any encoding, as its low byte is 57, so a wrong store
  // cannot pass for an empty record.
  for (const auto &b : bad) FillVar(b[0], b[1], b[2], "12345");
  FillVar(0, 0, 0, nullptr);
  EXPECT_EQ(nonzero_bytes(INI), 0u);
  // The control: the same field as in the null call, now with a text. It shows that the zeros
  // above come from the refused arguments and not from a FillVar that never stores.
  FillVar(0, 0, 0, "ok");
  EXPECT_EQ(field_str(INI.SystemSettings.Name), "ok");
}

}  // namespace
