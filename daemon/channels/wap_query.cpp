// The form query parser of the WAP server: decodes the URL-encoded query of
// a requested URI (name=value fields joined by '&', '+' for a blank, %XY for
// a byte) into field names and values.  Runs in the WAP thread (the deck
// builder); writes nothing but the caller's records.
#include <cstring>

#include "daemon/channels/wap.h"

int hextoint(const char *text) {
  u32 value = 0;
  for (const char *p = text; *p != '\0'; p++) {
    int digit;
    if (*p >= '0' && *p <= '9')
      digit = *p - '0';
    else if (*p >= 'a' && *p <= 'f')
      digit = *p - 'a' + 10;
    else if (*p >= 'A' && *p <= 'F')
      digit = *p - 'A' + 10;
    else
      return -1;
    value = ((value << 4) | static_cast<u32>(digit)) & 0x7FFFFFFFu;
  }
  return static_cast<int>(value);
}

s32 read_form_fields(const char *query, char *output, std::vector<size_t> &starts) {
  s32 count = 1;
  size_t o = 0;
  starts.assign(1, 0);
  for (size_t i = 0; query[i] != '\0';) {
    char c = query[i];
    if (c == '+') {
      output[o++] = ' ';
      i++;
    } else if (c == '%') {
      // A cut-off escape ends the decoding; the pair is read only when both
      // of its characters are there.
      if (query[i + 1] == '\0' || query[i + 2] == '\0') break;
      char pair[3] = {query[i + 1], query[i + 2], '\0'};
      u8 byte = static_cast<u8>(hextoint(pair) & 0xFF);  // -1 gives 0xFF
      if (byte != 13) output[o++] = static_cast<char>(byte);
      i += 3;
    } else if (c == '&') {
      output[o++] = '\0';
      count++;
      starts.push_back(o);
      i++;
    } else {
      output[o++] = c;
      i++;
    }
  }
  output[o] = '\0';
  return count;
}

s32 read_form(const char *query, char *output) {
  std::vector<size_t> starts;
  return read_form_fields(query, output, starts);
}

HttpFormParser *buildhttpformparser(HttpFormParser *parser, const char *query) {
  std::vector<char> decoded(strlen(query) + 1);
  std::vector<size_t> starts;
  parser->Count = read_form_fields(query, decoded.data(), starts);
  parser->Names.assign(parser->Count, std::string());
  parser->Values.assign(parser->Count, std::string());
  for (s32 j = 0; j < parser->Count; j++) {
    // Each field is taken from its own start, so a decoded 0 byte (%00)
    // ends only this field's text and the fields after it keep their place.
    const char *field = decoded.data() + starts[j];
    const char *eq = strchr(field, '=');
    if (eq != nullptr) {
      parser->Names[j].assign(field, static_cast<size_t>(eq - field));
      parser->Values[j].assign(eq + 1);
    } else {
      parser->Names[j].assign(field);
    }
  }
  return parser;
}

void destroyhttpformparser(HttpFormParser *parser) { delete parser; }

const char *GetFieldByName(const HttpFormParser *parser, const char *name) {
  for (s32 j = 0; j < parser->Count; j++)
    if (parser->Names[j] == name) return parser->Values[j].c_str();
  return nullptr;
}
