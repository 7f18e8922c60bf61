// The shared-memory store (store.cpp): one System V segment holding the
// shared header and the 16 device records, read and written by the daemon and
// the status console.  Every record here is an inter-process format: offsets
// and widths are fixed and checked below.  Numbers are in the host's byte
// order; texts are fixed-width, NUL-padded, without a NUL when full.
#pragma once

#include <cstddef>
#include <sys/types.h>

#include "common/basic.h"

/* ------------------------------------------------------------ shared codes */

// Link status of a unit (DeviceRecord.CommStatus); above 200 = link lost.
enum CommStatusCode : u8 {
  COMM_OK = 0,               // "OK"
  COMM_BAD_CRC = 1,          // "! BAD CRC !": check value of the answer wrong
  COMM_NAK = 2,              // "! NAK !": the unit answered NAK
  COMM_BAD_PASSWORD = 251,   // peer's response password digest differs
  COMM_TOO_MANY_ERRORS = 253,// NAK or check-value errors beyond the limit
  COMM_TIMEOUT = 254,        // "! TIMEOUT !": time-outs beyond the limit
  COMM_GENERAL_ERROR = 255,  // peer error reply, general error, channel failed to open
};
enum : u8 { COMM_LOST_ABOVE = 200 };  // CommStatus above this = link lost

// What a serial request asks (poll table entries, PortRequest.RequestCode).
enum RequestCode : u16 {
  RQ_BINARY_POLL = 0,  // binary status poll of family 14
  RQ_GI = 801,         // "GI" identification
  RQ_GN = 802,         // "GN" nominal values
  RQ_RS = 803,         // "RS" status and measurements
  RQ_RE = 804,         // "RE" further measurements
  RQ_RC = 805,         // "RC" RC block
  RQ_RAW = 3001,       // raw frame from PortRequest.RawData
  RQ_RAW_CMD = 3002,   // raw frame; the code the UPS command writers use
};

// State of a raw request (PortRequest.RequestStatus, RemoteRequest.Status).
// A waiting writer stops at any value up to RQS_FINAL_MAX.
enum RequestStatus : u8 {
  RQS_ANSWERED = 0,    // answered; the answer is in the Answer field
  RQS_NOT_SENT = 2,    // the frame builder refused the poll request
  RQS_TIMEOUT = 3,     // no answer in time
  RQS_SENT = 0xFE,     // sent, answer awaited
  RQS_QUEUED = 0xFF,   // queued by a writer
};
enum : u8 { RQS_FINAL_MAX = 199 };

// The no-value marks of the store's times and runtimes: a time to shutdown
// (SharedHeader.TimeToShutdown, DeviceRecord.DeviceTimeToShutdown) and a
// battery runtime (DeviceRecord.Runtime) that have no value.
enum : u16 {
  NO_TIME = 0xFFFF,
  NO_RUNTIME = 0xFFFF,
};

enum : int {
  RAW_FRAME_MAX = 270,  // bytes of a raw request frame or its answer
};

/* ------------------------------------------------------ device data block */

// The 676-byte measurement and state block of one unit, at the start of its
// device record.  Host order in the store; little-endian on the peer wire,
// where exactly the fields marked "word" are converted (interchange_data).
struct VIGENT_PACKED DeviceData {
  u8 CommStatusCopy;             //   0 copy of DeviceRecord.CommStatus
  u8 StateCopy;                  //   1 copy of DeviceRecord.State; bit 2 read by the switch-off request
  char StatusTextCopy[30];       //   2 copy of DeviceRecord.StatusText
  u32 LastAnswerTimeCopy;        //  32 word: copy of DeviceRecord.LastAnswerTime
  char AnswerTimeTextCopy[30];   //  36 copy of DeviceRecord.AnswerTimeText
  char MessageCopy[30];          //  66 copy of DeviceRecord.Message
  u8 RawAnswer[106];             //  96 first 106 bytes of the last VANTO answer
  u8 Reserved202[14];            // 202 (travels in IdentRecord bytes 77..90)
  u16 ModelNumber;               // 216 word: VANTO model number, 3000+ three-phase
  char RatingText1[14];          // 218 "%u kVA" below model 3000
  char RatingText3[14];          // 232 "%u kVA" from model 3000
  u16 FirmwareNumber;            // 246 word
  u16 AuxWord9;                  // 248 word: VANTO answer bytes 9..10
  u16 InputVoltage[3];           // 250 words: V per phase
  u16 InputCurrent[3];           // 256 words: A per phase
  u16 InputFrequency;            // 262 word: 0.1 Hz
  u16 OutputVoltage[3];          // 264 words: V per phase
  u16 OutputCurrent[3];          // 270 words: A per phase
  u16 Load[3];                   // 276 words: % per phase
  u16 AuxTriple[3];              // 282 words
  u16 OutputFrequency;           // 288 word: 0.1 Hz
  u16 BatteryRuntime;            // 290 word: minutes
  u16 BatteryCapacity;           // 292 word: %
  u16 BatteryVoltage;            // 294 word: VANTO V, DORIX 0.1 V
  u16 BatteryCurrent;            // 296 word: 0.1 A charging, 0.01 A discharging
  u16 BatteryCurrentDir;         // 298 word: 0 discharging, else charging
  u16 AuxByte11;                 // 300 word
  u8 ClockBytes[6];              // 302 UPS clock: s, min, h, day, month, year
  char ClockText[20];            // 308
  u16 AuxByte18;                 // 328 word
  u16 Temperature;               // 330 word: degrees Celsius
  u16 AuxByte49;                 // 332 word
  u16 AuxByte50;                 // 334 word
  u16 BatteryAh;                 // 336 word
  u16 AuxBytes76[6];             // 338 words
  u16 AuxWords83[4];             // 350 words
  u8 DateChars[8];               // 358
  char DateText[20];             // 366
  u16 AuxByte95;                 // 386 word
  u16 AuxByte98;                 // 388 word
  u16 BypassVoltage[3];          // 390 words: V per phase
  u16 BypassFrequency;           // 396 word: 0.1 Hz
  u16 StateWord;                 // 398 word: low byte = UPS state byte
  u8 AlarmBytes[3];              // 400 VANTO alarm bytes
  u8 Reserved403;                // 403
  char AlarmText[12];            // 404 VANTO "a=..."; DORIX reads 405..408 as alarm sources
  u8 StatusBytes[12];            // 416
  char StatusDump[42];           // 428 VANTO text; DORIX the 22 RC bytes
  u8 StateFlags[10];             // 470
  u8 Reserved480[8];             // 480
  char IdentText1[16];           // 488 DORIX identification field 1
  u8 IdentText1End;              // 504 0 after IdentText1
  u8 Reserved505;                // 505
  char IdentText2[16];           // 506 DORIX identification field 2
  u8 IdentText2End;              // 522 0 after IdentText2
  u8 Reserved523;                // 523
  char FirmwareText[12];         // 524
  u8 FirmwareTextEnd;            // 536 0 after FirmwareText (DORIX)
  u8 Reserved537[5];             // 537
  u8 RsBit2;                     // 542 DORIX family 21: status bit 2
  u8 Reserved543[3];             // 543
  u16 Reserved546;               // 546 word
  u16 NominalPower;              // 548 word: VANTO kVA, DORIX VA or VA/100
  u16 NominalActivePower;        // 550 word: kW
  u16 NominalBatteryVoltage;     // 552 word: V
  u16 ConfigDigit8;              // 554 word
  u8 Reserved556[2];             // 556
  u16 Reserved558;               // 558 word
  u16 Reserved560;               // 560 word
  u8 Reserved562[10];            // 562
  u16 Reserved572[3];            // 572 words
  u8 Reserved578[42];            // 578
  u16 Reserved620;               // 620 word
  u16 GnValue5;                  // 622 word
  u8 SensorSlot[6][4];           // 624 sensors 1..6: present (0xFF absent), humidity/inputs,
                                 //     temperature high byte, low byte (travels byte for byte)
  u16 RsBit9;                    // 648 word
  u16 RsBit8;                    // 650 word
  u16 Reserved652[3];            // 652 words
  char ConfigText[12];           // 658
  u16 GnValue6;                  // 670 word
  u16 Reserved672;               // 672 word
  u8 Reserved674[2];             // 674
};
static_assert(sizeof(DeviceData) == 676, "DeviceData layout");
static_assert(offsetof(DeviceData, StateCopy) == 1, "DeviceData layout");
static_assert(offsetof(DeviceData, StatusTextCopy) == 2, "DeviceData layout");
static_assert(offsetof(DeviceData, LastAnswerTimeCopy) == 32, "DeviceData layout");
static_assert(offsetof(DeviceData, AnswerTimeTextCopy) == 36, "DeviceData layout");
static_assert(offsetof(DeviceData, MessageCopy) == 66, "DeviceData layout");
static_assert(offsetof(DeviceData, RawAnswer) == 96, "DeviceData layout");
static_assert(offsetof(DeviceData, Reserved202) == 202, "DeviceData layout");
static_assert(offsetof(DeviceData, ModelNumber) == 216, "DeviceData layout");
static_assert(offsetof(DeviceData, RatingText1) == 218, "DeviceData layout");
static_assert(offsetof(DeviceData, RatingText3) == 232, "DeviceData layout");
static_assert(offsetof(DeviceData, FirmwareNumber) == 246, "DeviceData layout");
static_assert(offsetof(DeviceData, AuxWord9) == 248, "DeviceData layout");
static_assert(offsetof(DeviceData, InputVoltage) == 250, "DeviceData layout");
static_assert(offsetof(DeviceData, InputCurrent) == 256, "DeviceData layout");
static_assert(offsetof(DeviceData, InputFrequency) == 262, "DeviceData layout");
static_assert(offsetof(DeviceData, OutputVoltage) == 264, "DeviceData layout");
static_assert(offsetof(DeviceData, OutputCurrent) == 270, "DeviceData layout");
static_assert(offsetof(DeviceData, Load) == 276, "DeviceData layout");
static_assert(offsetof(DeviceData, AuxTriple) == 282, "DeviceData layout");
static_assert(offsetof(DeviceData, OutputFrequency) == 288, "DeviceData layout");
static_assert(offsetof(DeviceData, BatteryRuntime) == 290, "DeviceData layout");
static_assert(offsetof(DeviceData, BatteryCapacity) == 292, "DeviceData layout");
static_assert(offsetof(DeviceData, BatteryVoltage) == 294, "DeviceData layout");
static_assert(offsetof(DeviceData, BatteryCurrent) == 296, "DeviceData layout");
static_assert(offsetof(DeviceData, BatteryCurrentDir) == 298, "DeviceData layout");
static_assert(offsetof(DeviceData, AuxByte11) == 300, "DeviceData layout");
static_assert(offsetof(DeviceData, ClockBytes) == 302, "DeviceData layout");
static_assert(offsetof(DeviceData, ClockText) == 308, "DeviceData layout");
static_assert(offsetof(DeviceData, AuxByte18) == 328, "DeviceData layout");
static_assert(offsetof(DeviceData, Temperature) == 330, "DeviceData layout");
static_assert(offsetof(DeviceData, AuxByte49) == 332, "DeviceData layout");
static_assert(offsetof(DeviceData, AuxByte50) == 334, "DeviceData layout");
static_assert(offsetof(DeviceData, BatteryAh) == 336, "DeviceData layout");
static_assert(offsetof(DeviceData, AuxBytes76) == 338, "DeviceData layout");
static_assert(offsetof(DeviceData, AuxWords83) == 350, "DeviceData layout");
static_assert(offsetof(DeviceData, DateChars) == 358, "DeviceData layout");
static_assert(offsetof(DeviceData, DateText) == 366, "DeviceData layout");
static_assert(offsetof(DeviceData, AuxByte95) == 386, "DeviceData layout");
static_assert(offsetof(DeviceData, AuxByte98) == 388, "DeviceData layout");
static_assert(offsetof(DeviceData, BypassVoltage) == 390, "DeviceData layout");
static_assert(offsetof(DeviceData, BypassFrequency) == 396, "DeviceData layout");
static_assert(offsetof(DeviceData, StateWord) == 398, "DeviceData layout");
static_assert(offsetof(DeviceData, AlarmBytes) == 400, "DeviceData layout");
static_assert(offsetof(DeviceData, AlarmText) == 404, "DeviceData layout");
static_assert(offsetof(DeviceData, StatusBytes) == 416, "DeviceData layout");
static_assert(offsetof(DeviceData, StatusDump) == 428, "DeviceData layout");
static_assert(offsetof(DeviceData, StateFlags) == 470, "DeviceData layout");
static_assert(offsetof(DeviceData, IdentText1) == 488, "DeviceData layout");
static_assert(offsetof(DeviceData, IdentText1End) == 504, "DeviceData layout");
static_assert(offsetof(DeviceData, IdentText2) == 506, "DeviceData layout");
static_assert(offsetof(DeviceData, IdentText2End) == 522, "DeviceData layout");
static_assert(offsetof(DeviceData, FirmwareText) == 524, "DeviceData layout");
static_assert(offsetof(DeviceData, FirmwareTextEnd) == 536, "DeviceData layout");
static_assert(offsetof(DeviceData, RsBit2) == 542, "DeviceData layout");
static_assert(offsetof(DeviceData, Reserved546) == 546, "DeviceData layout");
static_assert(offsetof(DeviceData, NominalPower) == 548, "DeviceData layout");
static_assert(offsetof(DeviceData, NominalActivePower) == 550, "DeviceData layout");
static_assert(offsetof(DeviceData, NominalBatteryVoltage) == 552, "DeviceData layout");
static_assert(offsetof(DeviceData, ConfigDigit8) == 554, "DeviceData layout");
static_assert(offsetof(DeviceData, Reserved558) == 558, "DeviceData layout");
static_assert(offsetof(DeviceData, Reserved560) == 560, "DeviceData layout");
static_assert(offsetof(DeviceData, Reserved572) == 572, "DeviceData layout");
static_assert(offsetof(DeviceData, Reserved620) == 620, "DeviceData layout");
static_assert(offsetof(DeviceData, GnValue5) == 622, "DeviceData layout");
static_assert(offsetof(DeviceData, SensorSlot) == 624, "DeviceData layout");
static_assert(offsetof(DeviceData, RsBit9) == 648, "DeviceData layout");
static_assert(offsetof(DeviceData, RsBit8) == 650, "DeviceData layout");
static_assert(offsetof(DeviceData, Reserved652) == 652, "DeviceData layout");
static_assert(offsetof(DeviceData, ConfigText) == 658, "DeviceData layout");
static_assert(offsetof(DeviceData, GnValue6) == 670, "DeviceData layout");
static_assert(offsetof(DeviceData, Reserved672) == 672, "DeviceData layout");

/* ------------------------------------------- blocks of the device link */

// Request block of serial port 0 (SharedHeader bytes 10..563).  Writers of
// raw requests take Lock (0 free, 1 or 2 taken, 100 taken and seen by the
// request engine), fill the block and set RequestStatus to RQS_QUEUED.
struct VIGENT_PACKED PortRequest {
  u16 CurrentDevice;             //   0 slot whose poll is current; 16 = none
  u8 Lock;                       //   2
  u16 RawDevice;                 //   3 slot the raw frame goes to
  u8 RawFamily;                  //   5 DeviceFamily of the raw frame
  u16 RequestCode;               //   6 RequestCode: 3001 or 3002
  u8 Reserved;                   //   8 written 0
  u8 RequestStatus;              //   9 RequestStatus
  u8 RawData[RAW_FRAME_MAX];     //  10 the frame to send
  u16 RawLength;                 // 280 bytes of RawData to send, at most 270
  u8 Answer[RAW_FRAME_MAX];      // 282 the raw answer as received
  u16 AnswerLength;              // 552 bytes in Answer, at most 270
};
static_assert(sizeof(PortRequest) == 554, "PortRequest layout");
static_assert(offsetof(PortRequest, Lock) == 2, "PortRequest layout");
static_assert(offsetof(PortRequest, RawDevice) == 3, "PortRequest layout");
static_assert(offsetof(PortRequest, RawFamily) == 5, "PortRequest layout");
static_assert(offsetof(PortRequest, RequestCode) == 6, "PortRequest layout");
static_assert(offsetof(PortRequest, Reserved) == 8, "PortRequest layout");
static_assert(offsetof(PortRequest, RequestStatus) == 9, "PortRequest layout");
static_assert(offsetof(PortRequest, RawData) == 10, "PortRequest layout");
static_assert(offsetof(PortRequest, RawLength) == 280, "PortRequest layout");
static_assert(offsetof(PortRequest, Answer) == 282, "PortRequest layout");
static_assert(offsetof(PortRequest, AnswerLength) == 552, "PortRequest layout");

// State area of serial port 0 (SharedHeader bytes 1154..1421).
struct VIGENT_PACKED PortState {
  u8 PortOpen;                   //   0 1 once the serial port is open
  u8 Unused1[83];                //   1
  u16 CheckInterval10;           //  84 [Serial_00] CheckRate x 10 (at least 30 on USB)
  u8 Unused86[176];              //  86
  u8 LastCommandKind;            // 262 last UPS command placed: 14 switch-off, 15 command
  u16 LastCommandArg1;           // 263 switch-off delay in s, or the command number
  u16 LastCommandArg2;           // 265 restart time in min (0xFFFF none), or the command value
  u8 DebugModeCopy;              // 267 header byte 1421: [System] DebugMode copy (system_info)
};
static_assert(sizeof(PortState) == 268, "PortState layout");
static_assert(offsetof(PortState, CheckInterval10) == 84, "PortState layout");
static_assert(offsetof(PortState, LastCommandKind) == 262, "PortState layout");
static_assert(offsetof(PortState, LastCommandArg1) == 263, "PortState layout");
static_assert(offsetof(PortState, LastCommandArg2) == 265, "PortState layout");
static_assert(offsetof(PortState, DebugModeCopy) == 267, "PortState layout");

// Network-forward request block (SharedHeader bytes 571..1121).  Bytes 0..278
// are byte for byte the RawRequestRecord of a SET_RQ request.
struct VIGENT_PACKED RemoteRequest {
  u8 Busy;                       //   0 1 while a forwarded request occupies the block
  u8 Device;                     //   1 device slot the frame is for
  u8 Family;                     //   2 copy of PortRequest.RawFamily
  u16 RequestCode;               //   3 copy of PortRequest.RequestCode
  u8 Reserved;                   //   5 copy of PortRequest.Reserved
  u8 Status;                     //   6 RequestStatus of the forwarded request
  u8 RawData[RAW_FRAME_MAX];     //   7 copy of PortRequest.RawData
  u16 RawLength;                 // 277 copy of PortRequest.RawLength
  u8 Answer[RAW_FRAME_MAX];      // 279 the answer frame
  u16 AnswerLength;              // 549 its length
};
static_assert(sizeof(RemoteRequest) == 551, "RemoteRequest layout");
static_assert(offsetof(RemoteRequest, Device) == 1, "RemoteRequest layout");
static_assert(offsetof(RemoteRequest, Family) == 2, "RemoteRequest layout");
static_assert(offsetof(RemoteRequest, RequestCode) == 3, "RemoteRequest layout");
static_assert(offsetof(RemoteRequest, Reserved) == 5, "RemoteRequest layout");
static_assert(offsetof(RemoteRequest, Status) == 6, "RemoteRequest layout");
static_assert(offsetof(RemoteRequest, RawData) == 7, "RemoteRequest layout");
static_assert(offsetof(RemoteRequest, RawLength) == 277, "RemoteRequest layout");
static_assert(offsetof(RemoteRequest, Answer) == 279, "RemoteRequest layout");
static_assert(offsetof(RemoteRequest, AnswerLength) == 549, "RemoteRequest layout");

// The last identification answer of a remote agent, kept in the device record
// until it is applied (DeviceRecord bytes 880..996).  Host order.
struct VIGENT_PACKED RemoteIdentRecord {
  char Name[20];                 //   0
  u8 Address;                    //  20
  char Host[20];                 //  21
  char ConnText[30];             //  41
  u8 Family;                     //  71
  u8 Connection;                 //  72
  u8 Unused73[18];               //  73
  u16 DeviceNo;                  //  91
  u16 IdentWord;                 //  93
  char ModelCode[20];            //  95
  u16 TimeToShutdown;            // 115 the agent's time to shutdown
};
static_assert(sizeof(RemoteIdentRecord) == 117, "RemoteIdentRecord layout");
static_assert(offsetof(RemoteIdentRecord, Address) == 20, "RemoteIdentRecord layout");
static_assert(offsetof(RemoteIdentRecord, Host) == 21, "RemoteIdentRecord layout");
static_assert(offsetof(RemoteIdentRecord, ConnText) == 41, "RemoteIdentRecord layout");
static_assert(offsetof(RemoteIdentRecord, Family) == 71, "RemoteIdentRecord layout");
static_assert(offsetof(RemoteIdentRecord, Connection) == 72, "RemoteIdentRecord layout");
static_assert(offsetof(RemoteIdentRecord, DeviceNo) == 91, "RemoteIdentRecord layout");
static_assert(offsetof(RemoteIdentRecord, IdentWord) == 93, "RemoteIdentRecord layout");
static_assert(offsetof(RemoteIdentRecord, ModelCode) == 95, "RemoteIdentRecord layout");
static_assert(offsetof(RemoteIdentRecord, TimeToShutdown) == 115, "RemoteIdentRecord layout");

/* ---------------------------------------------------------- device record */

// One UPS slot (UPS_00 .. UPS_15); an empty Name marks a free slot.  The
// start-up fill writes the configuration part, the device link the data
// block and the link state, the engine DeviceTimeToShutdown and UpsOffState.
struct VIGENT_PACKED DeviceRecord {
  ::DeviceData DeviceData;       //    0 measurement and state block
  u8 Busy;                       //  676 1 while an answer is decoded into the record
  u8 DataValid;                  //  677 valid data received; 0 after the channels close
  char Name[20];                 //  678 [UPS_NN] Name; empty = free slot
  u8 Address;                    //  698 bus address on the serial line
  char Host[20];                 //  699 [UPS_NN] IPAddress of the remote agent
  char ConnText[30];             //  719 connection text from a remote identity
  u8 Family;                     //  749 DeviceFamily
  u16 PeerPassword;              //  750 password digest of the remote agent
  u8 Connection;                 //  752 ConnectionType
  u8 MaxErrors;                  //  753 error limit of the link
  u8 Reserved754;                //  754
  char Serial[16];               //  755 serial number
  u8 Reserved771;                //  771
  u16 DeviceNo;                  //  772 device number at the remote agent
  u8 ErrorCount;                 //  774 consecutive poll errors
  u8 CommStatus;                 //  775 CommStatusCode
  char StatusText[30];           //  776 text of CommStatus
  u32 LastRequestTime;           //  806 last request to a TCP/IP unit, 0 = never
  u32 LastAnswerTime;            //  810 last good answer
  char AnswerTimeText[30];       //  814 LastAnswerTime as text
  u8 State;                      //  844 UPS state byte
  char Message[30];              //  845 UPS state message
  u8 PollStep;                   //  875 index of the next poll request
  u16 UpsOffDelay;               //  876 switch-off delay in s, 0xFFFF not configured
  u16 UpsRestart;                //  878 1 = restart after switch-off, 0xFFFF no
  RemoteIdentRecord RemoteIdent; //  880 identity received from a remote agent
  u8 Reserved997[14];            //  997
  u8 PollVariant;                // 1011 poll variant of a VANTO unit
  u8 Reserved1012[29];           // 1012
  u8 PortIndex;                  // 1041 serial port index (always 0)
  u32 AliveTime;                 // 1042 link-alive stamp
  u16 UpsStatus;                 // 1046 16-bit status word
  u32 OnBatteryStart;            // 1048 start of the on-battery period, 0 none
  u16 Runtime;                   // 1052 battery autonomy in min, 0xFFFF none
  u16 Capacity;                  // 1054 battery charge %, 0xFFFF none
  u16 OnBatterySeconds;          // 1056 seconds of the current on-battery period
  u16 OnBatteryCount;            // 1058 on-battery periods since start
  u16 ShutdownDelay;             // 1060 shutdown delay after mains failure, s
  u16 ShutdownLead;              // 1062 shutdown lead time before the battery runs out, min
  u8 Reserved1064;               // 1064 written 0 at start
  u16 VKTTimeout;                // 1065 copy of [UPS_NN] VKTTimeout
  u16 VKTConnTime;               // 1067 copy of [UPS_NN] VKTConnTime
  u16 ShutdownFlags;             // 1069 bit 0 delay rule on, bit 1 runtime rule on
  u16 DeviceTimeToShutdown;      // 1071 this unit's time to shutdown in s, 0xFFFF none
  u16 IdentWord;                 // 1073 identification word of a remote unit
  char ModelCode[20];            // 1075 [UPS_NN] Type
  u8 UpsOffState;                // 1095 0 none, 1 switch-off due, 2 switch-off sent
  u8 Reserved1096[168];          // 1096
};
static_assert(sizeof(DeviceRecord) == 1264, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, Busy) == 676, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, DataValid) == 677, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, Name) == 678, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, Address) == 698, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, Host) == 699, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, ConnText) == 719, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, Family) == 749, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, PeerPassword) == 750, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, Connection) == 752, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, MaxErrors) == 753, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, Serial) == 755, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, DeviceNo) == 772, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, ErrorCount) == 774, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, CommStatus) == 775, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, StatusText) == 776, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, LastRequestTime) == 806, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, LastAnswerTime) == 810, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, AnswerTimeText) == 814, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, State) == 844, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, Message) == 845, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, PollStep) == 875, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, UpsOffDelay) == 876, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, UpsRestart) == 878, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, RemoteIdent) == 880, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, PollVariant) == 1011, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, PortIndex) == 1041, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, AliveTime) == 1042, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, UpsStatus) == 1046, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, OnBatteryStart) == 1048, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, Runtime) == 1052, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, Capacity) == 1054, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, OnBatterySeconds) == 1056, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, OnBatteryCount) == 1058, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, ShutdownDelay) == 1060, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, ShutdownLead) == 1062, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, Reserved1064) == 1064, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, VKTTimeout) == 1065, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, VKTConnTime) == 1067, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, ShutdownFlags) == 1069, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, DeviceTimeToShutdown) == 1071, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, IdentWord) == 1073, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, ModelCode) == 1075, "DeviceRecord layout");
static_assert(offsetof(DeviceRecord, UpsOffState) == 1095, "DeviceRecord layout");

/* ---------------------------------------------------------- shared header */

// The header at the start of the segment.  Writers are listed beside the
// fields; a field has one writer at a time.
struct VIGENT_PACKED SharedHeader {
  u32 SegmentSize;               //    0 SHARED_MEMORY_SIZE; the creator writes it, attachers compare
  u16 ActivePort;                //    4 UDP port of the requesting socket (start-up fill; console)
  u16 PassivePort;               //    6 UDP port of the answering socket = [Network] Port
  u16 NetCheckRate;              //    8 [Network] CheckRate in s
  ::PortRequest PortRequest;     //   10 request block of serial port 0 (device link; writers of raw requests)
  u8 Reserved564[7];             //  564
  ::RemoteRequest RemoteRequest; //  571 network-forward request block
  u8 Reserved1122[4];            // 1122
  char RemoteHost[20];           // 1126 agent a remote request goes to
  u16 RemoteDevice;              // 1146 device number at that agent
  u8 Reserved1148[3];            // 1148
  u16 TimeToShutdown;            // 1151 s until the system shutdown, 0xFFFF none (engine)
  u8 Reserved1153;               // 1153
  ::PortState PortState;         // 1154 state of serial port 0; its last byte is 1421
  u8 DebugLogCopy;               // 1422 debug-log switch copy (system_info); nothing reads it
  u8 Reserved1423[268];          // 1423
  char ProgramDir[250];          // 1691 program directory, ends with '/' (last program to start)
  u8 AgentRunning;               // 1941 1 while a daemon runs
  u8 Reserved1942;               // 1942
  u32 Heartbeat;                 // 1943 daemon time of its last main-loop pass or engine call
  u8 SystemShutdownConfigured;   // 1947 1 when a configured unit has SystemShutdown set
  u8 SaveFilesCopy;              // 1948 copy of [System] SaveFiles
  u8 EventLogOn;                 // 1949 [System] EventLog: event-log lines only when nonzero
  char EventLogName[16];         // 1950 "event.log", in ProgramDir
  u8 Reserved1966[2];            // 1966
  u16 AttachCount;               // 1968 programs attached; only alloc_SM and clear_SM change it
};
static_assert(sizeof(SharedHeader) == 1970, "SharedHeader layout");
static_assert(offsetof(SharedHeader, ActivePort) == 4, "SharedHeader layout");
static_assert(offsetof(SharedHeader, PassivePort) == 6, "SharedHeader layout");
static_assert(offsetof(SharedHeader, NetCheckRate) == 8, "SharedHeader layout");
static_assert(offsetof(SharedHeader, PortRequest) == 10, "SharedHeader layout");
static_assert(offsetof(SharedHeader, RemoteRequest) == 571, "SharedHeader layout");
static_assert(offsetof(SharedHeader, RemoteHost) == 1126, "SharedHeader layout");
static_assert(offsetof(SharedHeader, RemoteDevice) == 1146, "SharedHeader layout");
static_assert(offsetof(SharedHeader, TimeToShutdown) == 1151, "SharedHeader layout");
static_assert(offsetof(SharedHeader, PortState) == 1154, "SharedHeader layout");
static_assert(offsetof(SharedHeader, PortState) + offsetof(PortState, DebugModeCopy) == 1421,
              "SharedHeader layout");
static_assert(offsetof(SharedHeader, DebugLogCopy) == 1422, "SharedHeader layout");
static_assert(offsetof(SharedHeader, ProgramDir) == 1691, "SharedHeader layout");
static_assert(offsetof(SharedHeader, AgentRunning) == 1941, "SharedHeader layout");
static_assert(offsetof(SharedHeader, Heartbeat) == 1943, "SharedHeader layout");
static_assert(offsetof(SharedHeader, SystemShutdownConfigured) == 1947, "SharedHeader layout");
static_assert(offsetof(SharedHeader, SaveFilesCopy) == 1948, "SharedHeader layout");
static_assert(offsetof(SharedHeader, EventLogOn) == 1949, "SharedHeader layout");
static_assert(offsetof(SharedHeader, EventLogName) == 1950, "SharedHeader layout");
static_assert(offsetof(SharedHeader, AttachCount) == 1968, "SharedHeader layout");
// AttachCount is updated with an atomic operation, which needs it 2-byte
// aligned; the segment is mapped page aligned, so an even offset suffices.
static_assert(offsetof(SharedHeader, AttachCount) % alignof(u16) == 0, "AttachCount alignment");

/* ------------------------------------------------------------- the store */

enum : u32 {
  SHARED_MEMORY_SIZE = 22194,   // bytes of the segment: the header and 16 device records
};
static_assert(sizeof(SharedHeader) + MAX_UPS * sizeof(DeviceRecord) == SHARED_MEMORY_SIZE,
              "segment layout");

// Results of alloc_SM.
enum : int {
  SM_OK = 0,           // attached
  SM_NO_SEGMENT = 3,   // the segment could be neither created nor opened
  SM_NO_MAPPING = 4,   // mapping failed
  SM_BAD_SIZE = 5,     // the segment carries another size stamp; left untouched
};

// The only mode the callers use: create or open the segment, then map it.
enum : int { SM_MODE_CREATE_OR_OPEN = 2 };

extern SharedHeader *SM;            // header of the mapped store; set by alloc_SM, nullptr when not attached
extern DeviceRecord *SM_DEV[16];    // device records of the store; set by alloc_SM with SM
extern int SM_Mem;                  // segment identifier, -1 when none; alloc_SM and clear_SM only
extern void *segptr;                // address the segment is mapped at; alloc_SM only

// Creates or opens the store of key store_key and maps it; on success SM and
// SM_DEV point into it and AttachCount has been raised by one.  mode is
// always SM_MODE_CREATE_OR_OPEN.  Results: 0 attached; 3 the segment could be
// neither created nor opened (also a segment of that key smaller than the
// store); 4 mapping failed; 5 another size stamp: the segment is left as it
// was, the mapping released and SM nullptr again.  A counter left higher
// than the kernel's count of attachments (a program killed without leaving)
// is lowered to that count.  Creation, the size stamp and the counter are
// serialised across processes by a semaphore of the same key.
int alloc_SM_key(int mode, key_t store_key);

// The kernel's count of attachments of the mapped store (this program's
// included), or -1 when no store is mapped or the count cannot be read.
int SM_attachments();

// The same with the key taken from the configuration record's [Network] Port.
int alloc_SM(int mode);

// Leaves the store: lowers AttachCount (and a stale count to the other
// programs' attachments) and, when it reaches 0, marks the segment for
// removal.  The mapping stays valid until the process ends.
// Returns 1 when no store is mapped, else 0.
int clear_SM();

// kind 0: the header; kind 1: device record index (0..15).  Anything else,
// or no store mapped, gives nullptr.  size is not used.
void *SHmalloc(size_t size, int kind, int index);

// Does nothing: the records live in the segment.
void SHfree(void *pointer);
