// The HTML status pages: value lists of the device, main and parameter pages,
// the expansion of a template's '$' markers, the page writer and the copy of
// the assets the pages link to.  Runs in the engine pass on the main thread
// (called by HtmlData in html.cpp).  Writes only files in the output
// directory; reads the device records, the shared header and INI.
#include "daemon/channels/html_pages.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "daemon/device/decode.h"

namespace {

enum : int {
  COPY_CHUNK = 8192,  // bytes per read of an asset copy
};

constexpr const char BAR_IMAGE[] = "pointg.gif";
constexpr const char UNDEF_PAGE[] = "undef.htm";
constexpr const char OPEN_HIDDEN[] = "<!--";
constexpr const char CLOSE_HIDDEN[] = "-->";
constexpr const char UNDEFINED_NAME[] = "Undefined";

enum : u16 {
  MAX_CAPACITY = 254,      // DeviceRecord.Capacity above this has no value
};

std::string format_u(unsigned v) {
  char buf[16];
  snprintf(buf, sizeof buf, "%u", v);
  return buf;
}

// A frequency in tenths of a hertz as "%.1f" hertz.
std::string format_tenths(u16 v) {
  char buf[16];
  snprintf(buf, sizeof buf, "%.1f", v / 10.0);
  return buf;
}

std::string status_colour(u16 word, int bit) {
  if ((word & (1u << bit)) == 0) return HTML_COLOUR_INACTIVE;
  return (bit == 12 || bit == 13) ? HTML_COLOUR_GOOD : HTML_COLOUR_ALARM;
}

std::string autonomy_colour(u16 runtime) {
  if (runtime == NO_RUNTIME || runtime > 120) return HTML_COLOUR_GOOD;
  if (runtime > 30) return HTML_COLOUR_WARNING;
  return HTML_COLOUR_ALARM;
}

// Name of slot k from the shared store, "" for a free slot.
std::string slot_name(int k) {
  const DeviceRecord *rec = SM_DEV[k];
  if (rec == nullptr) return "";
  return field_str(rec->Name);
}

// The record of slot k copied out of the store; false for a free slot.
bool copy_slot(int k, DeviceRecord &out) {
  if (!device_record_copy(k, out)) return false;
  return out.Name[0] != '\0';
}

// Reads the whole file; false when it cannot be opened or read.
bool read_whole(const std::string &path, std::string &text) {
  FILE *f = fopen(path.c_str(), "r");
  if (f == nullptr) return false;
  FileCloser closer(f);
  text.clear();
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  return ferror(f) == 0;
}

void trace_open_error(const std::string &path, int err) {
  if (k_monitor > 3) {
    printfc(" HtmlData - Error during open: %s", path.c_str());
    printfc(": %X ! ", static_cast<unsigned>(err));
  }
}

// Writes text to a temporary file beside path and renames it over path.
// 0 = written; otherwise the errno of the failed step (the old file stays and
// the temporary file is removed).
int write_replace(const std::string &path, const std::string &text) {
  size_t slash = path.rfind('/');
  std::string tmp = slash == std::string::npos ? "." + path + ".tmp"
                                               : path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".tmp";
  FILE *f = fopen(tmp.c_str(), "w");
  if (f == nullptr) return errno != 0 ? errno : EIO;
  int err = 0;
  if (fwrite(text.data(), 1, text.size(), f) != text.size()) err = errno != 0 ? errno : EIO;
  if (fflush(f) != 0 && err == 0) err = errno != 0 ? errno : EIO;
  if (fclose(f) != 0 && err == 0) err = errno != 0 ? errno : EIO;
  if (err == 0 && rename(tmp.c_str(), path.c_str()) != 0) err = errno != 0 ? errno : EIO;
  if (err != 0) unlink(tmp.c_str());
  return err;
}

// A directory text with a '/' at its end (an empty text stays empty).
std::string with_slash(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace

HtmlBrand html_brand(int brand) {
  switch (brand) {
    case 0: return {"log2_00.png", "https://www.vigent.example/"};
    case 1: return {"log2_01.png", "https://ups.vigent.example/"};
    case 4: return {"log2_03.png", "https://power.vigent.example/"};
    default: return {"log2_02.png", ""};
  }
}

unsigned HTMLPercValue(long value, long base, long span) {
  if (span == 0) return 1;
  long q = ((value - base) * 100) / span;  // C++ division truncates toward zero
  if (q <= 0) return 1;
  if (q > 100) return 100;
  return static_cast<unsigned>(q);
}

std::string html_escape(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F)
          out += '?';
        else
          out += c;
    }
  }
  return out;
}

std::string html_expand(const std::string &text, const std::vector<std::string> &values) {
  size_t n = 0;
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '$') {
      out += c;
      continue;
    }
    out += n < values.size() ? values[n] : "?";
    n++;
  }
  return out;
}

bool html_three_phase(const DeviceRecord &dev) {
  if (dev.Family == 14) return true;
  if (dev.Family != 21) return false;
  const char *config = dev.DeviceData.ConfigText;
  return config[0] != '1' && (config[1] == '3' || config[1] == '4');
}

std::string html_connection_text(const DeviceRecord &dev, const UpsConfig &cfg) {
  char buf[96];
  switch (dev.Connection) {
    case CONN_SERIAL:
      return "L," + field_str(cfg.Port);
    case CONN_MODEM:
      return "M," + field_str(dev.ConnText);
    case CONN_SNMP:
      snprintf(buf, sizeof buf, "S,%s,%u", field_str(dev.Host).c_str(), static_cast<unsigned>(dev.DeviceNo));
      return buf;
    case CONN_TCPIP:
    case CONN_VKT300:
    case CONN_SNMP1628:
      snprintf(buf, sizeof buf, "T,%s,%u", field_str(dev.Host).c_str(), static_cast<unsigned>(dev.DeviceNo));
      return buf;
    default:
      return "?";
  }
}

std::vector<std::string> html_device_values(const DeviceRecord &dev, const UpsConfig &cfg) {
  const DeviceData &d = dev.DeviceData;
  const bool three = html_three_phase(dev);
  const std::string open = three ? "" : OPEN_HIDDEN;
  const std::string close = three ? "" : CLOSE_HIDDEN;
  std::vector<std::string> v(HTML_DEVICE_VALUES, "?");
  v[0] = html_escape(field_str(dev.Name));
  v[1] = html_escape(field_str(dev.Serial));
  v[2] = html_escape(field_str(dev.ModelCode));
  v[3] = html_escape(html_connection_text(dev, cfg));
  v[4] = html_escape(field_str(dev.Message));
  for (int bit = 0; bit <= 10; bit++) v[5 + bit] = status_colour(dev.UpsStatus, bit);
  for (int bit = 12; bit <= 15; bit++) v[4 + bit] = status_colour(dev.UpsStatus, bit);
  // Input voltage per phase: value, bar image, bar width over 150..300 V.
  for (int ph = 0; ph < 3; ph++) {
    size_t at = ph == 0 ? 20 : 21 + 3 * ph;
    v[at] = format_u(d.InputVoltage[ph]);
    v[at + 1] = BAR_IMAGE;
    v[at + 2] = format_u(HTMLPercValue(d.InputVoltage[ph], 150, 150));
  }
  v[23] = open;
  v[30] = close;
  // Load per phase: value, bar image, bar width over 0..110 %.
  for (int ph = 0; ph < 3; ph++) {
    size_t at = ph == 0 ? 31 : 32 + 3 * ph;
    v[at] = format_u(d.Load[ph]);
    v[at + 1] = BAR_IMAGE;
    v[at + 2] = format_u(HTMLPercValue(d.Load[ph], 0, 110));
  }
  v[34] = open;
  v[41] = close;
  if (dev.Capacity <= MAX_CAPACITY) {
    v[42] = format_u(dev.Capacity);
    v[44] = format_u(HTMLPercValue(dev.Capacity, 0, 100));
  } else {
    v[44] = "0";
  }
  v[43] = BAR_IMAGE;
  v[45] = autonomy_colour(dev.Runtime);
  if (dev.Runtime != NO_RUNTIME) v[46] = format_u(dev.Runtime);
  v[47] = format_tenths(d.OutputFrequency);
  v[48] = format_tenths(d.BypassFrequency);
  // Output and bypass voltage per phase.
  for (int ph = 0; ph < 3; ph++) {
    size_t at = ph == 0 ? 49 : 50 + 2 * ph;
    v[at] = format_u(d.OutputVoltage[ph]);
    v[at + 1] = format_u(d.BypassVoltage[ph]);
  }
  v[51] = open;
  v[56] = close;
  char head[16];
  snprintf(head, sizeof head, "[%X] ", static_cast<unsigned>(dev.CommStatus));
  v[57] = head + html_escape(field_str(dev.StatusText)) + " [" + html_escape(field_str(dev.AnswerTimeText)) + "]";
  return v;
}

std::vector<std::string> html_main_values(int brand) {
  const HtmlBrand b = html_brand(brand);
  const bool has_address = b.address[0] != '\0';
  std::vector<std::string> v(HTML_MAIN_VALUES, "?");
  v[0] = has_address ? "" : OPEN_HIDDEN;
  v[1] = b.address;
  v[2] = b.logo;
  v[3] = has_address ? "" : CLOSE_HIDDEN;
  for (int k = 0; k < MAX_UPS; k++) {
    std::string name = slot_name(k);
    if (name.empty()) {
      v[4 + 2 * k] = UNDEF_PAGE;
      v[5 + 2 * k] = UNDEFINED_NAME;
    } else {
      char link[16];
      snprintf(link, sizeof link, "ups_%02i.htm", k + 1);
      v[4 + 2 * k] = link;
      v[5 + 2 * k] = html_escape(name);
    }
  }
  v[36] = OPEN_HIDDEN;
  v[37] = b.address;
  v[38] = CLOSE_HIDDEN;
  return v;
}

std::vector<std::string> html_param_values() {
  std::vector<std::string> v(HTML_PARAM_VALUES, "?");
  v[0] = html_escape(field_str(local_version));
  v[1] = html_escape(field_str(local_platform));
  for (int k = 0; k < MAX_UPS; k++) {
    DeviceRecord rec;
    if (!copy_slot(k, rec)) {
      v[2 + 3 * k] = UNDEFINED_NAME;
      v[3 + 3 * k] = "";
      v[4 + 3 * k] = "";
      continue;
    }
    v[2 + 3 * k] = html_escape(field_str(rec.Name));
    v[3 + 3 * k] = html_escape(html_connection_text(rec, INI.UPS[k]));
    v[4 + 3 * k] = html_escape(field_str(rec.Message));
  }
  return v;
}

void FileForHtmCopy(const char *source, const char *target) {
  FILE *probe = fopen(target, "rb");
  if (probe != nullptr) {
    fclose(probe);
    return;
  }
  // The source first: a missing source must not leave an empty target, which
  // every later call would take for a copy.
  FILE *in = fopen(source, "rb");
  if (in == nullptr) return;
  FileCloser in_closer(in);
  std::string data;
  char buf[COPY_CHUNK];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, in)) > 0) data.append(buf, n);
  if (ferror(in) != 0) return;
  int err = write_replace(target, data);
  if (err != 0 && k_monitor > 3) {
    printfc(" HtmlData - Error during copy: %s", target);
    printfc(": %X ! ", static_cast<unsigned>(err));
  }
}

int UpdateHTMLFile(int page) {
  if (page < 0 || page >= HTML_PAGES || SM == nullptr) return -1;
  // Every piece is bounded by its record field, so the paths stay short.
  const std::string program_dir = with_slash(field_str(SM->ProgramDir));
  const std::string http_path = field_str(INI.Network.HTTPPath);
  const std::string out_dir = http_path.empty() ? program_dir : with_slash(http_path);
  const std::string html_dir = program_dir + "html/";

  const HtmlBrand brand = html_brand(HTML_BRAND);
  const char *const assets[] = {brand.logo, BAR_IMAGE, UNDEF_PAGE};
  for (const char *asset : assets)
    FileForHtmCopy((html_dir + asset).c_str(), (out_dir + asset).c_str());

  std::string out_name;
  std::string template_name;
  std::vector<std::string> values;
  if (page < MAX_UPS) {
    char name[16];
    snprintf(name, sizeof name, "ups_%02i.htm", page + 1);
    out_name = name;
    DeviceRecord rec;
    bool named = copy_slot(page, rec);
    if (!named) memset(&rec, 0, sizeof rec);
    template_name = named ? "upsdef.htm" : UNDEF_PAGE;
    values = html_device_values(rec, INI.UPS[page]);
  } else if (page == HTML_PAGE_MAIN) {
    out_name = "main.htm";
    template_name = "maindef.htm";
    values = html_main_values(HTML_BRAND);
  } else if (page == HTML_PAGE_PARAM) {
    out_name = "param.htm";
    template_name = "paramdef.htm";
    values = html_param_values();
  } else {
    out_name = "vigent.htm";
    template_name = "vgtmdef.htm";
  }
  const std::string out_path = out_dir + out_name;
  const std::string template_path = html_dir + template_name;
  printfc("\nUpdate HTML file:%s", out_path.c_str());

  std::string text;
  if (template_path.size() >= PATH_MAX || !read_whole(template_path, text)) {
    trace_open_error(template_path, errno);
    return -1;
  }
  if (out_path.size() >= PATH_MAX) {
    trace_open_error(out_path, ENAMETOOLONG);
    return 0;
  }
  int err = write_replace(out_path, html_expand(text, values));
  if (err != 0) trace_open_error(out_path, err);
  return 0;
}
