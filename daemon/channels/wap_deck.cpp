// The WML deck builder of the WAP server: process_get turns the URI of a WSP
// Get into the WSP Reply, a fixed header and one WML 1.1 deck in WBXML (home,
// information, error and unit cards), written octet by octet into the answer
// buffer and never past its limit.  Runs in the WAP thread; reads the device
// records, the shared header and the language texts, writes nothing shared.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "daemon/channels/wap.h"
#include "daemon/device/decode.h"
#include "daemon/engine/engine.h"
#include "daemon/peer/peer.h"

namespace {

// WBXML tokens of the WML 1.1 deck.
enum : u8 {
  TOK_END = 0x01,         // closes an attribute list or an element's content
  TOK_STR_I = 0x03,       // inline string, terminated by 0x00
  TOK_WML = 0x7F,         // wml with content
  TOK_CARD = 0xE7,        // card with attributes and content
  TOK_ID = 0x55,          // attribute id
  TOK_TITLE = 0x36,       // attribute title
  TOK_P = 0x60,           // p with content
  TOK_A = 0xDC,           // a with attributes and content
  TOK_HREF = 0x4A,        // attribute href
  TOK_HREF_HTTP = 0x4B,   // attribute href, value after "http://"
};

// The WSP Reply header and the WBXML preamble, up to the opened wml element.
const u8 REPLY_HEADER[11] = {
    0x04,  // WSP Reply
    0x20,  // 200 OK
    0x03,  // content type and headers: 3 octets
    0x94,  // application/vnd.wap.wmlc
    0x88,  // Cache-Control
    0x80,  // no-cache
    0x01,  // WBXML 1.1
    0x04,  // WML 1.1
    0x04,  // ISO-8859-1
    0x00,  // no string table
    TOK_WML,
};

const char HOME_FIXED_TEXT[] = "UPS monitoring by Vigent";
const char HTTP_PREFIX[] = "http://";
const size_t HTTP_PREFIX_LEN = sizeof HTTP_PREFIX - 1;
const u16 GROUP_NONE = 0xFFFF;  // PrepareMessage: a device event, no group

// Whether octets more fit beside the END octets kept for the open elements;
// the first request that does not fit cuts the deck.
bool room(WapBuffer &b, size_t octets) {
  if (b.Cut) return false;
  if (static_cast<size_t>(b.Length) + octets + static_cast<size_t>(b.Open) > static_cast<size_t>(b.Limit)) {
    b.Cut = true;
    return false;
  }
  return true;
}

void put(WapBuffer &b, u8 octet) { b.Data[b.Length++] = octet; }

void put_text(WapBuffer &b, const char *text, size_t n) {
  memcpy(b.Data + b.Length, text, n);
  b.Length += static_cast<s32>(n);
  put(b, 0x00);
}

// printf into a string; our texts are short, a longer result is cut.
std::string fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *format, ...) {
  char text[512];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  if (n < 0) return std::string();
  return std::string(text, static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1);
}

// Language text n, "" while the texts are not loaded.
const char *lang(int n) { return LangText[n] != nullptr ? LangText[n] : ""; }

// A copy of the device record of slot, taken in one go so that one card
// shows one state of the record; false for a free slot (or no store).
bool copy_device(int slot, DeviceRecord &rec) {
  if (!device_record_copy(slot, rec)) return false;
  return !field_empty(rec.Name);
}

// One paragraph holding one inline string, written whole or not at all.
void par(WapBuffer &b, const std::string &text) { addpar(b, text.c_str()); }

// The closing paragraph of most cards: a refresh link, " - ", a second link.
void link_pair(WapBuffer &b, const std::string &refresh, const std::string &url, const char *label) {
  addbeginpar(b);
  addlink(b, refresh.c_str(), lang(119));
  addtext(b, " - ");
  addlink(b, url.c_str(), label);
  addend(b);
}

void home_card(WapBuffer &b) {
  addbegincard(b, "welcome", "Vigent");
  addbeginpar(b);
  addtext(b, "Vigent ");
  addtext(b, "5.3");
  addtext(b, " - ");
  addlink(b, "wapups?info", lang(121));
  addend(b);
  for (int slot = 0; slot < MAX_UPS; slot++) {
    DeviceRecord rec;
    if (!copy_device(slot, rec)) continue;
    addbeginpar(b);
    addlink(b, fmt("wapups?ups%X0", slot).c_str(), fmt("%02u- %s", slot + 1, field_str(rec.Name).c_str()).c_str());
    addtext(b, fmt(" - %s", field_str(rec.Message).c_str()).c_str());
    addend(b);
  }
  par(b, HOME_FIXED_TEXT);
  addend(b);
}

void info_card(WapBuffer &b) {
  addbegincard(b, "info", "Vigent system info");
  par(b, field_str(local_version));
  addbeginpar(b);
  addtext(b, fmt("%s %s: ", lang(118), lang(77)).c_str());
  u16 tts = shared_time_to_shutdown();
  addtext(b, tts == 0xFFFF ? "?" : fmt("%u", tts).c_str());
  addend(b);
  addbeginpar(b);
  addtext(b, "OS: ");
  addtext(b, field_str(local_platform).c_str());
  addend(b);
  addbeginpar(b);
  addtext(b, "IP: ");
  addtext(b, field_str(local_ipaddr).c_str());
  addend(b);
  link_pair(b, fmt("wapups?info?x=%d", rand()), "wapups#welcome", lang(120));
  addend(b);
}

void error_card(WapBuffer &b, const char *uri) {
  addbegincard(b, "error", "Error");
  par(b, fmt("Ignored request %s", uri));
  addend(b);
}

// The connection text of the overview: the line, modem, SNMP or peer access.
std::string connection_text(int slot, const DeviceRecord &rec) {
  switch (rec.Connection) {
    case 0:
      return fmt("L,%s", field_str(INI.UPS[slot].Port).c_str());
    case 1:
      return fmt("M,%s", field_str(rec.ConnText).c_str());
    case 2:
      return fmt("S,%s,%u", field_str(rec.Host).c_str(), rec.DeviceNo);
    case 3:
    case 4:
    case 5:
      return fmt("T,%s,%u", field_str(rec.Host).c_str(), rec.DeviceNo);
    default:
      return "?     ";
  }
}

void page_overview(WapBuffer &b, int slot, const DeviceRecord &rec) {
  par(b, fmt("%s: %s", lang(132), field_str(rec.Name).c_str()));
  par(b, fmt("%s: [%X] %s", lang(117), rec.UpsStatus, field_str(rec.Message).c_str()));
  par(b, fmt("%s: [%X] %s", lang(122), rec.Connection, connection_text(slot, rec).c_str()));
  par(b, fmt("PRTK: %s", field_str(rec.ModelCode).c_str()));
  par(b, fmt("SN: %s", field_str(rec.Serial).c_str()));
  for (int page = 1; page <= 3; page++) {
    addbeginpar(b);
    addlink(b, fmt("wapups?ups%X%d", slot, page).c_str(), lang(128 + page));
    addend(b);
  }
  par(b, " ");
  link_pair(b, fmt("wapups?ups%X0?x=%d", slot, rand()), "wapups#welcome", lang(120));
}

void page_ratings(WapBuffer &b, int slot, const DeviceRecord &rec) {
  const DeviceData &d = rec.DeviceData;
  if (rec.Family == 14) {
    par(b, fmt("%s: %u kVA", lang(123), d.NominalPower));
    par(b, fmt("%s: %u Ah", lang(125), d.BatteryAh));
  } else if (rec.Family == 21) {
    if (d.ConfigText[0] == '1') {
      par(b, fmt("%s: %u VA", lang(123), d.NominalPower));
      par(b, fmt("%s: %u W", lang(123), d.NominalActivePower));
    } else {
      par(b, fmt("%s: %u kVA", lang(123), d.NominalPower / 10u));
      par(b, fmt("%s: %u kW", lang(123), d.NominalActivePower / 10u));
    }
    par(b, fmt("%s: %u V, %u Ah", lang(125), d.NominalBatteryVoltage, d.BatteryAh));
  }
  link_pair(b, fmt("wapups?ups%X1?x=%d", slot, rand()), fmt("wapups?ups%X0", slot), lang(133));
}

void page_measurements(WapBuffer &b, int slot, const DeviceRecord &rec) {
  const DeviceData &d = rec.DeviceData;
  char phases = d.ConfigText[0];
  bool three_in = rec.Family == 14 || (rec.Family == 21 && (phases == '3' || phases == '4'));
  bool three_out = (rec.Family == 14 && d.ModelNumber >= 3000) || (rec.Family == 21 && (phases == '2' || phases == '4'));

  std::string runtime = rec.Runtime == 0xFFFF ? fmt("? %s", lang(83)) : fmt("%u %s", rec.Runtime, lang(83));
  par(b, fmt("%s: %s", lang(135), runtime.c_str()));
  std::string charge = rec.Capacity > 254 ? std::string("? %") : fmt("%u %%  ", rec.Capacity);
  par(b, fmt("%s: %s", lang(136), charge.c_str()));
  if (rec.Family == 14) {
    bool charging = d.BatteryCurrentDir != 0;
    double current = charging ? d.BatteryCurrent / 10.0 : d.BatteryCurrent / 100.0;
    par(b, fmt("%s: %u V, %c%.1f A", lang(125), d.BatteryVoltage, charging ? ' ' : '-', current));
  } else if (rec.Family == 21) {
    par(b, fmt("%s: %.1f V, %.1f A", lang(125), d.BatteryVoltage / 10.0, d.BatteryCurrent / 10.0));
  }
  if (three_in) {
    for (int i = 0; i < 3; i++) par(b, fmt("Vin%d: %u V", i + 1, d.InputVoltage[i]));
  } else {
    par(b, fmt("Vin: %u V", d.InputVoltage[0]));
  }
  par(b, fmt("Fin: %.1f Hz", d.InputFrequency / 10.0));
  if (three_out) {
    for (int i = 0; i < 3; i++) par(b, fmt("Vout%d: %u V", i + 1, d.OutputVoltage[i]));
    for (int i = 0; i < 3; i++) par(b, fmt("%s%d: %u %%", lang(134), i + 1, d.Load[i]));
  } else {
    par(b, fmt("Vout: %u V", d.OutputVoltage[0]));
    par(b, fmt("%s: %u %%", lang(134), d.Load[0]));
  }
  par(b, fmt("Fout: %.1f Hz", d.OutputFrequency / 10.0));
  if (three_in) {
    for (int i = 0; i < 3; i++) par(b, fmt("Vbyp%d: %u V", i + 1, d.BypassVoltage[i]));
  } else {
    par(b, fmt("Vbyp: %u V", d.BypassVoltage[0]));
  }
  par(b, fmt("Fbyp: %.1f Hz", d.BypassFrequency / 10.0));
  par(b, fmt("%s: %u %s", lang(137), d.Temperature, lang(138)));
  link_pair(b, fmt("wapups?ups%X2?x=%d", slot, rand()), fmt("wapups?ups%X0", slot), lang(133));
}

void page_alarms(WapBuffer &b, int slot, const DeviceRecord &rec) {
  bool active[STATUS_WORD_EVENTS] = {};
  unsigned count = 0;
  for (int e = 0; e < STATUS_WORD_EVENTS; e += 2) {
    active[e] = ((rec.UpsStatus >> BasicAlarmBits[e]) & 1u) != 0;
    if (active[e]) count++;
  }
  par(b, fmt("%s: %u", lang(124), count));
  for (int e = 0; e < STATUS_WORD_EVENTS; e += 2) {
    if (!active[e] || b.Cut) continue;
    // $NAME of a job message names the unit, as it does in the event log.
    char message[MESSAGE_BUFFER_SIZE];
    PrepareMessage(message, field_str(rec.Name).c_str(), static_cast<u8>(e), 0, static_cast<u16>(slot), GROUP_NONE);
    par(b, fmt("   %s", std::string(message, strnlen(message, sizeof message)).c_str()));
  }
  link_pair(b, fmt("wapups?ups%X3?x=%d", slot, rand()), fmt("wapups?ups%X0", slot), lang(133));
}

void unit_card(WapBuffer &b, int slot, unsigned page, const DeviceRecord &rec) {
  addbegincard(b, fmt("%X", slot + 1).c_str(), fmt("%02u %s", slot + 1, field_str(rec.Name).c_str()).c_str());
  switch (page) {
    case 1:
      page_ratings(b, slot, rec);
      break;
    case 2:
      page_measurements(b, slot, rec);
      break;
    case 3:
      page_alarms(b, slot, rec);
      break;
    default:
      page_overview(b, slot, rec);
      break;
  }
  addend(b);
}

}  // namespace

bool addchar(WapBuffer &b, u8 octet) {
  if (!room(b, 1)) return false;
  put(b, octet);
  return true;
}

bool addstring(WapBuffer &b, const char *text) {
  size_t n = strlen(text);
  if (!room(b, n + 1)) return false;
  put_text(b, text, n);
  return true;
}

bool addtext(WapBuffer &b, const char *text) {
  size_t n = strlen(text);
  if (!room(b, n + 2)) return false;
  put(b, TOK_STR_I);
  put_text(b, text, n);
  return true;
}

bool addpar(WapBuffer &b, const char *text) {
  size_t n = strlen(text);
  if (!room(b, n + 5)) return false;
  put(b, TOK_P);
  put(b, TOK_STR_I);
  put_text(b, text, n);
  put(b, TOK_END);
  return true;
}

bool addlink(WapBuffer &b, const char *url, const char *label) {
  bool http = strncmp(url, HTTP_PREFIX, HTTP_PREFIX_LEN) == 0;
  const char *href = http ? url + HTTP_PREFIX_LEN : url;
  size_t nh = strlen(href);
  size_t nl = strlen(label);
  if (!room(b, nh + nl + 8)) return false;
  put(b, TOK_A);
  put(b, http ? TOK_HREF_HTTP : TOK_HREF);
  put(b, TOK_STR_I);
  put_text(b, href, nh);
  put(b, TOK_END);
  put(b, TOK_STR_I);
  put_text(b, label, nl);
  put(b, TOK_END);
  return true;
}

bool addbegincard(WapBuffer &b, const char *id, const char *title) {
  size_t ni = strlen(id);
  size_t nt = title != nullptr ? strlen(title) : 0;
  // The card's own END comes on top of its opening octets.
  size_t octets = 5 + ni + (title != nullptr ? 3 + nt : 0) + 1 + 1;
  if (!room(b, octets)) {
    b.Skipped++;
    return false;
  }
  put(b, TOK_CARD);
  put(b, TOK_ID);
  put(b, TOK_STR_I);
  put_text(b, id, ni);
  if (title != nullptr) {
    put(b, TOK_TITLE);
    put(b, TOK_STR_I);
    put_text(b, title, nt);
  }
  put(b, TOK_END);
  b.Open++;
  return true;
}

bool addbeginpar(WapBuffer &b) {
  if (!room(b, 2)) {
    b.Skipped++;
    return false;
  }
  put(b, TOK_P);
  b.Open++;
  return true;
}

void addend(WapBuffer &b) {
  if (b.Skipped > 0) {
    b.Skipped--;
    return;
  }
  if (b.Open <= 0) return;
  // Always room: the octet was reserved when the element was opened.
  b.Open--;
  put(b, TOK_END);
}

void process_get(const char *uri, u8 *payload, s32 &length) {
  WapBuffer b;
  b.Data = payload;
  b.Limit = WAP_REPLY_MAX;
  memcpy(payload, REPLY_HEADER, sizeof REPLY_HEADER);
  b.Length = sizeof REPLY_HEADER;
  b.Open = 1;  // the wml element
  printfc("\n\rWAP allowed ALLOW_RANDOM ");

  bool built = false;
  bool error = false;
  const char *query = strchr(uri, '?');
  if (query != nullptr) {
    // Freed also when the thread is cancelled at one of the traces below.
    std::unique_ptr<HttpFormParser, void (*)(HttpFormParser *)> form(
        buildhttpformparser(new HttpFormParser, query + 1), destroyhttpformparser);
    std::string key = form->Names[0];
    printfc("\n\rWAP param: %s", key.c_str());
    size_t mark = key.find('?');
    if (mark != std::string::npos) {
      key.resize(mark);
      printfc(" - %s ", key.c_str());
    }
    printfc("\n\rWAP info about system ");
    if (key.find("info") != std::string::npos) {
      info_card(b);
      built = true;
    } else if (key.find("ups") != std::string::npos && key.size() == 5) {
      printfc("\n\rWAP info about UPS ");
      int slot = static_cast<u8>(key[3]) - '0';
      if (slot > 9) slot -= 7;
      DeviceRecord rec;
      if (slot < 0 || slot >= MAX_UPS || !copy_device(slot, rec)) {
        error = true;
      } else {
        unsigned page = static_cast<unsigned>(static_cast<u8>(key[4]) - '0');
        if (page > 3) page = 0;
        unit_card(b, slot, page, rec);
        built = true;
      }
    }
  }
  if (!built) {
    if (error) {
      printfc("\n\rWAP error page ");
      error_card(b, uri);
    }
    printfc("\n\rWAP home page ");
    home_card(b);
  }
  addend(b);  // end of wml
  length = b.Length;
}
