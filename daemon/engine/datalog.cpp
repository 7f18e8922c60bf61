// The data-log sampler: one line of nine measurements per UPS unit every
// [System] DataLogRate seconds, handed to the data-log writer for
// data_NN.log.  Main thread only (engine pass).  Writes last_data_log.
//
// The cadence runs on the engine clock (engine_now), like the engine's
// other times: a step of the wall clock neither stops the log nor floods it
// with catch-up lines; the lines themselves carry wall-clock dates.
#include <cstdio>

#include "daemon/daemon.h"
#include "daemon/device/decode.h"
#include "daemon/engine/engine.h"

u32 last_data_log[MAX_UPS];

namespace {

enum : u32 { DATA_LINE_SIZE = 83 };  // the writer's size arithmetic: 82 bytes per record
enum : u16 { NO_VALUE = 0xFFFF };

}  // namespace

// Record text: input voltage of phases 1..3 (V), battery voltage (V; the
// DORIX word is in 0.1 V), charge (%), autonomy (min), load of phases 1..3
// (%), each "%4u", one blank apart.
void LogData(u16 slot) {
  if (slot >= MAX_UPS || SM_DEV[slot] == nullptr) return;
  const SystemSettings &sys = INI.SystemSettings;
  // A rate of 0 is kept as one second, the pace data_log_records sizes for.
  u32 rate = sys.DataLogRate != 0 ? sys.DataLogRate : 1;
  u32 now = engine_now();
  u32 &last = last_data_log[slot];
  if (static_cast<s32>(now - last) < static_cast<s32>(rate) && last != 0) return;
  if (k_monitor > 3) printfc(":D");
  // A fixed cadence from the first record: after a stall each evaluation
  // catches up one record until the log is within one rate of now again.
  last = last == 0 ? now : last + rate;

  // A copy under the record lock: one record line shows one state.
  DeviceRecord dev;
  device_record_copy(slot, dev);
  const DeviceData &dd = dev.DeviceData;
  unsigned battery = dev.Family == FAMILY_VANTO ? dd.BatteryVoltage : dd.BatteryVoltage / 10u;
  unsigned capacity = dev.Capacity == NO_VALUE ? 0u : dev.Capacity;
  unsigned runtime = dev.Runtime == NO_VALUE ? 0u : dev.Runtime;
  char text[96];
  snprintf(text, sizeof text, "%4u %4u %4u %4u %4u %4u %4u %4u %4u", static_cast<unsigned>(dd.InputVoltage[0]),
           static_cast<unsigned>(dd.InputVoltage[1]), static_cast<unsigned>(dd.InputVoltage[2]), battery, capacity,
           runtime, static_cast<unsigned>(dd.Load[0]), static_cast<unsigned>(dd.Load[1]),
           static_cast<unsigned>(dd.Load[2]));
  char file[16];
  snprintf(file, sizeof file, "%s%02u%s", "data_", static_cast<unsigned>(slot), ".log");
  AddDataToLog1(file, text, data_log_records(sys.DataLogMin, static_cast<u16>(rate)),
                data_log_records(sys.DataLogMax, static_cast<u16>(rate)), DATA_LINE_SIZE, slot);
}
