// Shared fixture of the engine's unit tests: a store in process memory
// (header and 16 device records), a temporary program directory for the
// event log and test scripts, a cleared configuration record, the language
// texts at their presets, and the engine clock fixed by the test (the
// monotonic clock, which the pauses move on at once instead of waiting).
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/common.h"
#include "daemon/engine/engine.h"
#include "support/fake_segment.h"
#include "support/progdir.h"
#include "support/tempdir.h"

class EngineFixture : public ::testing::Test {
 protected:
  static constexpr u32 kWallClock = 1700000000;  // real_time of the passes
  static constexpr u32 kStart = 1000;            // engine clock of the first pass

  void SetUp() override {
    dir_ = vt::make_temp_dir("vigent_engine");
    ASSERT_FALSE(dir_.empty());
    memset(&INI, 0, sizeof INI);
    vt::fake_segment();
    copy_field(SM->ProgramDir, dir_.c_str());
    copy_field(SM->EventLogName, "event.log");
    SM->EventLogOn = 1;
    SM->TimeToShutdown = 0xFFFF;
    INI.SystemSettings.EventLog = 2;  // file only: no syslog messages from tests
    copy_field(ProgramDir, dir_.c_str());
    ASSERT_EQ(AllocText(), 0);
    memset(BA, 0, sizeof BA);
    memset(BA_G, 0, sizeof BA_G);
    actual_ctrl_dev = -1;
    actual_ctrl_group = -1;
    last_test_time = 0;
    real_time = kWallClock;
    // The shutdown procedure's pauses, and every other pause, take no time.
    clock_set_for_test(TEST_MONOTONIC, (static_cast<long long>(kStart) - 1) * 1000, [](u32) {});
    engine_wait_pass = nullptr;
    memset(&CD, 0, sizeof CD);
    StatusSensor = 0;
    bDebug = 0;
    bDebugLog = 0;
  }

  void TearDown() override {
    FreeText();
    clock_set_for_test(TEST_MONOTONIC, -1);
    vt::release_fake_segment();
    vt::remove_tree(dir_);
  }

  // A named unit in slot with its configuration entry; no measured values.
  DeviceRecord &add_unit(int slot, const char *name, u8 family = 21) {
    DeviceRecord &d = *SM_DEV[slot];
    copy_field(d.Name, name);
    copy_field(INI.UPS[slot].Name, name);
    d.Family = family;
    d.Runtime = 0xFFFF;
    d.Capacity = 0xFFFF;
    d.UpsOffDelay = 0xFFFF;
    d.DeviceTimeToShutdown = 0xFFFF;
    return d;
  }

  // Builds the engine state of every named slot, as the start-up fill does.
  void build() {
    for (u16 i = 0; i < MAX_UPS; i++)
      if (SM_DEV[i]->Name[0] != '\0') MainTestInit(i);
  }

  // Fixes the engine clock (monotonic seconds + 1) at t.
  static void engine_clock_at(u32 t) { clock_set_for_test(TEST_MONOTONIC, (static_cast<long long>(t) - 1) * 1000); }

  // One engine pass at engine-clock time t.
  void pass_at(u32 t) {
    engine_clock_at(t);
    MainUPSStatusTest();
  }

  std::string path(const std::string &name) const { return dir_ + name; }
  std::string event_log() const { return vt::read_file(path("event.log")); }

  // An executable shell script in the program directory.
  std::string script(const std::string &name, const std::string &body) const {
    std::string p = path(name);
    vt::write_file(p, "#!/bin/sh\n" + body + "\n");
    chmod(p.c_str(), 0755);
    return p;
  }

  std::string dir_;
};
