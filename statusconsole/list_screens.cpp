// The status and alarm lists of the status console (status and alarm bits
// of the unit turned into language texts by per-family tables), their paging
// 8 lines at a time, and the identification tables of page 6.  Pure
// functions of the device record they are given.
#include <cstring>

#include "statusconsole/screens.h"

namespace {

/* Status list rules: family, model digits, bits examined, text base, and
 * the bits skipped or given the other base. */
struct StatusRule {
  u8 family;
  int m_min, m_max;        // VANTO model digits the rule serves
  int bits;                // bits 0..bits-1 of the status bytes
  int base;                // text of bit j: base + j
  int skip[3];             // bits never listed (-1: none)
  int alt[5];              // bits that take alt_base + j instead (-1: none)
  int alt_base;
};

const StatusRule STATUS_RULES[] = {
    {FAMILY_VANTO, 4, 9, 96, 207, {75, -1, -1}, {-1, -1, -1, -1, -1}, 0},
    {FAMILY_VANTO, 2, 3, 96, 111, {67, -1, -1}, {65, 66, 78, 79, 90}, 241},
    {FAMILY_VANTO, 0, 1, 96, 111, {65, 66, 67}, {-1, -1, -1, -1, -1}, 0},
};

enum : int {
  DORIX_STATUS_BITS = 20,   // the low 4 bits of each of the 5 status characters
  DORIX_STATUS_BASE = 332,
  STATE_BYTE_BASE = 308,    // VANTO state byte bit j
  ALARM_BASE = 352,         // VANTO alarm bit j
  ALARM_ALT_BASE = 374,     // VANTO alarm bit j from model digit 4
  PAGE_TEXT = 548,
};

const int ALARM_ALT_BITS[] = {2, 4, 5, 7, 9, 11};

bool listed(const int *set, size_t n, int j) {
  for (size_t i = 0; i < n; i++)
    if (set[i] == j) return true;
  return false;
}

std::string list_line(int text) { return std::string(lang(text)).substr(0, LIST_LINE_WIDTH); }

// One line of an identification table at column 15: "label:" white and
// " value" cyan.
void table_line(Cells &out, int row, int label, const std::string &value) {
  CellLine(out, row, 15).add(COLOUR_WHITE, strf("%s:", lang(label))).add(COLOUR_CYAN, " " + value);
}

/* The DORIX power lines.  P and A are rated in VA and W when the phase
 * digit is '1', else in units of 100 VA and 100 W; the unit of both lines
 * follows the apparent power (VA up to 2999, else kVA).  Products in 32 bits:
 * P x 100 passes 16 bits above 655. */
void dorix_power_lines(Cells &out, const DeviceRecord &r) {
  const DeviceData &d = r.DeviceData;
  bool small = d.ConfigText[0] == '1';
  u32 scale = small ? 1 : 100;
  u32 p_va = static_cast<u32>(d.NominalPower) * scale;
  u32 a_w = static_cast<u32>(d.NominalActivePower) * scale;
  if (p_va <= 2999) {
    table_line(out, 11, 516, strf("%u", p_va));
    table_line(out, 12, 53, strf("%u", a_w));
  } else {
    table_line(out, 11, 54, strf("%.1f", p_va / 1000.0));
    table_line(out, 12, 517, strf("%.1f", a_w / 1000.0));
  }
}

}  // namespace

int vanto_model_digit(u16 model_number) {
  int n = model_number >= 3000 ? model_number - 3000 : model_number;
  return n % 10;
}

std::vector<std::string> status_list_lines(const DeviceRecord &rec, bool link_lost) {
  std::vector<std::string> lines;
  if (link_lost) return lines;
  const u8 *bits = rec.DeviceData.StatusBytes;
  if (rec.Family == FAMILY_DORIX) {
    for (int j = 0; j < DORIX_STATUS_BITS; j++)
      if (test_bit(bits, static_cast<u8>((j / 4) * 8 + (j % 4)))) lines.push_back(list_line(DORIX_STATUS_BASE + j));
    return lines;
  }
  if (rec.Family != FAMILY_VANTO) return lines;
  int m = vanto_model_digit(rec.DeviceData.ModelNumber);
  for (const StatusRule &rule : STATUS_RULES) {
    if (m < rule.m_min || m > rule.m_max) continue;
    for (int j = 0; j < rule.bits; j++) {
      if (listed(rule.skip, 3, j) || !test_bit(bits, static_cast<u8>(j))) continue;
      lines.push_back(list_line((listed(rule.alt, 5, j) ? rule.alt_base : rule.base) + j));
    }
  }
  return lines;
}

std::vector<std::string> alarm_list_lines(const DeviceRecord &rec, bool link_lost) {
  std::vector<std::string> lines;
  if (link_lost || rec.Family != FAMILY_VANTO) return lines;
  u8 state = static_cast<u8>(rec.DeviceData.StateWord & 0xFF);
  for (int j = 0; j < 8; j++)
    if ((state >> j) & 1) lines.push_back(list_line(STATE_BYTE_BASE + j));
  bool alt = vanto_model_digit(rec.DeviceData.ModelNumber) >= 4;
  for (int j = 0; j < 24; j++) {
    if (!test_bit(rec.DeviceData.AlarmBytes, static_cast<u8>(j))) continue;
    bool use_alt = alt && listed(ALARM_ALT_BITS, sizeof ALARM_ALT_BITS / sizeof ALARM_ALT_BITS[0], j);
    lines.push_back(list_line((use_alt ? ALARM_ALT_BASE : ALARM_BASE) + j));
  }
  return lines;
}

Cells list_page_cells(const std::vector<std::string> &lines, int *counter, int empty_text) {
  Cells out;
  int n = static_cast<int>(lines.size());
  int row = SCREEN_BODY_ROW;
  if (n == 0) {
    out.push_back(Cell{row, 0, COLOUR_WHITE, lang(empty_text)});
    return out;
  }
  if (n <= LIST_PAGE_LINES) {
    *counter = 0;
    for (const std::string &l : lines) out.push_back(Cell{row++, 0, COLOUR_WHITE, l});
    return out;
  }
  int p = *counter;
  if (p < 0 || LIST_PAGE_LINES * p >= n) p = 0;
  int end = LIST_PAGE_LINES * p + LIST_PAGE_LINES;
  if (end > n) end = n;
  for (int i = LIST_PAGE_LINES * p; i < end; i++) out.push_back(Cell{row++, 0, COLOUR_WHITE, lines[i]});
  out.push_back(Cell{row + 1, 0, COLOUR_WHITE, strf("%s %u", lang(PAGE_TEXT), static_cast<unsigned>(p + 1))});
  *counter = LIST_PAGE_LINES * p + LIST_PAGE_LINES < n ? p + 1 : 0;
  return out;
}

std::string phase_config_text(char c0) {
  switch (c0) {
    case '1': return strf("%s//%s", lang(105), lang(105));
    case '2': return strf("%s//%s", lang(105), lang(106));
    case '3': return strf("%s//%s", lang(106), lang(105));
    case '4': return strf("%s//%s", lang(106), lang(106));
    default: return "";
  }
}

Cells ident_cells(const DeviceRecord &rec) {
  Cells out;
  const DeviceData &d = rec.DeviceData;
  std::string phases = phase_config_text(d.ConfigText[0]);
  if (rec.Family == FAMILY_VANTO) {
    u16 model = d.ModelNumber;
    table_line(out, 8, 95, screen_text(d.FirmwareText));
    table_line(out, 10, 98, phases);
    table_line(out, 12, 54, strf("%u", (model > 2999 ? model - 3000 : model) / 10u));
    table_line(out, 13, 517, strf("%u", d.NominalActivePower));
    table_line(out, 14, 97, strf("%u", d.BatteryAh));
  } else if (rec.Family == FAMILY_DORIX && firmware_begins(rec, "QVR352")) {
    table_line(out, 9, 94, screen_text(d.IdentText1));
    table_line(out, 11, 93, screen_text(d.IdentText2));
    table_line(out, 13, 95, screen_text(d.FirmwareText));
    table_line(out, 15, 98, phases);
  } else if (rec.Family == FAMILY_DORIX) {
    table_line(out, 7, 94, screen_text(d.IdentText1));
    table_line(out, 8, 93, screen_text(d.IdentText2));
    table_line(out, 9, 95, screen_text(d.FirmwareText));
    table_line(out, 10, 98, phases);
    dorix_power_lines(out, rec);
    table_line(out, 13, 97, strf("%u", d.BatteryAh));
    table_line(out, 14, 96, strf("%u", d.NominalBatteryVoltage));
    table_line(out, 15, 512, strf("%u", d.GnValue5));
    table_line(out, 16, 513, strf("%.1f", d.GnValue6 / 10.0));
  }
  return out;
}
