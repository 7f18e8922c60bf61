// libFuzzer target for the WAP server's parsers of outside input: the WTP
// and connectionless datagram parsers (with the decks they build) and the
// form query parser with the deck builder's card choice.  The first input
// byte picks the parser, the rest is the datagram or the query.  Nothing may
// crash, read outside the input or write an answer longer than a datagram.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "daemon/channels/wap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

// A store in process memory with units of every family in some slots, their
// status words full of alarms and their texts as long as their fields.
void setup_once() {
  static bool done = false;
  if (done) return;
  done = true;
  static u8 *store = new u8[SHARED_MEMORY_SIZE]();
  SM = reinterpret_cast<SharedHeader *>(store);
  for (int i = 0; i < MAX_UPS; i++)
    SM_DEV[i] = reinterpret_cast<DeviceRecord *>(store + sizeof(SharedHeader) + i * sizeof(DeviceRecord));
  SM->TimeToShutdown = 0xFFFF;
  if (AllocText() != 0) abort();
  const u8 families[] = {14, 21, 30, 255};
  for (int i = 0; i < MAX_UPS; i += 2) {
    DeviceRecord &r = *SM_DEV[i];
    memset(r.Name, 'N', sizeof r.Name);
    memset(r.Message, 'M', sizeof r.Message);
    memset(r.ModelCode, 'C', sizeof r.ModelCode);
    memset(r.Serial, 'S', sizeof r.Serial);
    memset(r.Host, 'H', sizeof r.Host);
    memset(r.ConnText, 'T', sizeof r.ConnText);
    r.Family = families[(i / 2) % 4];
    r.Connection = static_cast<u8>(i % 7);
    r.UpsStatus = 0xFFFF;
    r.DeviceData.ConfigText[0] = static_cast<char>('1' + (i / 2) % 4);
    memset(INI.UPS[i].Port, 'P', sizeof INI.UPS[i].Port);
  }
  for (int e = 0; e < MAX_JOBS; e++) memset(INI.Jobs[e].Message, 'j', sizeof INI.Jobs[e].Message);
}

void check(const WapAnswer &a) {
  if (a.Length < 0 || a.Length > WAP_REPLY_MAX) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  setup_once();
  if (size == 0 || size > WAP_DATAGRAM_MAX + 1) return 0;
  // An exact copy, so that any read past the input's end is caught.
  std::vector<u8> input(data + 1, data + size);
  const u8 *in = input.empty() ? nullptr : input.data();
  s32 length = static_cast<s32>(input.size());
  static WapAnswer answer;
  switch (data[0] % 3) {
    case 0:
      wtpwsp_answer(in, length, answer);
      check(answer);
      break;
    case 1:
      wsp_answer(in, length, answer);
      check(answer);
      break;
    default: {
      std::string query(input.begin(), input.end());
      query = query.substr(0, query.find('\0'));
      HttpFormParser *p = buildhttpformparser(new HttpFormParser, query.c_str());
      if (p->Count < 1 || p->Names.size() != static_cast<size_t>(p->Count)) abort();
      GetFieldByName(p, "x");
      destroyhttpformparser(p);
      std::string uri = ("wapups?" + query).substr(0, WAP_URI_MAX);
      s32 n = 0;
      process_get(uri.c_str(), answer.Payload, n);
      if (n < 11 || n > WAP_REPLY_MAX) abort();
      break;
    }
  }
  return 0;
}
