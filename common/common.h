// The chief header of the core library: every program includes it.  Each
// group of records, tables and helpers lives in its own header, named after
// the .cpp that defines it:
//   basic.h      types, limits, fixed-width text helpers
//   config.h     configuration record, INI tables and reader (ini_tables.cpp, ini_reader.cpp)
//   store.h      shared-memory store, device record and data block (store.cpp)
//   byteorder.h  byte order and device-data conversion (byteorder.cpp)
//   model.h      model-code decoder (model.cpp)
//   lang.h       language texts (lang.cpp)
//   clock.h      wall and monotonic time, the pauses, the test clock (clock.cpp)
//   util.h       program directory, console input, small helpers (util.cpp)
//   logs.h       debug channel, event log, data log, syslog (logs.cpp, sysinfo.cpp)
//   schedule.h   schedule actions and periods, the due test (schedule.cpp)
#pragma once

#include "common/basic.h"
#include "common/byteorder.h"
#include "common/clock.h"
#include "common/config.h"
#include "common/lang.h"
#include "common/logs.h"
#include "common/model.h"
#include "common/schedule.h"
#include "common/store.h"
#include "common/util.h"
