// The trace lines of the answers that a requester only traces, and of the
// identification: the daemon's poller and the status console print the same
// ones, so both check them against this one table.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "common/logs.h"
#include "daemon/link/peer_wire.h"

namespace vt {

struct AnswerTrace {
  u16 type;         // Ident of the answer
  size_t payload;   // payload bytes it carries
  const char *line; // what the trace shows of it
};

inline const AnswerTrace kAnswerTraces[] = {
    {GET_IDENTIF, sizeof(IdentRecord), "Receive RS UDP GET_IDENTIF packet ... "},
    {GET_STATUS, sizeof(StatusRecord), "Receive RS UDP GET_STATUS packet ... "},
    {SET_RQ, sizeof(RawAnswerRecord), "Receive RS UDP SET_RQ packet ... "},
    {SET_UPSSHUTDOWN, 0, "Receive RS UDP SET_UPSSHUTDOWN packet ... "},
    {SET_UPSCOMMAND, 0, "Receive RS UDP SET_UPSCOMMAND packet ... "},
    {77, 0, "\n\rReceive UNKNOW response [Ident=77] : "},
};

// What f prints on the console at peer-protocol trace level 2.
template <typename F>
std::string peer_trace(F f) {
  bDebug = 1;
  k_monitor1 = 2;
  testing::internal::CaptureStdout();
  f();
  std::string out = testing::internal::GetCapturedStdout();
  bDebug = 0;
  k_monitor1 = 0;
  return out;
}

}  // namespace vt
