// The status header and the value screens of the status console: the basic
// overview, the standard screen (state indicators beside the main
// measurements) and the detail screen, each drawn from tables of items
// (row, column, label, field, format, gate) per family and layout.  Pure
// functions of the device record they are given.
#include <cstring>

#include "statusconsole/screens.h"

namespace {

enum : u16 {
  STATUS_FAULT_MASK = 0xC3D7,  // status bits of any fault or alarm
  DORIX_ALARM_MASK = 0x0210,   // status bits of the DORIX alarm indicator
  NO_VALUE = 0xFFFE,           // fields above this hold no value
  NO_TEMPERATURE = 254,        // temperatures above this hold no value
};

bool bit(u16 word, int n) { return ((word >> n) & 1) != 0; }
bool known_family(u8 f) { return f == FAMILY_VANTO || f == FAMILY_DORIX; }
char config_char(const DeviceRecord &r, int i) { return r.DeviceData.ConfigText[i]; }
/* ------------------------------------------------------------ fields */

// The numeric fields the tables name.  The three phases of a quantity are
// consecutive.
enum Field : u8 {
  F_NONE,
  F_IN_V1, F_IN_V2, F_IN_V3,
  F_OUT_V1, F_OUT_V2, F_OUT_V3,
  F_BYP_V1, F_BYP_V2, F_BYP_V3,
  F_IN_I1, F_IN_I2, F_IN_I3,
  F_OUT_I1, F_OUT_I2, F_OUT_I3,
  F_LOAD1, F_LOAD2, F_LOAD3,
  F_IN_F, F_OUT_F, F_BYP_F,
  F_BATT_V, F_BATT_I, F_BATT_CAP, F_BATT_RUN,
  F_RUNTIME,         // DeviceRecord.Runtime
  F_TEMP,
  F_IDENT1, F_IDENT2, F_FIRMWARE,  // texts
};

u32 field(const DeviceRecord &r, Field f) {
  const DeviceData &d = r.DeviceData;
  if (f >= F_IN_V1 && f <= F_IN_V3) return d.InputVoltage[f - F_IN_V1];
  if (f >= F_OUT_V1 && f <= F_OUT_V3) return d.OutputVoltage[f - F_OUT_V1];
  if (f >= F_BYP_V1 && f <= F_BYP_V3) return d.BypassVoltage[f - F_BYP_V1];
  if (f >= F_IN_I1 && f <= F_IN_I3) return d.InputCurrent[f - F_IN_I1];
  if (f >= F_OUT_I1 && f <= F_OUT_I3) return d.OutputCurrent[f - F_OUT_I1];
  if (f >= F_LOAD1 && f <= F_LOAD3) return d.Load[f - F_LOAD1];
  switch (f) {
    case F_IN_F: return d.InputFrequency;
    case F_OUT_F: return d.OutputFrequency;
    case F_BYP_F: return d.BypassFrequency;
    case F_BATT_V: return d.BatteryVoltage;
    case F_BATT_I: return d.BatteryCurrent;
    case F_BATT_CAP: return d.BatteryCapacity;
    case F_BATT_RUN: return d.BatteryRuntime;
    case F_RUNTIME: return r.Runtime;
    case F_TEMP: return d.Temperature;
    default: return 0;
  }
}

std::string text_field(const DeviceRecord &r, Field f) {
  const DeviceData &d = r.DeviceData;
  switch (f) {
    case F_IDENT1: return screen_text(d.IdentText1);
    case F_IDENT2: return screen_text(d.IdentText2);
    case F_FIRMWARE: return screen_text(d.FirmwareText);
    default: return "";
  }
}

/* ------------------------------------------------------------ formats */

enum Format : u8 {
  K_HEADING,       // the label alone, "%s"
  K_UINT,          // "%u" and the unit
  K_TENTH,         // "%.1f" of the value / 10 and the unit
  K_PERCENT_Q,     // "%u %", or "?" without a value
  K_UINT_Q,        // "%u", or "?" without a value
  K_HOURS,         // "%u:%02u" of minutes
  K_TEMP,          // "%i", or "?" above 254
  K_VANTO_BATT_I,  // ' ' and / 10 while charging, '-' and / 100 while discharging, " A"
  K_VOLT_AMP,      // "%u V - %u A" of a voltage and a current
  K_VOLT_TENTH_AMP,  // "%u V " and "- %.1f A" of current / 10 when phase 1's current has a value
  K_TEXT,          // a text field
};

std::string format_value(const DeviceRecord &r, Format k, Field f1, Field f2, const char *unit) {
  u32 v = field(r, f1);
  switch (k) {
    case K_UINT: return strf("%u%s", v, unit);
    case K_TENTH: return strf("%.1f%s", v / 10.0, unit);
    case K_PERCENT_Q: return v > NO_VALUE ? "?" : strf("%u %%", v);
    case K_UINT_Q: return v > NO_VALUE ? "?" : strf("%u", v);
    case K_HOURS: return strf("%u:%02u", v / 60, v % 60);
    case K_TEMP: return v > NO_TEMPERATURE ? "?" : strf("%i", static_cast<int>(v));
    case K_VANTO_BATT_I:
      if (v > NO_VALUE) return "?";
      if (r.DeviceData.BatteryCurrentDir != 0) return strf(" %.1f A", v / 10.0);
      return strf("-%.1f A", v / 100.0);
    case K_VOLT_AMP: return strf("%u V - %u A", v, field(r, f2));
    case K_VOLT_TENTH_AMP: {
      std::string s = strf("%u V ", v);
      Field phase1 = f2 >= F_OUT_I1 ? F_OUT_I1 : F_IN_I1;
      if (field(r, phase1) <= NO_VALUE) s += strf("- %.1f A", field(r, f2) / 10.0);
      return s;
    }
    case K_TEXT: return text_field(r, f1);
    case K_HEADING: return "";
  }
  return "";
}

/* ------------------------------------------------------------ gates */

// What the layouts read of the record, worked out once per paint.
struct Facts {
  const DeviceRecord &r;
  int layout;         // standard layout 1..3, 0 none
  bool three_in;      // three input phases
  bool three_out;     // three output phases
  bool runtime_line;  // Runtime and Capacity both hold values
};

enum Gate : u8 {
  G_ALWAYS,
  G_L3_IN3,     // layout 3 with three input phases
  G_L3_OUT3,    // layout 3 with three output phases
  G_IN3,        // three input phases
  G_OUT3,       // three output phases
  G_VANTO,
  G_NOT_VANTO,
  G_CAPACITY,   // DeviceRecord.Capacity holds a value
  G_RUNTIME,    // the runtime line is shown
  G_BATT_I,     // the battery current holds a value
};

bool gate_open(const Facts &x, Gate g) {
  switch (g) {
    case G_ALWAYS: return true;
    case G_L3_IN3: return x.layout == 3 && x.three_in;
    case G_L3_OUT3: return x.layout == 3 && x.three_out;
    case G_IN3: return x.three_in;
    case G_OUT3: return x.three_out;
    case G_VANTO: return x.r.Family == FAMILY_VANTO;
    case G_NOT_VANTO: return x.r.Family != FAMILY_VANTO;
    case G_CAPACITY: return x.r.Capacity <= NO_VALUE;
    case G_RUNTIME: return x.runtime_line;
    case G_BATT_I: return x.r.DeviceData.BatteryCurrent <= NO_VALUE;
  }
  return false;
}

/* ------------------------------------------------------------ items */

struct Item {
  u8 row;
  u8 col;
  u16 label;          // language text
  Format format;
  Field f1;
  Field f2;
  const char *unit;
  Gate gate;
  bool shift;         // one row lower when the runtime line is shown
};

// Draws the items whose gates are open; with lost set every value is "???"
// in grey.
void draw_items(Cells &out, const Facts &x, const Item *items, size_t n, bool lost = false) {
  for (size_t i = 0; i < n; i++) {
    const Item &it = items[i];
    if (!gate_open(x, it.gate)) continue;
    int row = it.row + (it.shift && x.runtime_line ? 1 : 0);
    CellLine line(out, row, it.col);
    if (it.format == K_HEADING) {
      line.add(COLOUR_WHITE, lang(it.label));
      continue;
    }
    line.add(COLOUR_WHITE, strf("%s:", lang(it.label)));
    if (lost)
      line.add(COLOUR_GREY, " ???");
    else
      line.add(COLOUR_CYAN, " " + format_value(x.r, it.format, it.f1, it.f2, it.unit));
  }
}

template <size_t N> void draw_items(Cells &out, const Facts &x, const Item (&items)[N], bool lost = false) {
  draw_items(out, x, items, N, lost);
}

/* Standard screen, right column (layouts 1, 2 and 3). */
const Item STANDARD_VALUES[] = {
    {7, 25, 25, K_HEADING, F_NONE, F_NONE, "", G_ALWAYS, false},
    {8, 30, 37, K_UINT, F_IN_V1, F_NONE, " V", G_ALWAYS, false},
    {8, 46, 38, K_UINT, F_IN_V2, F_NONE, " V", G_L3_IN3, false},
    {8, 62, 39, K_UINT, F_IN_V3, F_NONE, " V", G_L3_IN3, false},
    {9, 25, 26, K_HEADING, F_NONE, F_NONE, "", G_ALWAYS, false},
    {10, 30, 37, K_UINT, F_LOAD1, F_NONE, " %", G_ALWAYS, false},
    {10, 46, 38, K_UINT, F_LOAD2, F_NONE, " %", G_L3_OUT3, false},
    {10, 62, 39, K_UINT, F_LOAD3, F_NONE, " %", G_L3_OUT3, false},
    {11, 25, 507, K_HEADING, F_NONE, F_NONE, "", G_ALWAYS, false},
    {12, 30, 37, K_UINT, F_OUT_V1, F_NONE, " V", G_ALWAYS, false},
    {12, 46, 38, K_UINT, F_OUT_V2, F_NONE, " V", G_L3_OUT3, false},
    {12, 62, 39, K_UINT, F_OUT_V3, F_NONE, " V", G_L3_OUT3, false},
    {13, 25, 42, K_TENTH, F_BATT_V, F_NONE, " V", G_NOT_VANTO, false},
    {13, 25, 42, K_UINT, F_BATT_V, F_NONE, " V", G_VANTO, false},
    {14, 25, 27, K_UINT, F_BATT_CAP, F_NONE, " %", G_CAPACITY, false},
    {15, 25, 506, K_TENTH, F_OUT_F, F_NONE, " Hz", G_ALWAYS, false},
};

/* Detail screen, VANTO layout (currents in A). */
const Item DETAIL_VANTO[] = {
    {7, 0, 51, K_HEADING, F_NONE, F_NONE, "", G_ALWAYS, false},
    {7, 30, 29, K_TENTH, F_IN_F, F_NONE, " Hz", G_ALWAYS, false},
    {8, 5, 37, K_VOLT_AMP, F_IN_V1, F_IN_I1, "", G_ALWAYS, false},
    {8, 30, 38, K_VOLT_AMP, F_IN_V2, F_IN_I2, "", G_ALWAYS, false},
    {8, 55, 39, K_VOLT_AMP, F_IN_V3, F_IN_I3, "", G_ALWAYS, false},
    {9, 0, 57, K_HEADING, F_NONE, F_NONE, "", G_ALWAYS, false},
    {9, 30, 24, K_HOURS, F_RUNTIME, F_NONE, "", G_RUNTIME, false},
    {9, 5, 50, K_VANTO_BATT_I, F_BATT_I, F_NONE, "", G_ALWAYS, true},
    {9, 30, 43, K_UINT, F_BATT_V, F_NONE, " V", G_ALWAYS, true},
    {9, 55, 518, K_PERCENT_Q, F_BATT_CAP, F_NONE, "", G_ALWAYS, true},
    {10, 0, 508, K_HEADING, F_NONE, F_NONE, "", G_ALWAYS, true},
    {10, 30, 29, K_TENTH, F_OUT_F, F_NONE, " Hz", G_ALWAYS, true},
    {11, 5, 37, K_VOLT_AMP, F_OUT_V1, F_OUT_I1, "", G_ALWAYS, true},
    {11, 30, 38, K_VOLT_AMP, F_OUT_V2, F_OUT_I2, "", G_ALWAYS, true},
    {11, 55, 39, K_VOLT_AMP, F_OUT_V3, F_OUT_I3, "", G_ALWAYS, true},
    {12, 5, 37, K_UINT, F_LOAD1, F_NONE, " %", G_ALWAYS, true},
    {12, 30, 38, K_UINT, F_LOAD2, F_NONE, " %", G_ALWAYS, true},
    {12, 55, 39, K_UINT, F_LOAD3, F_NONE, " %", G_ALWAYS, true},
    {13, 0, 509, K_HEADING, F_NONE, F_NONE, "", G_ALWAYS, true},
    {13, 30, 29, K_TENTH, F_BYP_F, F_NONE, " Hz", G_ALWAYS, true},
    {14, 5, 37, K_UINT, F_BYP_V1, F_NONE, " V", G_ALWAYS, true},
    {14, 30, 38, K_UINT, F_BYP_V2, F_NONE, " V", G_ALWAYS, true},
    {14, 55, 39, K_UINT, F_BYP_V3, F_NONE, " V", G_ALWAYS, true},
    {15, 0, 55, K_TEMP, F_TEMP, F_NONE, "", G_ALWAYS, true},
};

/* Detail screen, DORIX single-phase layout. */
const Item DETAIL_DORIX_1[] = {
    {7, 0, 510, K_HEADING, F_NONE, F_NONE, "", G_ALWAYS, false},
    {7, 35, 94, K_TEXT, F_IDENT1, F_NONE, "", G_ALWAYS, false},
    {8, 5, 93, K_TEXT, F_IDENT2, F_NONE, "", G_ALWAYS, false},
    {8, 35, 95, K_TEXT, F_FIRMWARE, F_NONE, "", G_ALWAYS, false},
    {9, 0, 51, K_HEADING, F_NONE, F_NONE, "", G_ALWAYS, false},
    {10, 5, 43, K_UINT, F_IN_V1, F_NONE, " V", G_ALWAYS, false},
    {10, 35, 29, K_TENTH, F_IN_F, F_NONE, " Hz", G_ALWAYS, false},
    {11, 0, 57, K_HEADING, F_NONE, F_NONE, "", G_ALWAYS, false},
    {11, 35, 43, K_TENTH, F_BATT_V, F_NONE, " V", G_ALWAYS, false},
    {12, 5, 518, K_UINT_Q, F_BATT_CAP, F_NONE, "", G_RUNTIME, false},
    {12, 35, 24, K_HOURS, F_BATT_RUN, F_NONE, "", G_RUNTIME, false},
    {13, 0, 508, K_HEADING, F_NONE, F_NONE, "", G_ALWAYS, false},
    {13, 35, 29, K_TENTH, F_OUT_F, F_NONE, " Hz", G_ALWAYS, false},
    {14, 5, 43, K_UINT, F_OUT_V1, F_NONE, " V", G_ALWAYS, false},
    {14, 35, 26, K_UINT, F_LOAD1, F_NONE, " %", G_ALWAYS, false},
    {15, 0, 55, K_TEMP, F_TEMP, F_NONE, "", G_ALWAYS, false},
};

/* Detail screen, DORIX three-phase layout (currents in 0.1 A). */
const Item DETAIL_DORIX_3[] = {
    {7, 0, 51, K_HEADING, F_NONE, F_NONE, "", G_ALWAYS, false},
    {7, 35, 29, K_TENTH, F_IN_F, F_NONE, " Hz", G_ALWAYS, false},
    {8, 5, 37, K_VOLT_TENTH_AMP, F_IN_V1, F_IN_I1, "", G_ALWAYS, false},
    {8, 30, 38, K_VOLT_TENTH_AMP, F_IN_V2, F_IN_I2, "", G_IN3, false},
    {8, 55, 39, K_VOLT_TENTH_AMP, F_IN_V3, F_IN_I3, "", G_IN3, false},
    {9, 0, 57, K_HEADING, F_NONE, F_NONE, "", G_ALWAYS, false},
    {9, 30, 24, K_HOURS, F_RUNTIME, F_NONE, "", G_RUNTIME, false},
    {9, 5, 50, K_TENTH, F_BATT_I, F_NONE, " A", G_BATT_I, true},
    {9, 30, 43, K_TENTH, F_BATT_V, F_NONE, " V", G_ALWAYS, true},
    {9, 55, 518, K_PERCENT_Q, F_BATT_CAP, F_NONE, "", G_ALWAYS, true},
    {10, 0, 508, K_HEADING, F_NONE, F_NONE, "", G_ALWAYS, true},
    {10, 30, 29, K_TENTH, F_OUT_F, F_NONE, " Hz", G_ALWAYS, true},
    {11, 5, 37, K_VOLT_TENTH_AMP, F_OUT_V1, F_OUT_I1, "", G_ALWAYS, true},
    {11, 30, 38, K_VOLT_TENTH_AMP, F_OUT_V2, F_OUT_I2, "", G_OUT3, true},
    {11, 55, 39, K_VOLT_TENTH_AMP, F_OUT_V3, F_OUT_I3, "", G_OUT3, true},
    {12, 5, 37, K_UINT, F_LOAD1, F_NONE, " %", G_ALWAYS, true},
    {12, 30, 38, K_UINT, F_LOAD2, F_NONE, " %", G_OUT3, true},
    {12, 55, 39, K_UINT, F_LOAD3, F_NONE, " %", G_OUT3, true},
    {13, 0, 509, K_HEADING, F_NONE, F_NONE, "", G_ALWAYS, true},
    {13, 30, 29, K_TENTH, F_BYP_F, F_NONE, " Hz", G_ALWAYS, true},
    {14, 5, 37, K_UINT, F_BYP_V1, F_NONE, " V", G_ALWAYS, true},
    {14, 30, 38, K_UINT, F_BYP_V2, F_NONE, " V", G_OUT3, true},
    {14, 55, 39, K_UINT, F_BYP_V3, F_NONE, " V", G_OUT3, true},
    {15, 0, 55, K_TEMP, F_TEMP, F_NONE, "", G_ALWAYS, true},
};

/* ------------------------------------------------------------ indicators */

// When an indicator lights.
enum Cond : u8 {
  C_BIT_SET,          // status bit arg set
  C_BIT_CLEAR,        // status bit arg clear
  C_FAULT_MASK,       // status word & 0xC3D7
  C_STATE_BIT,        // DeviceData.StateCopy bit arg
  C_ALARM_FLAG,       // VANTO: any alarm flag
  C_DORIX_ALARM,      // status word & 0x0210, or bit 2 of the status bytes
  C_RS_FLAGS,         // DORIX RsBit9 or RsBit8
};

enum IndGate : u8 {
  I_ALWAYS,
  I_CLASS_4,          // ConfigText character 1 is '4'
  I_NOT_QVR352,       // firmware does not begin with "QVR352"
};

struct Indicator {
  u16 text;           // 0: the RS-flags text (40, 41 or 23)
  u8 on_colour;       // colour when lit; grey when not
  Cond cond;
  u8 arg;
  IndGate gate;
};

const Indicator IND_COMMON[] = {
    {14, COLOUR_GREEN, C_BIT_CLEAR, 5, I_ALWAYS},
    {15, COLOUR_GREEN, C_BIT_CLEAR, 2, I_ALWAYS},
    {16, COLOUR_YELLOW, C_BIT_SET, 2, I_ALWAYS},
    {17, COLOUR_YELLOW, C_BIT_SET, 1, I_ALWAYS},
};
const Indicator IND_LAYOUT1[] = {
    {19, COLOUR_RED, C_BIT_SET, 0, I_ALWAYS},    {21, COLOUR_RED, C_BIT_SET, 8, I_ALWAYS},
    {22, COLOUR_RED, C_FAULT_MASK, 0, I_ALWAYS}, {0, COLOUR_GREEN, C_RS_FLAGS, 0, I_ALWAYS},
    {20, COLOUR_RED, C_BIT_SET, 6, I_NOT_QVR352},
};
const Indicator IND_LAYOUT2[] = {
    {18, COLOUR_YELLOW, C_STATE_BIT, 3, I_ALWAYS}, {19, COLOUR_RED, C_BIT_SET, 0, I_ALWAYS},
    {20, COLOUR_RED, C_BIT_SET, 6, I_ALWAYS},      {21, COLOUR_RED, C_BIT_SET, 8, I_ALWAYS},
    {22, COLOUR_RED, C_DORIX_ALARM, 0, I_ALWAYS},  {44, COLOUR_GREEN, C_BIT_SET, 12, I_CLASS_4},
};
const Indicator IND_LAYOUT3_VANTO[] = {
    {18, COLOUR_YELLOW, C_BIT_SET, 3, I_ALWAYS},
    {19, COLOUR_RED, C_BIT_SET, 0, I_ALWAYS},
    {20, COLOUR_RED, C_BIT_SET, 6, I_ALWAYS},
    {22, COLOUR_RED, C_ALARM_FLAG, 0, I_ALWAYS},
};
const Indicator IND_LAYOUT3_DORIX[] = {
    {18, COLOUR_YELLOW, C_BIT_SET, 3, I_ALWAYS},  {19, COLOUR_RED, C_BIT_SET, 0, I_ALWAYS},
    {20, COLOUR_RED, C_BIT_SET, 6, I_ALWAYS},     {21, COLOUR_RED, C_BIT_SET, 8, I_ALWAYS},
    {22, COLOUR_RED, C_DORIX_ALARM, 0, I_ALWAYS}, {44, COLOUR_GREEN, C_BIT_SET, 12, I_CLASS_4},
};

bool lit(const DeviceRecord &r, const Indicator &ind) {
  u16 w = r.UpsStatus;
  const DeviceData &d = r.DeviceData;
  switch (ind.cond) {
    case C_BIT_SET: return bit(w, ind.arg);
    case C_BIT_CLEAR: return !bit(w, ind.arg);
    case C_FAULT_MASK: return (w & STATUS_FAULT_MASK) != 0;
    case C_STATE_BIT: return ((d.StateCopy >> ind.arg) & 1) != 0;
    case C_ALARM_FLAG: return d.StateFlags[8] != 0;
    case C_DORIX_ALARM: return (w & DORIX_ALARM_MASK) != 0 || test_bit(d.StatusBytes, 2) != 0;
    case C_RS_FLAGS: return d.RsBit9 != 0 || d.RsBit8 != 0;
  }
  return false;
}

bool ind_gate(const DeviceRecord &r, IndGate g) {
  switch (g) {
    case I_ALWAYS: return true;
    case I_CLASS_4: return config_char(r, 1) == '4';
    case I_NOT_QVR352: return !firmware_begins(r, "QVR352");
  }
  return false;
}

int draw_indicators(Cells &out, const DeviceRecord &r, const Indicator *ind, size_t n, int row) {
  for (size_t i = 0; i < n; i++) {
    if (!ind_gate(r, ind[i].gate)) continue;
    u16 text = ind[i].text;
    if (text == 0) text = r.DeviceData.RsBit9 != 0 ? 40 : r.DeviceData.RsBit8 != 0 ? 41 : 23;
    u8 colour = lit(r, ind[i]) ? ind[i].on_colour : static_cast<u8>(COLOUR_GREY);
    out.push_back(Cell{row++, 0, colour, strf("[%s]", lang(text))});
  }
  return row;
}

template <size_t N> int draw_indicators(Cells &out, const DeviceRecord &r, const Indicator (&ind)[N], int row) {
  return draw_indicators(out, r, ind, N, row);
}

/* ------------------------------------------------------------ layouts */

// The standard layout: VANTO 3; DORIX by the class digit c1 and phase digit
// c0; other families none (0).
int standard_layout(const DeviceRecord &r) {
  if (r.Family == FAMILY_VANTO) return 3;
  if (r.Family != FAMILY_DORIX) return 0;
  char c1 = config_char(r, 1);
  if (c1 == '1' || c1 == '2') return 1;
  if (c1 == '3' || c1 == '4') return config_char(r, 0) == '1' ? 2 : 3;
  return 2;
}

Facts facts_of(const DeviceRecord &r) {
  Facts x{r, standard_layout(r), true, true, r.Runtime <= NO_VALUE && r.Capacity <= NO_VALUE};
  if (r.Family == FAMILY_DORIX) {
    char c0 = config_char(r, 0);
    x.three_in = !(c0 == '1' || c0 == '2');
    x.three_out = !(c0 == '1' || c0 == '3');
  }
  return x;
}

// A centred line of label/value pairs: "label:" white, " value" in colour.
struct Pair {
  std::string label;
  std::string value;
};

void centred_pairs(Cells &out, int row, const Pair &a, const Pair &b, u8 value_colour) {
  std::string whole = a.label + ": " + a.value + "     " + b.label + ": " + b.value;
  CellLine line = centred_line(out, row, whole.size());
  line.add(COLOUR_WHITE, a.label + ":").add(value_colour, " " + a.value);
  line.add(COLOUR_WHITE, "     " + b.label + ":").add(value_colour, " " + b.value);
}

}  // namespace

std::string connection_text(const ScreenView &v) {
  const DeviceRecord &r = *v.rec;
  if (v.remote) return strf("TCPIP - %s - %u", v.remote_host.c_str(), v.remote_device);
  std::string host = screen_text(r.Host);
  const char *kind = nullptr;
  switch (r.Connection) {
    case 0: return lang(103);
    case 2: kind = "SNMP"; break;
    case 3: kind = "TCPIP"; break;
    case 4: kind = "VKT300"; break;
    case 5: kind = "SNMP(1628)"; break;
    default: return lang(104);
  }
  return strf("%s - %s - %u", kind, host.c_str(), r.DeviceNo);
}

std::string state_text(const ScreenView &v, u8 *colour) {
  const DeviceRecord &r = *v.rec;
  if (v.link_lost) {
    *colour = COLOUR_RED;
    // The message field holds at most 30 characters: text 448 is compared
    // as cut to that width.
    std::string message = field_str(r.Message);
    if (message == std::string(lang(448)).substr(0, sizeof r.Message)) return screen_text(r.Message);
    return lang(539);
  }
  if (known_family(r.Family)) {
    *colour = COLOUR_GREEN;
    return lang(538);
  }
  *colour = COLOUR_RED;
  return lang(476);
}

Cells status_header_cells(const ScreenView &v) {
  Cells out;
  const DeviceRecord &r = *v.rec;
  std::string conn = " (" + connection_text(v) + ")";
  u8 colour = COLOUR_RED;
  std::string state = state_text(v, &colour);
  CellLine line(out, 5, 0);
  line.add(COLOUR_CYAN, screen_text(r.Name) + " " + conn).add(colour, " " + state);
  out.push_back(Cell{6, 0, COLOUR_WHITE, std::string(SCREEN_WIDTH, '-')});
  return out;
}

Cells basic_cells(const ScreenView &v) {
  Cells out;
  const DeviceRecord &r = *v.rec;
  FindUpsModelTxt(r.ModelCode, sizeof r.ModelCode, true);
  std::string model = screen_text(FindModel.ModelText);
  std::string family = FindModel.Family == FAMILY_VANTO   ? "VANTO"
                       : FindModel.Family == FAMILY_DORIX ? "DORIX"
                                                          : lang(476);
  centred_pairs(out, 7, {lang(81), screen_text(r.Name)}, {lang(92), model}, COLOUR_CYAN);
  centred_pairs(out, 9, {lang(501), connection_text(v)}, {lang(502), family}, COLOUR_CYAN);

  u8 state_colour = COLOUR_RED;
  std::string state = state_text(v, &state_colour);
  std::string status = strf(" [%04X] %s", r.UpsStatus, state.c_str());
  u8 status_colour = v.link_lost || !known_family(r.Family) ? COLOUR_RED : COLOUR_GREEN;
  std::string label = strf("%s:", lang(85));
  centred_line(out, 11, label.size() + status.size()).add(COLOUR_WHITE, label).add(status_colour, status);

  if (v.link_lost) {
    centred_line(out, 13, state.size()).add(COLOUR_RED, state);
    return out;
  }
  // The indicator line: four parts "[text]" five blanks apart.
  struct Part {
    bool set;
    u16 text_set, text_clear;
    u8 colour_set;
  } parts[] = {
      {bit(r.UpsStatus, 2), 16, 15, COLOUR_YELLOW},
      {bit(r.UpsStatus, 1), 17, 503, COLOUR_RED},
      {bit(r.UpsStatus, 0), 19, 504, COLOUR_RED},
      {(r.UpsStatus & STATUS_FAULT_MASK) != 0, 22, 505, COLOUR_RED},
  };
  std::string texts[4];
  size_t length = 0;
  for (int i = 0; i < 4; i++) {
    texts[i] = strf("%s[%s]", i == 0 ? "" : "     ", lang(parts[i].set ? parts[i].text_set : parts[i].text_clear));
    length += texts[i].size();
  }
  CellLine line = centred_line(out, 13, length);
  for (int i = 0; i < 4; i++) line.add(parts[i].set ? parts[i].colour_set : static_cast<u8>(COLOUR_GREEN), texts[i]);
  return out;
}

Cells standard_cells(const ScreenView &v) {
  Cells out;
  const DeviceRecord &r = *v.rec;
  Facts x = facts_of(r);
  if (!v.link_lost) {
    int row = draw_indicators(out, r, IND_COMMON, SCREEN_BODY_ROW);
    switch (x.layout) {
      case 1: draw_indicators(out, r, IND_LAYOUT1, row); break;
      case 2: draw_indicators(out, r, IND_LAYOUT2, row); break;
      case 3:
        if (r.Family == FAMILY_VANTO)
          draw_indicators(out, r, IND_LAYOUT3_VANTO, row);
        else
          draw_indicators(out, r, IND_LAYOUT3_DORIX, row);
        break;
      default: break;
    }
  }
  if (x.layout != 0) draw_items(out, x, STANDARD_VALUES, v.link_lost);

  // The autonomy line: row 16 in the layouts; without one row 12, or 8
  // when the link is lost.
  if (x.runtime_line) {
    int row = x.layout != 0 ? 16 : v.link_lost ? 8 : 12;
    const Item autonomy = {static_cast<u8>(row), 25, 24, K_HOURS, F_RUNTIME, F_NONE, "", G_ALWAYS, false};
    draw_items(out, x, &autonomy, 1, v.link_lost);
  }
  return out;
}

Cells detail_cells(const ScreenView &v) {
  Cells out;
  if (v.link_lost) return out;
  const DeviceRecord &r = *v.rec;
  Facts x = facts_of(r);
  if (r.Family == FAMILY_VANTO) {
    draw_items(out, x, DETAIL_VANTO);
  } else if (r.Family == FAMILY_DORIX) {
    char c0 = config_char(r, 0), c1 = config_char(r, 1);
    if ((c1 == '3' || c1 == '4') && c0 != '1') {
      // Three input phases only when c0 is above '2'.
      x.three_in = c0 > '2';
      draw_items(out, x, DETAIL_DORIX_3);
    } else {
      draw_items(out, x, DETAIL_DORIX_1);
    }
  }
  return out;
}
