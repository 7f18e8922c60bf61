// Configuration record, INI file tables and the INI reader.
//   ini_tables.cpp  section and key tables, key descriptors, block locations
//   ini_reader.cpp  LoadINI and the per-file loaders, EncodeINIFile, FillVar
//   schedule.cpp    DecodeSchedules
// Every record here has a fixed layout: packed, with its size (and the
// offsets other programs rely on) checked at compile time.  Numbers are held
// in the host's byte order.  Text fields are fixed-width and hold no NUL when
// full.
#pragma once

#include <cstddef>

#include "common/basic.h"

/* ---------------------------------------------------------------- records
 * Field names are the INI key names.  Encodings: text N = char[N]; u8; u16;
 * flag16 = u16 holding a switch's low 8 bits (high byte always 0). */

// [System] of vigent.ini, key group 0.
struct VIGENT_PACKED SystemSettings {
  char Name[32];                     // name of the protected system
  char Location[32];                 // its location
  char Contact[32];                  // contact person (console only)
  u8 Language;                       // NN of lang_NN.ini
  u8 EventLog;                       // 0 off, 1 on and copied to syslog, other values on
  u16 DataLog;                       // data log on when not 0
  u16 DataLogRate;                   // seconds between two data-log samples
  u16 DataLogMin;                    // hours kept when a data log is cut back
  u16 DataLogMax;                    // hours at which a data log is cut back
  u8 SaveFiles;
  u8 EnabledGroups;                  // group evaluation switch
  u8 DeviceActions;
  u8 LostCommRaiseAlarm;
  u8 DisableShutdownForSingleUPS;
  u8 AutoClose;                      // console only
  u8 DisableJobs;
  u8 IgnoreRemoteUPSCommands;        // peer switch-off and command requests refused when not 0
  u8 OEMMode;                        // bit 0: status console shows its UPS-function menu
  u8 DebugMode;                      // trace level used when DebugLog is set
  u16 PasswordProtection;            // password digest of this daemon, 0 = none
  u8 ShutdownType;                   // console only
  u8 HibernateSupport;               // carry on after a system shutdown when not 0
  u8 DebugLog;                       // debug output on at start
  u8 DelayOfAlarm;                   // seconds a changed alarm or state must last
  u8 DelayApplication;               // console only
  u8 Nodemon;                        // 1 = the daemon stays in the foreground
};
static_assert(sizeof(SystemSettings) == 124, "SystemSettings layout");

// [Serial_00], key group 1.
struct VIGENT_PACKED SerialPortEntry {
  char Device[24];                   // device path; "USB" selects the USB transports
  u16 Baudrate;
  u8 Bits;
  u8 Stop;
  u8 Parity;
  u8 CheckRate;                      // poll rate setting of the port
};
static_assert(sizeof(SerialPortEntry) == 30, "SerialPortEntry layout");

// [Network], key group 2.
struct VIGENT_PACKED NetworkSettings {
  u8 CheckRate;                      // poll rate of units reached over the network
  u8 Server;                         // answer peer requests when not 0
  u16 Port;                          // UDP port of the peer protocol, key of the shared store
  u8 SNMP;
  u8 HTTP;                           // HTML status pages when not 0
  char HTTPPath[256];                // output directory of the pages; empty = program directory
  char RemoteIPAddress[32];          // status console's default remote daemon
  u16 RemoteDevice;                  // status console's default remote device
  u8 RemoteConnection;               // console only
  u8 RemoteAutoStart;                // status console connects at start when not 0
};
static_assert(sizeof(NetworkSettings) == 298, "NetworkSettings layout");

// [Email_NN], key group 6 (console only).
struct VIGENT_PACKED EmailRecipient {
  char Name[32];
  char EmailAddress[80];
};
static_assert(sizeof(EmailRecipient) == 112, "EmailRecipient layout");

// [SMS_NN], key group 7.
struct VIGENT_PACKED SmsRecipient {
  char Name[32];                     // empty = free entry
  char TelNumber[32];                // number the GSM modem sends SMS to
};
static_assert(sizeof(SmsRecipient) == 64, "SmsRecipient layout");

// [Mess_NN], key group 9 (console only).
struct VIGENT_PACKED MessageRecipient {
  char Name[50];
};
static_assert(sizeof(MessageRecipient) == 50, "MessageRecipient layout");

// [Schedule_NN], key group 8: only Data is read from the file; the fields
// after it are decoded from Data by DecodeSchedules.
struct VIGENT_PACKED ScheduleEntry {
  char Data[20];                     // the 18 hexadecimal digits as read; empty = no schedule
  u32 StartTime;                     // start time, seconds since the epoch
  u16 UpsIndex;                      // UPS slot 0..15 the action applies to
  u8 Action;                         // ScheduleActionType; 0 = no schedule
  u8 Period;                         // SchedulePeriod
  u8 Day;                            // weekday 0..6 (0 = Sunday) or day of month 1..31
  u32 LastRun;                       // last run by the scheduler runner; 0 after loading
};
static_assert(sizeof(ScheduleEntry) == 33, "ScheduleEntry layout");
static_assert(offsetof(ScheduleEntry, StartTime) == 20, "ScheduleEntry layout");
static_assert(offsetof(ScheduleEntry, LastRun) == 29, "ScheduleEntry layout");

// ConnectionType: how a unit is reached ([UPS_NN] Connection, DeviceRecord.Connection).
enum ConnectionType : u8 {
  CONN_SERIAL = 0,    // the serial line (a tty or the USB interface)
  CONN_MODEM = 1,     // a dial-up modem
  CONN_SNMP = 2,      // SNMP: accepted, never polled
  CONN_TCPIP = 3,     // another daemon over the peer protocol, at the configured port
  CONN_VKT300 = 4,    // the VKT300 network adapter, at the port - 2; takes no commands
  CONN_SNMP1628 = 5,  // the SNMP(1628) adapter: the peer protocol at the port - 4
};

// [UPS_NN], key group 10; an entry whose Name is empty is a free slot.
struct VIGENT_PACKED UpsConfig {
  char Name[20];
  char Type[20];                     // model code
  char Serial[20];                   // serial number (the device record keeps 16 characters)
  u16 Connection;                    // ConnectionType
  char Port[24];                     // device path of the unit's serial line or modem
  u8 Address;                        // device address on the serial line
  char IPAddress[20];                // host of a unit reached over the network
  u16 Device;                        // device number at that host
  u8 Message;                        // console only
  u8 MessageDelay;                   // console only
  u16 MessageRate;                   // console only
  u8 MessageType;                    // console only
  u8 SystemShutdown;                 // the unit may cause a system shutdown when not 0
  u8 SystemShutDelayAllow;           // shutdown after SystemShutdownDelay on battery allowed
  u8 SystemShutLeadAllow;            // shutdown SystemShutdownLead before the runtime ends allowed
  u16 SystemShutdownDelay;           // minutes on battery before shutdown
  u16 SystemShutdownLead;            // minutes of battery runtime kept in reserve
  u8 UPSShutdown;                    // switch the unit off in a system shutdown
  u16 UPSShutdownDelay;              // seconds from switch-off request to switch-off
  u8 UPSReboot;                      // request a restart after the switch-off
  u16 Password;                      // password digest of the remote daemon
  u8 HaveSensor;                     // the unit carries sensors
  u16 VKTConnTime;
  u16 VKTTimeout;
  char SNMPGetComm[32];              // console only
  char SNMPSetComm[32];              // console only
};
static_assert(sizeof(UpsConfig) == 196, "UpsConfig layout");

// [Job_NN] of jobs.ini and jobsSTS.ini: the actions of one basic event.
// The same 426 bytes form the job part of a group event.
struct VIGENT_PACKED JobRecord {
  u16 Log;                           // flag16: write an event-log line
  u16 LogDelay;
  u16 Execute;                       // flag16: run the command File
  u16 ExecuteDelay;
  u16 ExecuteInterval;
  char File[260];                    // command line of Execute
  u16 LocalMessage;                  // flag16
  u16 LocalMessageDelay;
  u16 LocalMessageInterval;
  u16 NetMessage;                    // flag16
  u16 NetMessageDelay;
  u16 NetMessageInterval;
  u16 Shutdown;                      // flag16: system shutdown (see FillVar's read rules)
  u16 ShutdownDelay;
  u16 Email;                         // flag16
  u16 EmailDelay;
  u16 SMS;                           // flag16
  u16 SMSDelay;
  u16 Call;                          // flag16
  u16 CallDelay;
  u16 Fax;                           // flag16
  u16 FaxDelay;
  u16 Voice;                         // flag16
  u16 VoiceDelay;
  char Message[120];                 // message template; empty = the event's language text
};
static_assert(sizeof(JobRecord) == 426, "JobRecord layout");
static_assert(offsetof(JobRecord, Log) == 0, "JobRecord layout");
static_assert(offsetof(JobRecord, File) == 10, "JobRecord layout");
static_assert(offsetof(JobRecord, LocalMessage) == 270, "JobRecord layout");
static_assert(offsetof(JobRecord, Shutdown) == 282, "JobRecord layout");
static_assert(offsetof(JobRecord, Message) == 306, "JobRecord layout");

// [Event_NN] of a group file: one group event.  The group-event profile file
// of the configuration console stores whole records of this layout.
// Type[n] and Priority[n] are the keys Type<n+1> and Priority<n+1>.
struct VIGENT_PACKED GroupEventRecord {
  u16 Type[6];                       // flag16 each: the six conditions of the event
  u16 Priority[6];                   // flag16 each: the priority of each condition
  JobRecord Job;                     // the event's actions (keys Log .. Message)
};
static_assert(sizeof(GroupEventRecord) == 450, "GroupEventRecord layout");
static_assert(offsetof(GroupEventRecord, Type) == 0, "GroupEventRecord layout");
static_assert(offsetof(GroupEventRecord, Priority) == 12, "GroupEventRecord layout");
static_assert(offsetof(GroupEventRecord, Job) == 24, "GroupEventRecord layout");
static_assert(offsetof(GroupEventRecord, Job) + offsetof(JobRecord, LogDelay) == 26, "GroupEventRecord layout");
static_assert(offsetof(GroupEventRecord, Job) + offsetof(JobRecord, File) == 34, "GroupEventRecord layout");
static_assert(offsetof(GroupEventRecord, Job) + offsetof(JobRecord, LocalMessage) == 294, "GroupEventRecord layout");
static_assert(offsetof(GroupEventRecord, Job) + offsetof(JobRecord, Shutdown) == 306, "GroupEventRecord layout");
static_assert(offsetof(GroupEventRecord, Job) + offsetof(JobRecord, VoiceDelay) == 328, "GroupEventRecord layout");
static_assert(offsetof(GroupEventRecord, Job) + offsetof(JobRecord, Message) == 330, "GroupEventRecord layout");

// One group of UPS units, from group_NN.ini: [Common], [UPS], [Event_NN].
struct VIGENT_PACKED GroupRecord {
  char Name[32];                     // [Common] Name; empty = no group
  u16 UPS[MAX_GROUP_MEMBERS];        // [UPS] UPS_00 .. UPS_07: UPS slot + 1, 0 = no member
  u8 AllowedBatteryShutdown;
  u8 AllowedSystemShutdown;
  u8 AllowedUPSShutdown;
  u8 AllowedUPSReboot;
  u16 BatteryRuntimeShutdown;        // minutes
  u16 SystemShutdownDelay;           // minutes
  u16 UPSShutdownDelay;              // seconds
  u8 RedundancyLevel;                // 0..3
  GroupEventRecord Events[MAX_GROUP_EVENTS];
};
static_assert(sizeof(GroupRecord) == 59 + 64 * 450, "GroupRecord layout");

// [EmailConfig], key group 3 (console only).
struct VIGENT_PACKED EmailSettings {
  u8 Allowed;
  char Server[32];
  char Domain[32];
  u16 Port;
  char Name[32];
  char Address[80];
  u8 Timeout;
  char Subject[128];
  u8 AuthAllowed;
  char Login[64];
  char Password[64];
};
static_assert(sizeof(EmailSettings) == 437, "EmailSettings layout");

// [SMSConfig], key group 4: the GSM modem.
struct VIGENT_PACKED SmsSettings {
  u8 Allowed;                        // 2 = test mode
  char Port[24];                     // serial device
  char SMSCentre[26];
  u8 Type;                           // 0 Siemens, 1 Falcom
};
static_assert(sizeof(SmsSettings) == 52, "SmsSettings layout");

// [ModemConfig], key group 5: the dial-up modem.
struct VIGENT_PACKED ModemSettings {
  u8 Allowed;
  char Port[24];
  char Number1[26];
  char Number2[26];
  u8 Repeat;
  u8 Delay;                          // minutes
  char InitString[26];
  char DialString[26];
  u8 IncommingAllowed;
};
static_assert(sizeof(ModemSettings) == 132, "ModemSettings layout");

// [MessConfig], key group 11 (console only).
struct VIGENT_PACKED MessageSettings {
  u8 Type;
};
static_assert(sizeof(MessageSettings) == 1, "MessageSettings layout");

// [WapConfig], key group 13.
struct VIGENT_PACKED WapSettings {
  u8 Allowed;                        // the WAP server runs when not 0
  u16 Port;                          // first WAP port; a Port line of 0 is read as 9200
};
static_assert(sizeof(WapSettings) == 3, "WapSettings layout");

// [FaxConfig], key group 14 (console only).
struct VIGENT_PACKED FaxSettings {
  u8 Allowed;
  u8 LocalRemote;
  char Fax[128];
  char Name[32];
  char Company[32];
  char Number[26];
};
static_assert(sizeof(FaxSettings) == 220, "FaxSettings layout");

// [VoiceConfig], key group 15 (console only).
struct VIGENT_PACKED VoiceSettings {
  u8 Allowed;
  u8 ModemID;
  u8 Delay;
  u8 Retry;
  char Number[26];
};
static_assert(sizeof(VoiceSettings) == 30, "VoiceSettings layout");

// [VigentpanelModemConfig], key group 12 (console only).
struct VIGENT_PACKED PanelModemSettings {
  char Port[24];
  char Number[26];
  u16 DeviceNo;
  char InitString[26];
  char DialString[26];
};
static_assert(sizeof(PanelModemSettings) == 104, "PanelModemSettings layout");

// [Sensor_NN] of sensor.ini; the sensor events test entries with a Name only.
struct VIGENT_PACKED SensorRecord {
  char Name[32];
  u8 SensorType;
  u8 IndexUPS;
  u8 IndexSensor;
  u8 HumThrUp;
  u8 HumThrDown;
  u16 TempThrUp;
  u16 TempThrDown;
  u8 DgInputNormalOpen;
  u8 DgOutputEnableUps;
  u8 DgOutputUps;
  u8 DgOutputEnableSensor;
  u8 DgOutputSensor;
};
static_assert(sizeof(SensorRecord) == 46, "SensorRecord layout");

enum : int {
  MAX_SERIAL_PORTS = 1,              // serial entries the record holds
};

// The whole configuration.  Block type names are qualified where a member
// carries the same name.
struct VIGENT_PACKED ConfigRecord {
  ::SystemSettings SystemSettings;   // [System]
  SerialPortEntry SerialPort;        // [Serial_00]
  NetworkSettings Network;           // [Network]
  EmailRecipient Email[MAX_EMAIL];   // [Email_00] .. [Email_09]
  SmsRecipient SMS[MAX_SMS];         // [SMS_00] .. [SMS_09]
  MessageRecipient Mess[MAX_MESS];   // [Mess_00] .. [Mess_09]
  ScheduleEntry Schedule[MAX_SCHEDULES];  // [Schedule_00] .. [Schedule_15]
  UpsConfig UPS[MAX_UPS];            // [UPS_00] .. [UPS_15]
  JobRecord Jobs[MAX_JOBS];          // jobs.ini: job of UPS BasicEvent NN
  JobRecord JobsSTS[MAX_JOBS];       // jobsSTS.ini: job of STS BasicEvent NN
  GroupRecord Groups[MAX_GROUPS];    // group_00.ini .. group_09.ini
  EmailSettings EmailConfig;         // [EmailConfig]
  SmsSettings SMSConfig;             // [SMSConfig]
  ModemSettings ModemConfig;         // [ModemConfig]
  MessageSettings MessConfig;        // [MessConfig]
  WapSettings WapConfig;             // [WapConfig]
  FaxSettings FaxConfig;             // [FaxConfig]
  VoiceSettings VoiceConfig;         // [VoiceConfig]
  PanelModemSettings PanelModemConfig;  // [VigentpanelModemConfig]
  SensorRecord Sensors[MAX_SENSORS]; // sensor.ini [Sensor_00] .. [Sensor_31]
};
static_assert(sizeof(ConfigRecord) == 322977, "ConfigRecord layout: the sum of its fields");

/* ---------------------------------------------------------------- ini_reader.cpp */
extern ConfigRecord INI;   // filled once at start by LoadINI, read-only after (the consoles copy INI1 back before saving)
extern ConfigRecord INI1;  // the consoles' working copy: LoadINI fills it when ini_copy_to_working; the console menus edit it
extern bool ini_copy_to_working;  // set by the consoles before LoadINI; false in the daemon

// Defined by the utilities (util.cpp); base of every configuration file name, ends with '/'.
extern char ProgramDir[256];

// Clears INI and reads vigent.ini, jobs.ini, jobsSTS.ini, group_00.ini ..
// group_09.ini and sensor.ini from ProgramDir, then decodes the schedules;
// copies INI to INI1 when ini_copy_to_working is set.  0 = loaded; 1 =
// vigent.ini cannot be opened (nothing else is read).  Missing other files
// leave their part of the record zero.
int LoadINI();
// Read one file of ProgramDir with EncodeINIFile as kind 0, 1, 4 and 3;
// return its result (0 read, 1 cannot be opened).
int LoadVigentINI();
int LoadJobsINI();
int LoadJobsSTSINI();
int LoadSensorINI();
// Reads group_00.ini .. group_09.ini into group slots 0..9; returns the
// result of group_09.ini (0 read, 1 cannot be opened).
int LoadGroupsINI();
// Reads one INI file of the given kind (IniFileKind) into INI; group files go
// to the group slot of the last LoadGroupsINI step (slot 0 before any).
// 0 = read to its end; 1 = cannot be opened, or kind is not a file kind.
int EncodeINIFile(int kind, const char *path);
// Stores one key line's value into INI: kind, section index of the kind's
// row of SectionNames, key number in the section's key group.  Sections,
// keys and group slots the record does not hold store nothing.
void FillVar(int kind, int section, int key, const char *value);
// True when the last value FillVar stored into this text field of INI was
// longer than the field and was cut; LoadINI forgets the cuts of a previous
// load.
bool ini_text_cut(const void *field);

/* ---------------------------------------------------------------- schedule.cpp */
// Decodes the Data digits of every schedule entry of INI into its fields.
// Returns 0.
int DecodeSchedules();

/* ---------------------------------------------------------------- ini_tables.cpp
 * The names that define every INI file, and the key descriptors that drive
 * FillVar and the configuration writers: for a (kind, key group), entry n of
 * key_table is key number n, its name is LineNames[kind][group][n], and it
 * fills `width` bytes at `offset` of the block that ini_block_offset names. */

// The five kinds of INI file; indexes SectionNames and LineNames.
enum IniFileKind : int {
  INI_KIND_VIGENT = 0,     // vigent.ini
  INI_KIND_JOBS = 1,       // jobs.ini
  INI_KIND_GROUP = 2,      // group_NN.ini
  INI_KIND_SENSOR = 3,     // sensor.ini
  INI_KIND_JOBS_STS = 4,   // jobsSTS.ini
};

enum : int {
  INI_KINDS = 5,
  INI_SECTIONS = 120,      // section slots per kind
  INI_KEY_GROUPS = 16,     // key groups per kind
  INI_KEYS = 37,           // key slots per key group
  INI_NAME_WIDTH = 50,     // width of a section or key name, NUL-padded
  INI_NO_SECTION = 255,    // reader state: no (recognised) section
};

// Key groups: the row of LineNames that a section's keys come from.
enum KeyGroup : int {
  KG_SYSTEM = 0, KG_SERIAL = 1, KG_NETWORK = 2, KG_EMAIL_CONFIG = 3,
  KG_SMS_CONFIG = 4, KG_MODEM_CONFIG = 5, KG_EMAIL = 6, KG_SMS = 7,
  KG_SCHEDULE = 8, KG_MESS = 9, KG_UPS = 10, KG_MESS_CONFIG = 11,
  KG_PANEL_MODEM = 12, KG_WAP = 13, KG_FAX = 14, KG_VOICE = 15,  // kind 0
  KG_JOB = 0,                                                   // kinds 1 and 4
  KG_GROUP_COMMON = 0, KG_GROUP_UPS = 1, KG_GROUP_EVENT = 2,     // kind 2
  KG_SENSOR = 0,                                                // kind 3
};

// Section indexes of kind 0 that start a numbered run or name one block.
enum : int {
  SEC_SYSTEM = 0, SEC_SERIAL_00 = 1, SEC_NETWORK = 9, SEC_EMAIL_CONFIG = 10,
  SEC_SMS_CONFIG = 11, SEC_MODEM_CONFIG = 12, SEC_EMAIL_00 = 13, SEC_SMS_00 = 23,
  SEC_SCHEDULE_00 = 33, SEC_MESS_00 = 53, SEC_UPS_00 = 63, SEC_MESS_CONFIG = 95,
  SEC_PANEL_MODEM_CONFIG = 96, SEC_WAP_CONFIG = 97, SEC_FAX_CONFIG = 98,
  SEC_VOICE_CONFIG = 99,
  SEC_GROUP_COMMON = 0, SEC_GROUP_UPS = 1, SEC_GROUP_EVENT_00 = 2,  // kind 2
};

// How a key's value text is stored.
enum KeyEncoding : u8 {
  KEY_TEXT = 0,    // text N: the first N characters, NUL-padded, no NUL when full
  KEY_U8 = 1,      // the number's low 8 bits
  KEY_U16 = 2,     // the number's low 16 bits, host byte order
  KEY_FLAG16 = 3,  // 16-bit field holding the number's low 8 bits
};

// Read-time rule applied after a key's value is stored.
enum KeyRule : u8 {
  KEY_RULE_NONE = 0,
  KEY_RULE_ZERO_IS_9200 = 1,   // [WapConfig] Port: a value of 0 becomes 9200
  KEY_RULE_JOB_SHUTDOWN = 2,   // jobs.ini Shutdown: 0 for odd jobs and jobs 2 and 4
  KEY_RULE_ALWAYS_ZERO = 3,    // jobsSTS.ini Shutdown: always 0
};

// What the configuration writers put in place of an empty text or a number 0.
enum KeyWriteDefault : u8 {
  KEY_WRITE_AS_IS = 0,         // the field as it is
  KEY_WRITE_DEFAULT = 1,       // write_default, also stored into the record being written
  KEY_WRITE_DEFAULT_FILE = 2,  // write_default in the file only; the record keeps the empty value
};

struct KeyDesc {
  const char *name;  // the key as written in the file
  u16 offset;        // byte offset of the field in its block
  u16 width;         // bytes of the field: text N = N, u8 = 1, u16 and flag16 = 2
  u8 encoding;       // KeyEncoding
  u8 rule;           // KeyRule (the reader's)
  u8 write_rule = KEY_WRITE_AS_IS;     // KeyWriteDefault (the writers')
  const char *write_default = nullptr; // the value text of write_rule
};

// How the configuration writers write a run of sections.
enum SectionWriteRule : u8 {
  WRITE_EVERY = 0,      // every entry the record holds, numbered by slot
  WRITE_USED = 1,       // entries whose first key is not empty (text) or not 0
                        // (number), numbered 00, 01, ... by the count written
  WRITE_USED_KEYS = 2,  // one section whose keys with a value of 0 are left out;
                        // the others take the key names in order (group members)
};

// A run of sections of one kind, in index order: one plain name (count 1,
// not numbered) or count names "<name>00", "<name>01", ...  The record holds
// blocks for the first `held` of them, `stride` bytes apart from `offset`
// (within ConfigRecord; for kind 2 within the GroupRecord).  The runs of a
// kind, in order, are also the order of its sections in a written file.
struct SectionRun {
  const char *name;
  bool numbered;
  int count;
  int key_group;
  int held;
  long offset;
  long stride;
  u8 write_rule = WRITE_EVERY;  // SectionWriteRule
};

// Section names: [kind][section index], NUL-padded; unused slots are empty.
extern const char (&SectionNames)[INI_KINDS][INI_SECTIONS][INI_NAME_WIDTH];
// Key names: [kind][key group][key number], NUL-padded; spare slots empty.
// Built from the key descriptors, so the two always agree.
extern const char (&LineNames)[INI_KINDS][INI_KEY_GROUPS][INI_KEYS][INI_NAME_WIDTH];

// The key descriptors of one key group of a file kind, in key-number order;
// *count gets their number.  nullptr (and 0) for a group the kind lacks.
const KeyDesc *key_table(int kind, int group, int *count);
// The runs of sections of a file kind in file order; *count gets their
// number.  nullptr (and 0) for a bad kind.
const SectionRun *section_runs(int kind, int *count);
// The key group of a section index of a kind; -1 when the kind's row lists
// no section at that index.
int section_key_group(int kind, int section);
// Byte offset, within ConfigRecord, of the block that a section fills; for
// group files, of group slot group_slot (0..9).  -1 when the record holds no
// block for it (Serial_01 .. Serial_07, Schedule_16 .. 19, UPS_16 .. 31, an
// unlisted section, a bad kind or slot).
long ini_block_offset(int kind, int section, int group_slot);
