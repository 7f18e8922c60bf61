// The tables that define every INI file: section runs of each file kind, the
// key descriptors of every key group, and the name tables SectionNames and
// LineNames built from them at compile time.  Constant data only; any thread
// may read it, nothing writes it.
#include <cstddef>

#include "common/config.h"

namespace {

/* ---------------------------------------------------------------- key descriptors */

#define KEY(B, f, enc) \
  { #f, static_cast<u16>(offsetof(B, f)), static_cast<u16>(sizeof(B::f)), enc, KEY_RULE_NONE }
// Element i of a u16 array field, under an explicit key name.
#define KEY_AT(name, B, f, i, enc) \
  { name, static_cast<u16>(offsetof(B, f) + 2 * (i)), 2, enc, KEY_RULE_NONE }
// A key with a writer default (KeyWriteDefault).
#define KEY_DEF(B, f, enc, rule, write_rule, def) \
  { #f, static_cast<u16>(offsetof(B, f)), static_cast<u16>(sizeof(B::f)), enc, rule, write_rule, def }

// Each entry ties a file key to a member: the macro turns the member name into the key text, so
// renaming a member also renames the key in the file. The match is exact, so "language=1" or
// "Language =1" finds nothing. A key's position here is the number that find_key returns and
// FillVar looks up. Numbers are cut to the field: Language=300 is stored as 44, the low byte.
constexpr KeyDesc kSystemKeys[] = {
    KEY(SystemSettings, Name, KEY_TEXT),
    KEY(SystemSettings, Location, KEY_TEXT),
    KEY(SystemSettings, Contact, KEY_TEXT),
    KEY(SystemSettings, Language, KEY_U8),
    KEY(SystemSettings, EventLog, KEY_U8),
    KEY(SystemSettings, DataLog, KEY_U16),
    KEY(SystemSettings, DataLogRate, KEY_U16),
    KEY(SystemSettings, DataLogMin, KEY_U16),
    KEY(SystemSettings, DataLogMax, KEY_U16),
    KEY(SystemSettings, SaveFiles, KEY_U8),
    KEY(SystemSettings, EnabledGroups, KEY_U8),
    KEY(SystemSettings, DeviceActions, KEY_U8),
    KEY(SystemSettings, LostCommRaiseAlarm, KEY_U8),
    KEY(SystemSettings, DisableShutdownForSingleUPS, KEY_U8),
    KEY(SystemSettings, AutoClose, KEY_U8),
    KEY(SystemSettings, DisableJobs, KEY_U8),
    KEY(SystemSettings, IgnoreRemoteUPSCommands, KEY_U8),
    KEY(SystemSettings, OEMMode, KEY_U8),
    KEY(SystemSettings, DebugMode, KEY_U8),
    KEY(SystemSettings, PasswordProtection, KEY_U16),
    KEY(SystemSettings, ShutdownType, KEY_U8),
    KEY(SystemSettings, HibernateSupport, KEY_U8),
    KEY(SystemSettings, DebugLog, KEY_U8),
    KEY(SystemSettings, DelayOfAlarm, KEY_U8),
    KEY(SystemSettings, DelayApplication, KEY_U8),
    KEY(SystemSettings, Nodemon, KEY_U8),
};

// The default "AUTO" is for the writer. FillVar looks at the encoding and the read rule alone, so
// a file without a Device line leaves the zeros from the memset in LoadINI.
constexpr KeyDesc kSerialKeys[] = {
    KEY_DEF(SerialPortEntry, Device, KEY_TEXT, KEY_RULE_NONE, KEY_WRITE_DEFAULT, "AUTO"),
    KEY(SerialPortEntry, Baudrate, KEY_U16),
    KEY(SerialPortEntry, Bits, KEY_U8),
    KEY(SerialPortEntry, Stop, KEY_U8),
    KEY(SerialPortEntry, Parity, KEY_U8),
    KEY(SerialPortEntry, CheckRate, KEY_U8),
};

constexpr KeyDesc kNetworkKeys[] = {
    KEY(NetworkSettings, CheckRate, KEY_U8),
    KEY(NetworkSettings, Server, KEY_U8),
    KEY(NetworkSettings, Port, KEY_U16),
    KEY(NetworkSettings, SNMP, KEY_U8),
    KEY(NetworkSettings, HTTP, KEY_U8),
    KEY(NetworkSettings, HTTPPath, KEY_TEXT),
    KEY(NetworkSettings, RemoteIPAddress, KEY_TEXT),
    KEY(NetworkSettings, RemoteDevice, KEY_U16),
    KEY(NetworkSettings, RemoteConnection, KEY_U8),
    KEY(NetworkSettings, RemoteAutoStart, KEY_U8),
};

constexpr KeyDesc kEmailConfigKeys[] = {
    KEY(EmailSettings, Allowed, KEY_U8),
    KEY(EmailSettings, Server, KEY_TEXT),
    KEY(EmailSettings, Domain, KEY_TEXT),
    KEY_DEF(EmailSettings, Port, KEY_U16, KEY_RULE_NONE, KEY_WRITE_DEFAULT, "25"),
    KEY(EmailSettings, Name, KEY_TEXT),
    KEY(EmailSettings, Address, KEY_TEXT),
    KEY_DEF(EmailSettings, Timeout, KEY_U8, KEY_RULE_NONE, KEY_WRITE_DEFAULT, "5"),
    KEY_DEF(EmailSettings, Subject, KEY_TEXT, KEY_RULE_NONE, KEY_WRITE_DEFAULT_FILE, "Vigent"),
    KEY(EmailSettings, AuthAllowed, KEY_U8),
    KEY(EmailSettings, Login, KEY_TEXT),
    KEY(EmailSettings, Password, KEY_TEXT),
};

// Port is text here and in the modem group but a number in the e-mail group. That works because
// find_key searches one key group at a time, so a name needs to be unique just within its group.
constexpr KeyDesc kSmsConfigKeys[] = {
    KEY(SmsSettings, Allowed, KEY_U8),
    KEY(SmsSettings, Port, KEY_TEXT),
    KEY(SmsSettings, SMSCentre, KEY_TEXT),
    KEY(SmsSettings, Type, KEY_U8),
};

constexpr KeyDesc kModemConfigKeys[] = {
    KEY(ModemSettings, Allowed, KEY_U8),
    KEY(ModemSettings, Port, KEY_TEXT),
    KEY(ModemSettings, Number1, KEY_TEXT),
    KEY(ModemSettings, Number2, KEY_TEXT),
    KEY(ModemSettings, Repeat, KEY_U8),
    KEY(ModemSettings, Delay, KEY_U8),
    KEY(ModemSettings, InitString, KEY_TEXT),
    KEY(ModemSettings, DialString, KEY_TEXT),
    KEY(ModemSettings, IncommingAllowed, KEY_U8),
};

constexpr KeyDesc kEmailKeys[] = {
    KEY(EmailRecipient, Name, KEY_TEXT),
    KEY(EmailRecipient, EmailAddress, KEY_TEXT),
};

constexpr KeyDesc kSmsKeys[] = {
    KEY(SmsRecipient, Name, KEY_TEXT),
    KEY(SmsRecipient, TelNumber, KEY_TEXT),
};

// FillVar stores the text as it stands; LoadINI calls DecodeSchedules after the last file has been
// read.
constexpr KeyDesc kScheduleKeys[] = {
    KEY(ScheduleEntry, Data, KEY_TEXT),
};

constexpr KeyDesc kMessKeys[] = {
    KEY(MessageRecipient, Name, KEY_TEXT),
};

constexpr KeyDesc kUpsKeys[] = {
    KEY(UpsConfig, Name, KEY_TEXT),
    KEY(UpsConfig, Type, KEY_TEXT),
    KEY(UpsConfig, Serial, KEY_TEXT),
    KEY(UpsConfig, Connection, KEY_U16),
    KEY(UpsConfig, Port, KEY_TEXT),
    KEY(UpsConfig, Address, KEY_U8),
    KEY(UpsConfig, IPAddress, KEY_TEXT),
    KEY(UpsConfig, Device, KEY_U16),
    KEY(UpsConfig, Message, KEY_U8),
    KEY(UpsConfig, MessageDelay, KEY_U8),
    KEY(UpsConfig, MessageRate, KEY_U16),
    KEY(UpsConfig, MessageType, KEY_U8),
    KEY(UpsConfig, SystemShutdown, KEY_U8),
    KEY(UpsConfig, SystemShutDelayAllow, KEY_U8),
    KEY(UpsConfig, SystemShutLeadAllow, KEY_U8),
    KEY(UpsConfig, SystemShutdownDelay, KEY_U16),
    KEY(UpsConfig, SystemShutdownLead, KEY_U16),
    KEY(UpsConfig, UPSShutdown, KEY_U8),
    KEY(UpsConfig, UPSShutdownDelay, KEY_U16),
    KEY(UpsConfig, UPSReboot, KEY_U8),
    KEY(UpsConfig, Password, KEY_U16),
    KEY(UpsConfig, HaveSensor, KEY_U8),
    KEY(UpsConfig, VKTConnTime, KEY_U16),
    KEY(UpsConfig, VKTTimeout, KEY_U16),
    KEY(UpsConfig, SNMPGetComm, KEY_TEXT),
    KEY(UpsConfig, SNMPSetComm, KEY_TEXT),
};

constexpr KeyDesc kMessConfigKeys[] = {
    KEY(MessageSettings, Type, KEY_U8),
};

constexpr KeyDesc kPanelModemKeys[] = {
    KEY(PanelModemSettings, Port, KEY_TEXT),
    KEY(PanelModemSettings, Number, KEY_TEXT),
    KEY_DEF(PanelModemSettings, DeviceNo, KEY_U16, KEY_RULE_NONE, KEY_WRITE_DEFAULT, "1"),
    KEY(PanelModemSettings, InitString, KEY_TEXT),
    KEY(PanelModemSettings, DialString, KEY_TEXT),
};

// The read rule of Port acts after the number is stored: "Port=0", "Port=abc" and "Port=65536"
// (which wraps to 0 in 16 bits) all end as 9200. It runs when a Port line is read, so a file
// without that line leaves the field 0.
constexpr KeyDesc kWapKeys[] = {
    KEY(WapSettings, Allowed, KEY_U8),
    KEY_DEF(WapSettings, Port, KEY_U16, KEY_RULE_ZERO_IS_9200, KEY_WRITE_DEFAULT, "9200"),
};

constexpr KeyDesc kFaxKeys[] = {
    KEY(FaxSettings, Allowed, KEY_U8),
    KEY(FaxSettings, LocalRemote, KEY_U8),
    KEY(FaxSettings, Fax, KEY_TEXT),
    KEY(FaxSettings, Name, KEY_TEXT),
    KEY(FaxSettings, Company, KEY_TEXT),
    KEY(FaxSettings, Number, KEY_TEXT),
};

constexpr KeyDesc kVoiceKeys[] = {
    KEY(VoiceSettings, Allowed, KEY_U8),
    KEY(VoiceSettings, ModemID, KEY_U8),
    KEY(VoiceSettings, Delay, KEY_U8),
    KEY(VoiceSettings, Retry, KEY_U8),
    KEY(VoiceSettings, Number, KEY_TEXT),
};

// The 25 job keys, with the job at `base` in its block; jobs.ini, jobsSTS.ini
// and the group events differ only in the read rule of Shutdown.
#define JOB_KEY(f, enc, base) \
  { #f, static_cast<u16>((base) + offsetof(JobRecord, f)), static_cast<u16>(sizeof(JobRecord::f)), enc, KEY_RULE_NONE }
// Shutdown is spelled out because JOB_KEY fixes the read rule to KEY_RULE_NONE. KEY_FLAG16 keeps
// the low byte of the number in a 16-bit field, so 257 is stored as 1 and 256 as 0.
#define JOB_KEYS(base, shutdown_rule)                                                     \
  JOB_KEY(Log, KEY_FLAG16, base), JOB_KEY(LogDelay, KEY_U16, base),                       \
  JOB_KEY(Execute, KEY_FLAG16, base), JOB_KEY(ExecuteDelay, KEY_U16, base),               \
  JOB_KEY(ExecuteInterval, KEY_U16, base), JOB_KEY(File, KEY_TEXT, base),                 \
  JOB_KEY(LocalMessage, KEY_FLAG16, base), JOB_KEY(LocalMessageDelay, KEY_U16, base),     \
  JOB_KEY(LocalMessageInterval, KEY_U16, base), JOB_KEY(NetMessage, KEY_FLAG16, base),    \
  JOB_KEY(NetMessageDelay, KEY_U16, base), JOB_KEY(NetMessageInterval, KEY_U16, base),    \
  { "Shutdown", static_cast<u16>((base) + offsetof(JobRecord, Shutdown)), 2, KEY_FLAG16, shutdown_rule }, \
  JOB_KEY(ShutdownDelay, KEY_U16, base), JOB_KEY(Email, KEY_FLAG16, base),                \
  JOB_KEY(EmailDelay, KEY_U16, base), JOB_KEY(SMS, KEY_FLAG16, base),                     \
  JOB_KEY(SMSDelay, KEY_U16, base), JOB_KEY(Call, KEY_FLAG16, base),                      \
  JOB_KEY(CallDelay, KEY_U16, base), JOB_KEY(Fax, KEY_FLAG16, base),                      \
  JOB_KEY(FaxDelay, KEY_U16, base), JOB_KEY(Voice, KEY_FLAG16, base),                     \
  JOB_KEY(VoiceDelay, KEY_U16, base), JOB_KEY(Message, KEY_TEXT, base)

// The rule depends on the section index, which equals the job number in this kind: [Job_06] keeps
// its Shutdown value, while [Job_02], [Job_04] and [Job_07] get 0 whatever the file says.
constexpr KeyDesc kJobKeys[] = {JOB_KEYS(0, KEY_RULE_JOB_SHUTDOWN)};
// Shutdown stays a listed key, but FillVar overwrites what it has just stored with 0 for every
// section of this kind.
constexpr KeyDesc kJobStsKeys[] = {JOB_KEYS(0, KEY_RULE_ALWAYS_ZERO)};

// Offsets count from the start of one GroupRecord. ini_block_offset adds the place of that record
// inside ConfigRecord, so the same descriptors serve every group slot.
constexpr KeyDesc kGroupCommonKeys[] = {
    KEY(GroupRecord, Name, KEY_TEXT),
    KEY(GroupRecord, AllowedBatteryShutdown, KEY_U8),
    KEY(GroupRecord, AllowedSystemShutdown, KEY_U8),
    KEY(GroupRecord, AllowedUPSShutdown, KEY_U8),
    KEY(GroupRecord, AllowedUPSReboot, KEY_U8),
    KEY(GroupRecord, BatteryRuntimeShutdown, KEY_U16),
    KEY(GroupRecord, SystemShutdownDelay, KEY_U16),
    KEY(GroupRecord, UPSShutdownDelay, KEY_U16),
    KEY(GroupRecord, RedundancyLevel, KEY_U8),
};

// The eight keys are elements of one array member, so KEY would give a single key as wide as the
// whole array. KEY_AT names each element instead: "UPS_03" is element 3, 6 bytes past the start of
// the array and 2 bytes wide.
constexpr KeyDesc kGroupUpsKeys[] = {
    KEY_AT("UPS_00", GroupRecord, UPS, 0, KEY_U16), KEY_AT("UPS_01", GroupRecord, UPS, 1, KEY_U16),
    KEY_AT("UPS_02", GroupRecord, UPS, 2, KEY_U16), KEY_AT("UPS_03", GroupRecord, UPS, 3, KEY_U16),
    KEY_AT("UPS_04", GroupRecord, UPS, 4, KEY_U16), KEY_AT("UPS_05", GroupRecord, UPS, 5, KEY_U16),
    KEY_AT("UPS_06", GroupRecord, UPS, 6, KEY_U16), KEY_AT("UPS_07", GroupRecord, UPS, 7, KEY_U16),
};

// The digits of Type and Priority start at 1 and the elements at 0, so "Type3" is element 2, 4
// bytes into the array. The job keys are shifted by the offset of Job, which lets one block
// offset, that of the event record, serve all 37 keys of the group.
constexpr KeyDesc kGroupEventKeys[] = {
    KEY_AT("Type1", GroupEventRecord, Type, 0, KEY_FLAG16),
    KEY_AT("Type2", GroupEventRecord, Type, 1, KEY_FLAG16),
    KEY_AT("Type3", GroupEventRecord, Type, 2, KEY_FLAG16),
    KEY_AT("Type4", GroupEventRecord, Type, 3, KEY_FLAG16),
    KEY_AT("Type5", GroupEventRecord, Type, 4, KEY_FLAG16),
    KEY_AT("Type6", GroupEventRecord, Type, 5, KEY_FLAG16),
    KEY_AT("Priority1", GroupEventRecord, Priority, 0, KEY_FLAG16),
    KEY_AT("Priority2", GroupEventRecord, Priority, 1, KEY_FLAG16),
    KEY_AT("Priority3", GroupEventRecord, Priority, 2, KEY_FLAG16),
    KEY_AT("Priority4", GroupEventRecord, Priority, 3, KEY_FLAG16),
    KEY_AT("Priority5", GroupEventRecord, Priority, 4, KEY_FLAG16),
    KEY_AT("Priority6", GroupEventRecord, Priority, 5, KEY_FLAG16),
    JOB_KEYS(offsetof(GroupEventRecord, Job), KEY_RULE_NONE),
};

// A minus sign survives as two's complement: "TempThrDown=-5" leaves 65531 (0xFFFB) in the 16-bit
// field.
constexpr KeyDesc kSensorKeys[] = {
    KEY(SensorRecord, Name, KEY_TEXT),
    KEY(SensorRecord, SensorType, KEY_U8),
    KEY(SensorRecord, IndexUPS, KEY_U8),
    KEY(SensorRecord, IndexSensor, KEY_U8),
    KEY(SensorRecord, HumThrUp, KEY_U8),
    KEY(SensorRecord, HumThrDown, KEY_U8),
    KEY(SensorRecord, TempThrUp, KEY_U16),
    KEY(SensorRecord, TempThrDown, KEY_U16),
    KEY(SensorRecord, DgInputNormalOpen, KEY_U8),
    KEY(SensorRecord, DgOutputEnableUps, KEY_U8),
    KEY(SensorRecord, DgOutputUps, KEY_U8),
    KEY(SensorRecord, DgOutputEnableSensor, KEY_U8),
    KEY(SensorRecord, DgOutputSensor, KEY_U8),
};

// Key arrays differ in length and so cannot be rows of one table; a pointer with a count can.
struct KeyTableRef {
  const KeyDesc *keys;
  // 0 marks a group the kind lacks. The rows of kKeyTables rely on this: entries left out are
  // zero-initialized, and key_table answers nullptr for them.
  int count;
};

// The length is deduced from the array, so adding a key needs no count to be updated by hand.
template <size_t N>
constexpr KeyTableRef ref(const KeyDesc (&t)[N]) { return {t, static_cast<int>(N)}; }

// [kind][key group]; groups a kind lacks are empty.
constexpr KeyTableRef kKeyTables[INI_KINDS][INI_KEY_GROUPS] = {
    {ref(kSystemKeys), ref(kSerialKeys), ref(kNetworkKeys), ref(kEmailConfigKeys),
     ref(kSmsConfigKeys), ref(kModemConfigKeys), ref(kEmailKeys), ref(kSmsKeys),
     ref(kScheduleKeys), ref(kMessKeys), ref(kUpsKeys), ref(kMessConfigKeys),
     ref(kPanelModemKeys), ref(kWapKeys), ref(kFaxKeys), ref(kVoiceKeys)},
    {ref(kJobKeys)},
    {ref(kGroupCommonKeys), ref(kGroupUpsKeys), ref(kGroupEventKeys)},
    {ref(kSensorKeys)},
    {ref(kJobStsKeys)},
};

/* ---------------------------------------------------------------- sections */

#define BLOCK(f) static_cast<long>(offsetof(ConfigRecord, f))
// Size of one element of a ConfigRecord array, the distance between the blocks of two neighbouring
// numbered sections.
#define STRIDE(f) static_cast<long>(sizeof(ConfigRecord::f[0]))

// The order defines the section indexes, since each run starts where the counts before it end:
// System is 0, Serial_00 to Serial_07 are 1 to 8, Network is 9, UPS_00 is 63 and VoiceConfig is
// 99. Inserting a run or changing a count shifts all later indexes. A single section has stride 0
// because its number is always 0.
constexpr SectionRun kVigentRuns[] = {
    {"System", false, 1, KG_SYSTEM, 1, BLOCK(SystemSettings), 0},
    {"Serial_", true, 8, KG_SERIAL, MAX_SERIAL_PORTS, BLOCK(SerialPort), static_cast<long>(sizeof(SerialPortEntry))},
    {"Network", false, 1, KG_NETWORK, 1, BLOCK(Network), 0},
    {"EmailConfig", false, 1, KG_EMAIL_CONFIG, 1, BLOCK(EmailConfig), 0},
    {"SMSConfig", false, 1, KG_SMS_CONFIG, 1, BLOCK(SMSConfig), 0},
    {"ModemConfig", false, 1, KG_MODEM_CONFIG, 1, BLOCK(ModemConfig), 0},
    {"Email_", true, 10, KG_EMAIL, MAX_EMAIL, BLOCK(Email), STRIDE(Email), WRITE_USED},
    {"SMS_", true, 10, KG_SMS, MAX_SMS, BLOCK(SMS), STRIDE(SMS), WRITE_USED},
    {"Schedule_", true, 20, KG_SCHEDULE, MAX_SCHEDULES, BLOCK(Schedule), STRIDE(Schedule), WRITE_USED},
    {"Mess_", true, 10, KG_MESS, MAX_MESS, BLOCK(Mess), STRIDE(Mess), WRITE_USED},
    {"UPS_", true, 32, KG_UPS, MAX_UPS, BLOCK(UPS), STRIDE(UPS), WRITE_USED},
    {"MessConfig", false, 1, KG_MESS_CONFIG, 1, BLOCK(MessConfig), 0},
    {"VigentpanelModemConfig", false, 1, KG_PANEL_MODEM, 1, BLOCK(PanelModemConfig), 0},
    {"WapConfig", false, 1, KG_WAP, 1, BLOCK(WapConfig), 0},
    {"FaxConfig", false, 1, KG_FAX, 1, BLOCK(FaxConfig), 0},
    {"VoiceConfig", false, 1, KG_VOICE, 1, BLOCK(VoiceConfig), 0},
};
// The run has to stay first in its kind: KEY_RULE_JOB_SHUTDOWN tests the section index as if it
// were the job number, and a run placed before this one would shift it.
constexpr SectionRun kJobsRuns[] = {
    {"Job_", true, 30, KG_JOB, MAX_JOBS, BLOCK(Jobs), STRIDE(Jobs)},
};
// Offsets are relative to a GroupRecord, not to ConfigRecord as in the other kinds. Common and UPS
// both start at 0 because their key offsets already count from the start of that record. Event_00
// has section index 2.
constexpr SectionRun kGroupRuns[] = {
    {"Common", false, 1, KG_GROUP_COMMON, 1, 0, 0},
    {"UPS", false, 1, KG_GROUP_UPS, 1, 0, 0, WRITE_USED_KEYS},
    {"Event_", true, 64, KG_GROUP_EVENT, MAX_GROUP_EVENTS, static_cast<long>(offsetof(GroupRecord, Events)),
     static_cast<long>(sizeof(GroupEventRecord)), WRITE_USED},
};
constexpr SectionRun kSensorRuns[] = {
    {"Sensor_", true, 32, KG_SENSOR, MAX_SENSORS, BLOCK(Sensors), STRIDE(Sensors)},
};
// Section names and key group are those of jobs.ini. The kind makes the difference: it selects
// kJobStsKeys and the JobsSTS block.
constexpr SectionRun kJobsStsRuns[] = {
    {"Job_", true, 30, KG_JOB, MAX_JOBS, BLOCK(JobsSTS), STRIDE(JobsSTS)},
};

struct SectionRunsRef {
  const SectionRun *runs;
  int count;
};

template <size_t N>
constexpr SectionRunsRef runs(const SectionRun (&t)[N]) { return {t, static_cast<int>(N)}; }

// Rows are indexed by kind and must keep the same order as those of kKeyTables; otherwise the
// sections of one kind would be paired with the keys of another.
constexpr SectionRunsRef kSectionRuns[INI_KINDS] = {
    runs(kVigentRuns), runs(kJobsRuns), runs(kGroupRuns), runs(kSensorRuns), runs(kJobsStsRuns),
};

// The run that holds section index `section` of a kind, and the section's
// number inside it; nullptr when the kind lists no such section.
constexpr const SectionRun *find_run(int kind, int section, int *number) {
  // On nullptr *number is left unset, so callers give it a value beforehand and test the returned
  // pointer.
  if (kind < 0 || kind >= INI_KINDS || section < 0) return nullptr;
  int first = 0;
  const SectionRunsRef &r = kSectionRuns[kind];
  for (int i = 0; i < r.count; i++) {
    // first is the index at which run i begins. For section 66 of vigent.ini the runs before UPS_
    // add up to 63, and 66 < 63 + 32, so the number is 3 and the section is UPS_03.
    if (section < first + r.runs[i].count) {
      *number = section - first;
      return &r.runs[i];
    }
    first += r.runs[i].count;
  }
  return nullptr;
}

/* ---------------------------------------------------------------- name tables */

struct SectionNameTable {
  // A function cannot return a bare array, so the struct carries the table out of
  // build_section_names. Unused slots stay all NUL, and name_is never matches them because it
  // wants a length above 0.
  char n[INI_KINDS][INI_SECTIONS][INI_NAME_WIDTH];
};
struct LineNameTable {
  char n[INI_KINDS][INI_KEY_GROUPS][INI_KEYS][INI_NAME_WIDTH];
};

// Copies a name into a table slot; false when it would not leave a NUL.
constexpr bool put_name(char *dst, const char *name, int number) {
  int n = 0;
  while (name[n] != '\0') {
    // The last byte of the slot is kept free. No NUL is written here: the slot must be zeroed by
    // the caller, as both tables and the scratch buffers are.
    if (n >= INI_NAME_WIDTH - 1) return false;
    dst[n] = name[n];
    n++;
  }
  // A negative number means a name without digits. Otherwise exactly two are appended, so "UPS_"
  // with 3 becomes "UPS_03"; from 100 on the first digit would no longer be a decimal character.
  if (number >= 0) {
    if (n + 2 > INI_NAME_WIDTH - 1) return false;
    dst[n] = static_cast<char>('0' + number / 10);
    dst[n + 1] = static_cast<char>('0' + number % 10);
  }
  return true;
}

// The index advances through the runs in the same order in which find_run adds up their counts, so
// the index find_section gets from a name leads back to the run that produced it. The result of
// put_name can be ignored because sections_fit checks the names.
constexpr SectionNameTable build_section_names() {
  SectionNameTable t{};
  for (int k = 0; k < INI_KINDS; k++) {
    int index = 0;
    for (int i = 0; i < kSectionRuns[k].count; i++) {
      const SectionRun &r = kSectionRuns[k].runs[i];
      for (int j = 0; j < r.count; j++, index++) put_name(t.n[k][index], r.name, r.numbered ? j : -1);
    }
  }
  return t;
}

// Slot i gets the name of descriptor i, so the number find_key takes from this table can be used
// directly as an index into the array from key_table.
constexpr LineNameTable build_line_names() {
  LineNameTable t{};
  for (int k = 0; k < INI_KINDS; k++)
    for (int g = 0; g < INI_KEY_GROUPS; g++)
      for (int i = 0; i < kKeyTables[k][g].count; i++) put_name(t.n[k][g][i], kKeyTables[k][g].keys[i].name, -1);
  return t;
}

/* ---------------------------------------------------------------- compile-time checks */

// Every run fits the section row, numbered runs have at most 100 names, and
// every name fits its slot with a NUL after it.
constexpr bool sections_fit() {
  for (int k = 0; k < INI_KINDS; k++) {
    int total = 0;
    for (int i = 0; i < kSectionRuns[k].count; i++) {
      const SectionRun &r = kSectionRuns[k].runs[i];
      char scratch[INI_NAME_WIDTH] = {};
      // One number is enough for the test, since every number takes two digits.
      if (!put_name(scratch, r.name, r.numbered ? 0 : -1)) return false;
      // A run without digits that had two sections would give both the same name, and find_section
      // would return the first one each time.
      if (r.numbered ? r.count > 100 : r.count != 1) return false;
      // Blocks beyond the named sections could not be reached from a file. The opposite is
      // allowed: sections numbered held or higher are recognized, but ini_block_offset returns -1
      // and FillVar drops their values.
      if (r.held > r.count || r.key_group < 0 || r.key_group >= INI_KEY_GROUPS) return false;
      if (kKeyTables[k][r.key_group].count == 0) return false;
      total += r.count;
    }
    // Unlike the checks above, this one is on the sum over a kind; vigent.ini needs 100 names.
    if (total > INI_SECTIONS) return false;
  }
  return true;
}

// The loop stops at the first difference or at the common end. "Name" and "Name1" stop at NUL
// against '1' and so differ; just two strings that end together compare equal.
constexpr bool same_name(const char *a, const char *b) {
  while (*a != '\0' && *a == *b) a++, b++;
  return *a == *b;
}

// Every key fits its slot, its width matches its encoding, no name appears
// twice in a group, and a group has at most INI_KEYS keys.
constexpr bool keys_fit() {
  for (int k = 0; k < INI_KINDS; k++)
    for (int g = 0; g < INI_KEY_GROUPS; g++) {
      // The largest group at present is that of the group events, with 12 keys of its own and 25
      // job keys.
      if (kKeyTables[k][g].count > INI_KEYS) return false;
      for (int i = 0; i < kKeyTables[k][g].count; i++) {
        const KeyDesc &d = kKeyTables[k][g].keys[i];
        char scratch[INI_NAME_WIDTH] = {};
        // An empty key name could not be matched, because name_is rejects length 0.
        if (!put_name(scratch, d.name, -1) || d.name[0] == '\0') return false;
        // FillVar writes one byte for this encoding, so a wider member would be filled only in
        // part.
        if (d.encoding == KEY_U8 && d.width != 1) return false;
        // Both encodings write two bytes through put_u16; in a one-byte member the second would
        // land in the member after it.
        if ((d.encoding == KEY_U16 || d.encoding == KEY_FLAG16) && d.width != 2) return false;
        if (d.encoding == KEY_TEXT && d.width == 0) return false;
        // The reader takes the first match: a second key of the same name would never be read.
        for (int j = 0; j < i; j++)
          if (same_name(kKeyTables[k][g].keys[j].name, d.name)) return false;
      }
    }
  return true;
}

// These checks stand before the tables are built, because the builders ignore what put_name
// returns.
static_assert(sections_fit(), "section runs must fit the SectionNames table");
static_assert(keys_fit(), "key descriptors must fit the LineNames table");
// Adding or removing a run of vigent.ini means changing this number as well.
static_assert(kSectionRuns[INI_KIND_VIGENT].count == 16, "kind 0 has 16 runs of sections");

constexpr SectionNameTable kSectionNames = build_section_names();
constexpr LineNameTable kLineNames = build_line_names();

}  // namespace

// The tables themselves are local to this source file; other files reach them through these
// references, which keep the array bounds in their type.
const char (&SectionNames)[INI_KINDS][INI_SECTIONS][INI_NAME_WIDTH] = kSectionNames.n;
const char (&LineNames)[INI_KINDS][INI_KEY_GROUPS][INI_KEYS][INI_NAME_WIDTH] = kLineNames.n;

// Gives nullptr and a count of 0 for a kind or group out of range as well as for a group the kind
// lacks, so a loop over the count needs no extra test. count may be null.
const KeyDesc *key_table(int kind, int group, int *count) {
  int n = 0;
  const KeyDesc *t = nullptr;
  if (kind >= 0 && kind < INI_KINDS && group >= 0 && group < INI_KEY_GROUPS && kKeyTables[kind][group].count > 0) {
    t = kKeyTables[kind][group].keys;
    n = kKeyTables[kind][group].count;
  }
  if (count != nullptr) *count = n;
  return t;
}

const SectionRun *section_runs(int kind, int *count) {
  bool ok = kind >= 0 && kind < INI_KINDS;
  if (count != nullptr) *count = ok ? kSectionRuns[kind].count : 0;
  return ok ? kSectionRuns[kind].runs : nullptr;
}

// Answers for every named section, also for those without a block in ConfigRecord. A result of 0
// or more therefore does not mean that a value can be stored; ini_block_offset decides that.
int section_key_group(int kind, int section) {
  int number = 0;
  const SectionRun *r = find_run(kind, section, &number);
  return r != nullptr ? r->key_group : -1;
}

// Gives the byte offset of a section's block from the start of ConfigRecord, to which FillVar adds
// the offset of the key. For section 5 of a group file in slot 2, find_run gives Event_03: the
// result is the start of Groups, plus 2 group records, plus the offset of Events, plus 3 event
// records.
long ini_block_offset(int kind, int section, int group_slot) {
  int number = 0;
  const SectionRun *r = find_run(kind, section, &number);
  // The section can have a name and still no block, when its number is not below held. Without
  // this test its values would be written past the end of the array.
  if (r == nullptr || number >= r->held) return -1;
  long off = r->offset + r->stride * number;
  // group_slot matters for this kind alone. FillVar passes its current slot for every kind, so the
  // range is checked here and not at the top.
  if (kind == INI_KIND_GROUP) {
    if (group_slot < 0 || group_slot >= MAX_GROUPS) return -1;
    off += static_cast<long>(offsetof(ConfigRecord, Groups)) + static_cast<long>(sizeof(GroupRecord)) * group_slot;
  }
  return off;
}
