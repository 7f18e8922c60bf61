// The HTML status pages themselves (html_pages.cpp): the value lists of the
// device, main and parameter pages, the expansion of a template's '$'
// markers, and the writers of one page and of the copied assets.  The
// decision which pages are due lives in html.cpp (HtmlData).  Engine pass,
// main thread.
#pragma once

#include <string>
#include <vector>

#include "common/common.h"

/* ------------------------------------------------------------ html_pages.cpp */

// Page numbers of UpdateHTMLFile: 0..15 are the device slots ("ups_01.htm" ..
// "ups_16.htm"); the three pages that follow are written after them.
enum : int {
  HTML_PAGE_MAIN = 16,     // "main.htm" from html/maindef.htm
  HTML_PAGE_PARAM = 17,    // "param.htm" from html/paramdef.htm
  HTML_PAGE_SUMMARY = 18,  // "vigent.htm" from html/vgtmdef.htm (no values)
  HTML_PAGES = 19,
};

// Lengths of the value lists; a marker past the end of its list gets "?".
enum : int {
  HTML_DEVICE_VALUES = 58,
  HTML_MAIN_VALUES = 39,
  HTML_PARAM_VALUES = 50,
};

// Colour codes of the pages: RGB in hexadecimal, without '#'.
constexpr const char HTML_COLOUR_ALARM[] = "FF000F";
constexpr const char HTML_COLOUR_GOOD[] = "00FF00";
constexpr const char HTML_COLOUR_INACTIVE[] = "808080";
constexpr const char HTML_COLOUR_WARNING[] = "FFFF00";

// The brand of this build: it chooses the logo file and whether the main page
// prints a web address.  Brands 0, 1 and 4 have an address; 2, the brand of
// this build, has none and uses "log2_02.png".
enum : int { HTML_BRAND = 2 };

struct HtmlBrand {
  const char *logo;     // logo file, copied from html/ into the output directory
  const char *address;  // web address, "" when the brand has none
};
// Logo and web address of a brand index; every index but 0, 1 and 4 gives
// "log2_02.png" and no address.
HtmlBrand html_brand(int brand);

// Writes one page (0..18, see above) into the output directory: [Network]
// HTTPPath (a '/' added when missing) or, when that is empty, the program
// directory of the shared header.  Copies the brand's logo, "pointg.gif" and
// "undef.htm" from html/ under the program directory first when they are
// missing there.  The page is expanded from its template into a temporary
// file of the output directory and renamed over the page, so a reader never
// sees half a page.  Returns -1 when the template cannot be read (or no store
// is attached, or the page number is out of range): the old page stays.
// Otherwise 0, also when the page could not be written (traced; the old page
// stays).
int UpdateHTMLFile(int page);

// Copies the file source to target unless target exists already (an existing
// target is never replaced).  Nothing is created when source cannot be read;
// a copy that fails half-way leaves no target behind.
void FileForHtmCopy(const char *source, const char *target);

// Bar width in percent: ((value - base) * 100) / span, truncated toward zero,
// kept within 1..100 (a span of 0 gives 1).
unsigned HTMLPercValue(long value, long base, long span);

// The text with &, <, >, " and ' written as character references and every
// other control character as '?': outside text that is safe in an element and
// in a quoted attribute.
std::string html_escape(const std::string &text);

// Replaces every '$' of text by the next value of values (the first '$' by
// values[0], and so on); '$' characters past the end of the list become "?".
// Every '$' is a marker: there is no escape.
std::string html_expand(const std::string &text, const std::vector<std::string> &values);

// True when the page shows three phases: a VANTO unit (family 14), or a DORIX
// unit (family 21) whose ConfigText character 1 is '3' or '4' while its
// character 0 is not '1'.
bool html_three_phase(const DeviceRecord &dev);

// The connection text of a unit: "L,<Port of cfg>" serial, "M,<ConnText>"
// modem, "S,<Host>,<DeviceNo>" SNMP, "T,<Host>,<DeviceNo>" peer protocol
// (connection types 3, 4, 5); "?" for any other connection type.  Not escaped.
std::string html_connection_text(const DeviceRecord &dev, const UpsConfig &cfg);

// The 58 values of a device page, texts escaped.
std::vector<std::string> html_device_values(const DeviceRecord &dev, const UpsConfig &cfg);
// The 39 values of the main page for a brand, from the names of SM_DEV (a
// null record counts as a free slot).
std::vector<std::string> html_main_values(int brand);
// The 50 values of the parameter page, from local_version, local_platform,
// SM_DEV and the [UPS_NN] entries of INI.
std::vector<std::string> html_param_values();
