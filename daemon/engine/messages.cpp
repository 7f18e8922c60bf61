// Event messages: PrepareMessage picks an event's template (its job or group
// event Message, or the default language text), puts the name in front when
// asked, and expands the message variables ("$NAME" .. "$SENSORNAME").  The
// same expansion, in place, makes the command lines of Command actions.
// Runs in the engine (main thread) and the WAP thread; it writes only the
// caller's buffer and keeps no state.
#include "daemon/device/decode.h"
#include "daemon/engine/engine.h"

#include <cstdio>
#include <cstring>

const char *const MessageVariableToken[MESSAGE_VARIABLES] = {
    "$NAME", "$SYSNAME", "$SYSLOC", "$SHUTTIME", "$SHUTTIME1", "$STH",
    "$STM",  "$STS",     "$REMTIME", "$REMCAP",  "$SENSORNAME"};

namespace {

// A NUL-terminated text being built in a buffer of size bytes; appends that
// do not fit are cut.
struct TextOut {
  char *buf;
  size_t size;
  size_t len;
  void add(const char *text, size_t n) {
    if (n > size - 1 - len) n = size - 1 - len;
    memcpy(buf + len, text, n);
    len += n;
    buf[len] = '\0';
  }
  void add(const char *text) { add(text, strlen(text)); }
};

const DeviceRecord *device_record(u16 device) {
  return device < MAX_UPS ? SM_DEV[device] : nullptr;
}

// A number as "%u", or "?" when it is missing.
void number(char *value, bool missing, unsigned n) {
  if (missing)
    snprintf(value, MESSAGE_VALUE_SIZE, "?");
  else
    snprintf(value, MESSAGE_VALUE_SIZE, "%u", n);
}

// The value of one message variable into value (MESSAGE_VALUE_SIZE bytes).
void variable_value(int var, char *value, const char *name, u16 device) {
  const size_t size = MESSAGE_VALUE_SIZE;
  value[0] = '\0';
  u16 t = SM != nullptr ? SM->TimeToShutdown : 0xFFFF;
  bool no_time = t >= 0x8000;  // negative as a signed 16-bit value, 0xFFFF (none) included
  // The unit's values from a copy under the record lock.
  DeviceRecord copy;
  const DeviceRecord *dev = device < MAX_UPS && device_record_copy(device, copy) ? &copy : nullptr;
  switch (var) {
    case MV_NAME:
      snprintf(value, size, "%s", name != nullptr ? name : "");
      break;
    case MV_SYSNAME:
      snprintf(value, size, "%s", field_str(INI.SystemSettings.Name).c_str());
      break;
    case MV_SYSLOC:
      snprintf(value, size, "%s", field_str(INI.SystemSettings.Location).c_str());
      break;
    case MV_SHUTTIME:
      number(value, no_time, t);
      break;
    case MV_SHUTTIME1:
      if (no_time)
        snprintf(value, size, "?");
      else
        snprintf(value, size, "%02u:%02u:%02u", static_cast<unsigned>(t / 3600), static_cast<unsigned>(t % 3600 / 60),
                 static_cast<unsigned>(t % 60));
      break;
    case MV_STH:
      number(value, no_time, t / 3600u);
      break;
    case MV_STM:
      number(value, no_time, t % 3600u / 60u);
      break;
    case MV_STS:
      number(value, no_time, t % 60u);
      break;
    case MV_REMTIME:
      number(value, dev == nullptr || dev->Runtime == 0xFFFF, dev != nullptr ? dev->Runtime * 60u : 0u);
      break;
    case MV_REMCAP:
      number(value, dev == nullptr || dev->Capacity > 254, dev != nullptr ? dev->Capacity : 0u);
      break;
    case MV_SENSORNAME: {
      TextOut out{value, size, 0};
      u32 marked = StatusSensor;
      for (int i = 0; i < MAX_SENSORS; i++) {
        if (((marked >> i) & 1u) == 0) continue;
        out.add(" ");
        out.add(field_str(INI.Sensors[i].Name).c_str());
        out.add(" ");
      }
      break;
    }
    default:
      break;
  }
}

// The template of a device or group event, into tmpl (MESSAGE_BUFFER_SIZE bytes).
void choose_template(char *tmpl, u8 event, u16 device, u16 group) {
  tmpl[0] = '\0';
  if (group < MAX_GROUPS) {
    if (event < MAX_GROUP_EVENTS && !field_empty(INI.Groups[group].Events[event].Job.Message))
      snprintf(tmpl, MESSAGE_BUFFER_SIZE, "%s", field_str(INI.Groups[group].Events[event].Job.Message).c_str());
    else
      snprintf(tmpl, MESSAGE_BUFFER_SIZE, "Group event %02u", static_cast<unsigned>(event));
    return;
  }
  const DeviceRecord *dev = device_record(device);
  if (dev == nullptr || event >= BASIC_EVENTS) return;
  const JobRecord &job = dev->Family == FAMILY_STS ? INI.JobsSTS[event] : INI.Jobs[event];
  if (!field_empty(job.Message)) {
    snprintf(tmpl, MESSAGE_BUFFER_SIZE, "%s", field_str(job.Message).c_str());
    return;
  }
  u16 index = BA[device][event].TextIndex;
  if (index < LANG_TEXTS && LangText[index] != nullptr)
    snprintf(tmpl, MESSAGE_BUFFER_SIZE, "%s", field_str(LangText[index], LANG_TEXT_WIDTH).c_str());
}

}  // namespace

char *PrepareMessage(char *buffer, const char *name, u8 event, u8 prefix, u16 device, u16 group, bool in_place) {
  char tmpl[MESSAGE_BUFFER_SIZE];
  bool copy_buffer = in_place || (group >= MAX_GROUPS && event >= BASIC_EVENTS);
  if (copy_buffer) {
    size_t n = strnlen(buffer, MESSAGE_BUFFER_SIZE - 1);
    memcpy(tmpl, buffer, n);
    tmpl[n] = '\0';
  }
  memset(buffer, 0, MESSAGE_BUFFER_SIZE);
  TextOut out{buffer, MESSAGE_BUFFER_SIZE, 0};
  if (!copy_buffer) {
    if (prefix != 0) {
      out.add(name != nullptr ? name : "");
      out.add(": ");
    }
    choose_template(tmpl, event, device, group);
  }

  char value[MESSAGE_VALUE_SIZE];
  const char *p = tmpl;
  while (*p != '\0') {
    if (*p != '$') {
      out.add(p, 1);
      p++;
      continue;
    }
    // A token runs from "$" to the first blank or underscore, or the end; an
    // underscore that ends it is dropped.
    size_t n = 1;
    while (p[n] != '\0' && p[n] != ' ' && p[n] != '_') n++;
    int match = -1;
    for (int v = 0; v < MESSAGE_VARIABLES; v++) {
      size_t vlen = strlen(MessageVariableToken[v]);
      if (vlen <= n && strncmp(p, MessageVariableToken[v], vlen) == 0) match = v;
    }
    if (match >= 0) {
      variable_value(match, value, name, device);
      out.add(value);
    } else {
      out.add(p, n);
    }
    p += n;
    if (*p == '_') p++;
  }
  return buffer;
}
