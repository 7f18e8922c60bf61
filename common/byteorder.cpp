// Byte order helpers, bit access in byte arrays and the host/wire conversion
// of the device data block.  Pure functions, called from any thread; they
// write only the buffers they are given (interchange_data also traces to the
// debug channel).
#include "common/byteorder.h"

#include "common/logs.h"
#include "common/store.h"

int test_big_endian() {
  const u16 probe = 0x1020;
  u8 first = 0;
  std::memcpy(&first, &probe, 1);
  return first == 0x10 ? 1 : 0;
}

u16 swap_word(u16 value) { return static_cast<u16>((value >> 8) | (value << 8)); }

u32 swap_long(u32 value) {
  return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) | (value << 24);
}

u16 get_le16(const u8 *p) { return static_cast<u16>(p[0] | (p[1] << 8)); }

void put_le16(u8 *p, u16 value) {
  p[0] = static_cast<u8>(value);
  p[1] = static_cast<u8>(value >> 8);
}

u32 get_le32(const u8 *p) {
  return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
         (static_cast<u32>(p[3]) << 24);
}

void put_le32(u8 *p, u32 value) {
  p[0] = static_cast<u8>(value);
  p[1] = static_cast<u8>(value >> 8);
  p[2] = static_cast<u8>(value >> 16);
  p[3] = static_cast<u8>(value >> 24);
}

int test_bit(const u8 *bytes, u8 n) {
  if (bytes == nullptr) return 0;
  return (bytes[n / 8] >> (n % 8)) & 1;
}

void set_bit(u8 *bytes, u8 n, int on) {
  if (bytes == nullptr) return;
  const u8 mask = static_cast<u8>(1u << (n % 8));
  if (on)
    bytes[n / 8] = static_cast<u8>(bytes[n / 8] | mask);
  else
    bytes[n / 8] = static_cast<u8>(bytes[n / 8] & ~mask);
}

// Swaps each word of a u16 array field, element by element (a packed field
// cannot be passed by reference).
#define SWAP_WORDS(field) \
  for (size_t i = 0; i < sizeof(field) / sizeof(field[0]); i++) field[i] = swap_word(field[i])

void interchange_data_swap(u8 family, DeviceData *block, bool swap) {
  if (!swap || block == nullptr) return;
  if (k_monitor > 2) printfc("\nInterchange data ... Device type : %u ", static_cast<unsigned>(family));
  DeviceData &d = *block;
  // The word fields of the block, in the order of their offsets; every other
  // byte (texts, byte fields, the raw answer, the sensor slots) stays as it is.
  d.LastAnswerTimeCopy = swap_long(d.LastAnswerTimeCopy);  // 32
  d.ModelNumber = swap_word(d.ModelNumber);                // 216
  d.FirmwareNumber = swap_word(d.FirmwareNumber);          // 246 .. 300
  d.AuxWord9 = swap_word(d.AuxWord9);
  SWAP_WORDS(d.InputVoltage);
  SWAP_WORDS(d.InputCurrent);
  d.InputFrequency = swap_word(d.InputFrequency);
  SWAP_WORDS(d.OutputVoltage);
  SWAP_WORDS(d.OutputCurrent);
  SWAP_WORDS(d.Load);
  SWAP_WORDS(d.AuxTriple);
  d.OutputFrequency = swap_word(d.OutputFrequency);
  d.BatteryRuntime = swap_word(d.BatteryRuntime);
  d.BatteryCapacity = swap_word(d.BatteryCapacity);
  d.BatteryVoltage = swap_word(d.BatteryVoltage);
  d.BatteryCurrent = swap_word(d.BatteryCurrent);
  d.BatteryCurrentDir = swap_word(d.BatteryCurrentDir);
  d.AuxByte11 = swap_word(d.AuxByte11);
  d.AuxByte18 = swap_word(d.AuxByte18);                    // 328 .. 356
  d.Temperature = swap_word(d.Temperature);
  d.AuxByte49 = swap_word(d.AuxByte49);
  d.AuxByte50 = swap_word(d.AuxByte50);
  d.BatteryAh = swap_word(d.BatteryAh);
  SWAP_WORDS(d.AuxBytes76);
  SWAP_WORDS(d.AuxWords83);
  d.AuxByte95 = swap_word(d.AuxByte95);                    // 386 .. 398
  d.AuxByte98 = swap_word(d.AuxByte98);
  SWAP_WORDS(d.BypassVoltage);
  d.BypassFrequency = swap_word(d.BypassFrequency);
  d.StateWord = swap_word(d.StateWord);
  d.Reserved546 = swap_word(d.Reserved546);                // 546 .. 554
  d.NominalPower = swap_word(d.NominalPower);
  d.NominalActivePower = swap_word(d.NominalActivePower);
  d.NominalBatteryVoltage = swap_word(d.NominalBatteryVoltage);
  d.ConfigDigit8 = swap_word(d.ConfigDigit8);
  d.Reserved558 = swap_word(d.Reserved558);                // 558, 560
  d.Reserved560 = swap_word(d.Reserved560);
  SWAP_WORDS(d.Reserved572);                               // 572 .. 576
  d.Reserved620 = swap_word(d.Reserved620);                // 620, 622
  d.GnValue5 = swap_word(d.GnValue5);
  d.RsBit9 = swap_word(d.RsBit9);                          // 648 .. 656
  d.RsBit8 = swap_word(d.RsBit8);
  SWAP_WORDS(d.Reserved652);
  d.GnValue6 = swap_word(d.GnValue6);                      // 670, 672
  d.Reserved672 = swap_word(d.Reserved672);
#undef SWAP_WORDS
}

void interchange_data(u8 family, DeviceData *block) {
  interchange_data_swap(family, block, test_big_endian() != 0);
}
