// The WAP server: the form query parser, the WSP integers and header items,
// the WTP and connectionless answers (byte for byte where they are fixed),
// malformed and cut-off datagrams, the sockets over 127.0.0.1 (framing,
// several readable sockets, oversized datagrams, a port that cannot be
// bound), and the WML decks, decoded by the independent WBXML decoder
// wbxml2xml (Debian package libwbxml2-utils), including decks that would not
// fit the answer datagram.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "daemon/channels/wap.h"
#include "daemon/engine/engine.h"
#include "daemon/peer/peer.h"
#include "support/tempdir.h"
#include "support/test_names.h"
#include "unit/daemon/store_fixture.h"

namespace {

using Bytes = std::vector<u8>;

// Takes ints so that octets above 0x7F and computed values such as 0x80 + j can stand in braces
// without a narrowing error. Each value is reduced to its low eight bits.
Bytes bytes(std::initializer_list<int> list) {
  Bytes b;
  for (int v : list) b.push_back(static_cast<u8>(v));
  return b;
}

// The first argument is taken by value, so the caller's bytes stay as they are and calls can be
// nested to build a datagram from the inside out.
Bytes concat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Adds no terminating 0. A header text that needs its end must bring it along, as
// std::string("UA\0", 3) does further down.
Bytes text_bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

// The WSP Get PDU for uri: 0x40, the URI length (one octet below 128, else
// a variable-length integer), the URI, then extra header octets; the last
// `cut` octets of all that left off.
Bytes wsp_get(const std::string &uri, const Bytes &headers = {}, size_t cut = 0) {
  Bytes b = {0x40};
  // Five octets are enough for any u32: each carries seven bits, and 32 bits need five groups of
  // seven.
  u8 len[5];
  s32 n = put_uintvar(len, static_cast<u32>(uri.size()));
  b.insert(b.end(), len, len + n);
  b = concat(b, text_bytes(uri));
  b = concat(b, headers);
  // The octets are cut after the URI length has been written, so the length still announces the
  // whole URI. That is what makes a cut-off Get. The cut must not exceed the PDU's size, since the
  // subtraction is unsigned and would wrap.
  b.resize(b.size() - cut);
  return b;
}

// A WTP Invoke (octet 0 0x0A: Invoke with TTR) of TID 0x0123 with octet 3.
Bytes wtp_invoke(u8 octet3, const Bytes &wsp) { return concat(bytes({0x0A, 0x01, 0x23, octet3}), wsp); }

// The eleven octets that open each deck reply checked here. The first six belong to the WSP Reply
// and the other five begin the WBXML document, whose last one, 0x7F, is the opening wml token.
// decode() and wbxml_balanced() rely on these offsets.
const Bytes kReplyHeader = bytes({0x04, 0x20, 0x03, 0x94, 0x88, 0x80, 0x01, 0x04, 0x04, 0x00, 0x7F});

// Calls the deck builder directly, without any datagram. The transport tests use it as their
// expected payload, so they check framing and which URI was taken, while the card tests further
// down check what the decks contain.
Bytes deck_of(const std::string &uri) {
  u8 payload[WAP_PAYLOAD_MAX];
  s32 n = 0;
  process_get(uri.c_str(), payload, n);
  return Bytes(payload, payload + n);
}

/* ------------------------------------------------------------ the decoder */

bool external_tools_off() { return getenv("VIGENT_NO_EXTERNAL_TOOLS") != nullptr; }

// The shell's exit status tells whether the tool is on the PATH. Any result but 0, a failure to
// start the shell included, counts as not installed.
bool have_wbxml2xml() { return system("command -v wbxml2xml >/dev/null 2>&1") == 0; }

// One decoded card: its id and title, and each paragraph as text in which a
// link reads "[label|href]"; refresh numbers "x=123" read "x=N".
struct Card {
  std::string id;
  // Empty when the card has no title attribute, because the optional group of the card pattern
  // then matches nothing.
  std::string title;
  std::vector<std::string> paragraphs;
};

std::string unescape(std::string s) {
  // The ampersand must come last. The text "&amp;lt;" then ends as "&lt;", while decoding the
  // ampersand first would make a new "&lt;" that the following entry turns into "<".
  const std::pair<const char *, const char *> table[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto &e : table) {
    // Each replacement is shorter than what it replaces, so searching again from the start comes
    // to an end.
    for (size_t p; (p = s.find(e.first)) != std::string::npos;) s.replace(p, strlen(e.first), e.second);
  }
  return s;
}

// Paragraph content of the decoder's compact output: text and <a> elements.
std::string paragraph_text(const std::string &xml) {
  // Static, so the pattern is compiled once for all paragraphs. It expects href as the only
  // attribute and plain text inside the link.
  static const std::regex link("<a href=\"([^\"]*)\">([^<]*)</a>");
  std::string out;
  auto begin = std::sregex_iterator(xml.begin(), xml.end(), link);
  // The end of the previous link. The text between it and the next link is copied as it stands, so
  // for a link followed by " - " and a second link the result is "[a|x] - [b|y]".
  size_t last = 0;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    out += unescape(xml.substr(last, static_cast<size_t>(it->position()) - last));
    // The number after "x=" in a refresh link is replaced by N, so the expected texts need not
    // know it: "wapups?info?x=57" reads "wapups?info?x=N".
    std::string href = std::regex_replace(unescape((*it)[1].str()), std::regex("x=[0-9]+"), "x=N");
    out += "[" + unescape((*it)[2].str()) + "|" + href + "]";
    last = static_cast<size_t>(it->position() + it->length());
  }
  out += unescape(xml.substr(last));
  return out;
}

// Decodes the WBXML part of a WSP Reply with wbxml2xml and splits it into
// cards.  The decoder on this system has no charset converter, so the
// ISO-8859-1 octet is shown to it as UTF-8: the tests' texts are ASCII, the
// same bytes in both (the octet itself is checked in the reply header).
std::vector<Card> decode(const Bytes &reply, std::string *xml_out = nullptr) {
  std::vector<Card> cards;
  EXPECT_GE(reply.size(), kReplyHeader.size());
  // EXPECT only records the failure, and ASSERT cannot be used in a function that returns a value.
  // The explicit return is what keeps the offsets below from reading past a short reply.
  if (reply.size() < kReplyHeader.size()) return cards;
  EXPECT_TRUE(std::equal(kReplyHeader.begin(), kReplyHeader.end(), reply.begin()));
  // Drops the six octets of the WSP Reply, so the decoder sees a bare WBXML document. At least
  // five octets remain after the size check, so the index in the next step exists.
  Bytes wbxml(reply.begin() + 6, reply.end());
  wbxml[2] = 0x6A;
  char in_tmpl[] = "/tmp/vigent-wap-XXXXXX";
  int fd = mkstemp(in_tmpl);
  EXPECT_GE(fd, 0);
  if (fd < 0) return cards;
  EXPECT_EQ(write(fd, wbxml.data(), wbxml.size()), static_cast<ssize_t>(wbxml.size()));
  close(fd);
  std::string in = in_tmpl, out = in + ".xml";
  // -k keeps whitespace the decoder would otherwise drop, which matters for paragraphs such as " "
  // and "80 %  ". -m 0 asks for compact output without line breaks or indents.
  std::string cmd = "wbxml2xml -k -m 0 -o '" + out + "' '" + in + "' >/dev/null 2>&1";
  int rc = system(cmd.c_str());
  std::string xml = store_test::read_text(out);
  unlink(in.c_str());
  unlink(out.c_str());
  EXPECT_EQ(rc, 0) << "wbxml2xml refused the deck";
  if (xml_out != nullptr) *xml_out = xml;
  EXPECT_NE(xml.find("<wml>"), std::string::npos);
  EXPECT_NE(xml.find("</wml>"), std::string::npos);
  // The shortest match stops at the first closing tag, so two cards are not taken as one. A dot
  // does not match a line break in this regex grammar, another reason for the compact output.
  static const std::regex card("<card id=\"([^\"]*)\"(?: title=\"([^\"]*)\")?>(.*?)</card>");
  static const std::regex para("<p>(.*?)</p>|<p/>");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), card); it != std::sregex_iterator(); ++it) {
    Card c;
    c.id = unescape((*it)[1].str());
    c.title = unescape((*it)[2].str());
    std::string body = (*it)[3].str();
    // An empty paragraph may come out as <p/>. The second alternative matches it with an empty
    // group, so it still counts as "" and the paragraphs after it keep their index.
    for (auto p = std::sregex_iterator(body.begin(), body.end(), para); p != std::sregex_iterator(); ++p)
      c.paragraphs.push_back(paragraph_text((*p)[1].str()));
    cards.push_back(c);
  }
  return cards;
}

std::vector<std::string> ids(const std::vector<Card> &cards) {
  std::vector<std::string> v;
  for (const auto &c : cards) v.push_back(c.id);
  return v;
}

// Our own structural walk of a deck's WBXML: every element opened is closed,
// strings end inside the deck, and nothing follows the end of wml.
bool wbxml_balanced(const Bytes &reply) {
  // Ten octets come before it: six of the WSP Reply and four of the WBXML document's start. The
  // wml token sets the content bit 0x40, so the walk begins by raising the depth to 1.
  size_t i = 10;  // the wml token
  int depth = 0;
  while (i < reply.size()) {
    u8 t = reply[i++];
    if (t == 0x01) {
      // The END that brings the depth back to 0 closes wml. The deck is good only if it is also
      // the last octet, so trailing bytes fail here.
      if (--depth == 0) return i == reply.size();
      if (depth < 0) return false;
    } else if (t == 0x03) {
      while (i < reply.size() && reply[i] != 0) i++;
      // Steps over the string's closing 0. If the scan stopped at the end of the deck instead, the
      // string was never closed and the deck fails.
      if (i++ >= reply.size()) return false;
    } else if ((t & 0x80) != 0) {  // attributes follow, up to their END
      // An END inside an attribute list ends only the list, not the element. The octets E7 55 03
      // 'i' 'd' 00 01 01 show both uses: the first 01 ends the attributes and the second closes
      // the card. Strings are skipped whole, so their bytes are not read as tokens.
      while (i < reply.size() && reply[i] != 0x01) {
        u8 a = reply[i++];
        if (a == 0x03) {
          while (i < reply.size() && reply[i] != 0) i++;
          i++;
        }
      }
      if (i++ >= reply.size()) return false;
      // An element with attributes but without the content bit is complete once its attribute list
      // ends, and no further END follows for it. Raising the depth for it would leave the deck
      // looking unclosed.
      if ((t & 0x40) != 0) depth++;
    } else if ((t & 0x40) != 0) {
      depth++;
    }
  }
  // The octets ran out before wml was closed.
  return false;
}

// A macro and not a function, because GTEST_SKIP and FAIL return from the function they stand in:
// the test itself has to be left. A missing decoder fails the test unless the environment variable
// allows skipping, so the deck tests do not drop out unnoticed.
#define REQUIRE_WBXML2XML()                                                             \
  do {                                                                                  \
    if (!have_wbxml2xml()) {                                                            \
      if (external_tools_off()) GTEST_SKIP() << "wbxml2xml not installed";              \
      FAIL() << "wbxml2xml is not installed (apt-get install libwbxml2-utils, or run tools/test.sh)";    \
    }                                                                                   \
  } while (0)

/* ------------------------------------------------------------- fixtures */

class WapTest : public store_test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // The session counter is a global of the server and outlives a test. Starting from 0 gives the
    // first Connect of each test session 1.
    serversessionid = 0;
  }

  // Fills a slot of the shared device table and returns the record itself, so later changes
  // through the reference show up in the next deck. Slots count from 0, while the cards show slot
  // + 1. Runtime 0xFFFF and Capacity 0xFF are the values that the measurements page prints as "?".
  DeviceRecord &unit(int slot, const char *name, u8 family = 14, const char *message = "On line") {
    DeviceRecord &r = *SM_DEV[slot];
    copy_field(r.Name, name);
    copy_field(r.Message, message);
    r.Family = family;
    r.Runtime = 0xFFFF;
    r.Capacity = 0x00FF;
    return r;
  }
};

/* ---------------------------------------------------- form query parser */

struct QueryCase {
  const char *query;
  std::vector<std::pair<std::string, std::string>> fields;
};
// Lets GoogleTest show the query in a readable spelling instead of dumping the bytes of the
// structure.
void PrintTo(const QueryCase &c, std::ostream *os) { *os << vt::spelled(c.query); }

class FormQuery : public ::testing::TestWithParam<QueryCase> {};

TEST_P(FormQuery, FieldsInOrder) {
  const QueryCase &c = GetParam();
  HttpFormParser *p = buildhttpformparser(new HttpFormParser, c.query);
  // Both counts are checked with ASSERT before the loop, since a parser with fewer fields than
  // expected would otherwise be indexed past its end.
  ASSERT_EQ(p->Count, static_cast<s32>(c.fields.size()));
  ASSERT_EQ(p->Names.size(), c.fields.size());
  for (size_t j = 0; j < c.fields.size(); j++) {
    EXPECT_EQ(p->Names[j], c.fields[j].first) << j;
    EXPECT_EQ(p->Values[j], c.fields[j].second) << j;
  }
  destroyhttpformparser(p);
}

// The rows fix the order of the steps. "&" separates fields before decoding, so %26 is plain text,
// whereas "=" is looked for after decoding, so "a%3d1" gives a and 1. Only the first "=" splits. A
// decoded carriage return is dropped, invalid hex digits become 0xFF, and a percent sign with
// fewer than two characters after it ends the field. An empty query is still one empty field.
INSTANTIATE_TEST_SUITE_P(
    Table, FormQuery,
    ::testing::Values(QueryCase{"ups01?x=77", {{"ups01?x", "77"}}}, QueryCase{"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
                      QueryCase{"a+b%21", {{"a b!", ""}}}, QueryCase{"k=v=w", {{"k", "v=w"}}},
                      QueryCase{"", {{"", ""}}}, QueryCase{"&", {{"", ""}, {"", ""}}}, QueryCase{"x%0Dy", {{"xy", ""}}},
                      QueryCase{"x%zzy", {{"x\xFFy", ""}}}, QueryCase{"abc%4", {{"abc", ""}}},
                      QueryCase{"abc%", {{"abc", ""}}}, QueryCase{"a%3d1", {{"a", "1"}}},
                      QueryCase{"%26=%3D", {{"&", "="}}},
                      // A decoded 0 byte ends only its own field: the next fields keep their place.
                      QueryCase{"a=1%002&b=2&c=3", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
                      QueryCase{"%00&b", {{"", ""}, {"b", ""}}}),
    vt::PrintedName());

TEST(FormQueryDecoding, ReadFormSeparatesFieldsWithZeroBytes) {
  const char *query = "a=%41&b+c";
  char out[16];
  // The filler makes a terminator that read_form failed to write visible as 'Z', where a zeroed
  // buffer would hide it.
  memset(out, 'Z', sizeof out);
  EXPECT_EQ(read_form(query, out), 2);
  // Compared by length because the fields are separated by 0 bytes: "a=A", 0, "b c", 0 make eight
  // octets. At this stage name and value are still joined by "=".
  EXPECT_EQ(std::string(out, 8), std::string("a=A\0b c\0", 8));
}

TEST(FormQueryDecoding, HexToInt) {
  // One invalid character makes the whole result -1, and the minus sign is such a character, so
  // "-1" is an error and not a number. The empty string gives 0 and not an error.
  const std::pair<const char *, int> table[] = {{"1f", 31}, {"1F", 31}, {"1g", -1}, {"", 0},
                                                {"ff", 255}, {"0D", 13}, {"-1", -1}, {"7fffffff", 0x7FFFFFFF}};
  for (const auto &e : table) EXPECT_EQ(hextoint(e.first), e.second) << e.first;
}

// Callers have to keep two results apart: a field that is there without a value gives an empty
// string, a field that is not there gives null. Names are compared in full and with case, and of
// two fields "a" the earlier one counts.
TEST(FormQueryDecoding, GetFieldByNameTakesTheFirstExactName) {
  HttpFormParser *p = buildhttpformparser(new HttpFormParser, "a=1&ab=2&a=3&b");
  EXPECT_STREQ(GetFieldByName(p, "a"), "1");
  EXPECT_STREQ(GetFieldByName(p, "ab"), "2");
  EXPECT_STREQ(GetFieldByName(p, "b"), "");
  EXPECT_EQ(GetFieldByName(p, "c"), nullptr);
  EXPECT_EQ(GetFieldByName(p, "A"), nullptr);
  destroyhttpformparser(p);
}

/* ------------------------------------------- WSP integers and header items */

TEST(WspIntegers, DecodeTable) {
  struct Case {
    Bytes in;
    int result;
    s32 count;
    u32 value;
  };
  // Each octet adds seven bits, and its top bit says that another follows: 81 00 is 1 * 128 + 0 =
  // 128. With five octets the first may hold at most four bits, so 8F is the highest start that
  // fits, while 90 would mean 16 * 2^28 = 2^32.
  const Case table[] = {
      {bytes({0x00}), 0, 1, 0},
      {bytes({0x7F, 0x55}), 0, 1, 127},
      {bytes({0x81, 0x00}), 0, 2, 128},
      {bytes({0x8F, 0xFF, 0xFF, 0xFF, 0x7F}), 0, 5, 0xFFFFFFFFu},
      {bytes({0x80}), 1, 0, 0},                              // cut after a continuation
      {bytes({}), 1, 0, 0},                                  // nothing
      {bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x00}), 1, 0, 0},// six octets
      {bytes({0x90, 0x80, 0x80, 0x80, 0x00}), 1, 0, 0},      // above 32 bits
  };
  for (const auto &c : table) {
    // Start values that no good row expects, so a decoder that reports success without writing its
    // outputs is caught. On failure the outputs are left unchecked, and callers must not rely on
    // them.
    s32 count = -1;
    u32 value = 99;
    EXPECT_EQ(get_uintvar(c.in.data(), static_cast<s32>(c.in.size()), count, value), c.result);
    if (c.result == 0) {
      EXPECT_EQ(count, c.count);
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST(WspIntegers, EncodeRoundTrip) {
  // The pairs sit on either side of a length change. 16383 is the last value of two octets (FF 7F)
  // and 16384 the first of three (81 80 00), so an encoding longer than needed fails as well.
  const std::pair<u32, Bytes> table[] = {{0, bytes({0x00})},
                                         {127, bytes({0x7F})},
                                         {128, bytes({0x81, 0x00})},
                                         {16383, bytes({0xFF, 0x7F})},
                                         {16384, bytes({0x81, 0x80, 0x00})},
                                         {0xFFFFFFFFu, bytes({0x8F, 0xFF, 0xFF, 0xFF, 0x7F})}};
  for (const auto &e : table) {
    u8 out[5];
    s32 n = put_uintvar(out, e.first);
    EXPECT_EQ(Bytes(out, out + n), e.second) << e.first;
    s32 count = 0;
    u32 value = 0;
    ASSERT_EQ(get_uintvar(out, n, count, value), 0);
    EXPECT_EQ(value, e.first);
    EXPECT_EQ(count, n);
  }
}

TEST(WspHeaderItems, DecodeTable) {
  struct Case {
    Bytes in;
    int result;
    s32 kind;
    s32 count;
    const char *text;
    s32 integer;
  };
  // The first octet chooses the form. With the top bit set it is an integer of its low seven bits
  // (kind 1). Text runs to its 0 (kind 2), and the 0 is counted, so "abc" takes four octets. Small
  // values give the length of the data that follows (kind 0), and 0x1F puts that length in a
  // variable-length integer: 1F 03 a b c takes 1 + 1 + 3 = 5.
  const Case table[] = {
      {bytes({0x81, 0x00}), 0, 1, 1, nullptr, 1},
      {bytes({0xFF}), 0, 1, 1, nullptr, 0x7F},
      {concat(text_bytes("abc"), bytes({0x00, 0x41})), 0, 2, 4, "abc", 0},
      {bytes({0x02, 'x', 'y', 'z'}), 0, 0, 3, nullptr, 0},
      {bytes({0x00}), 0, 0, 1, nullptr, 0},
      {bytes({0x1F, 0x03, 'a', 'b', 'c'}), 0, 0, 5, nullptr, 0},
      {bytes({0x1F, 0x81, 0x00}), 1, 0, 0, nullptr, 0},      // length 128, three octets there
      {text_bytes("abc"), 1, 0, 0, nullptr, 0},              // text without its 0x00
      {bytes({0x05, 'a', 'b'}), 1, 0, 0, nullptr, 0},        // short length past the end
      {bytes({0x1F, 0x80}), 1, 0, 0, nullptr, 0},            // cut length
      {bytes({0x1F, 0x04, 'a'}), 1, 0, 0, nullptr, 0},
      {bytes({}), 1, 0, 0, nullptr, 0},
  };
  for (size_t i = 0; i < sizeof table / sizeof table[0]; i++) {
    const Case &c = table[i];
    WspVariant v;
    s32 count = -1;
    ASSERT_EQ(compact_get_variant(c.in.data(), static_cast<s32>(c.in.size()), v, count), c.result) << i;
    // After a failure neither the item nor the count has a defined meaning here.
    if (c.result != 0) continue;
    EXPECT_EQ(v.Kind, c.kind) << i;
    EXPECT_EQ(count, c.count) << i;
    if (c.text != nullptr) {
      EXPECT_EQ(v.Text, c.text) << i;
    }
    if (c.kind == 1) {
      EXPECT_EQ(v.Integer, c.integer) << i;
    }
  }
}

TEST(WspTraceHelpers, RepresentIpAddress) {
  char text[40];
  EXPECT_STREQ(represent_ip_addr(text, sizeof text, 0x7F000001, 9201), "127.0.0.1:9201");
  EXPECT_STREQ(represent_ip_addr(text, sizeof text, 0xC0A8FE0A, 0), "192.168.254.10:0");
  char small[8];
  EXPECT_STREQ(represent_ip_addr(small, sizeof small, 0xC0A8FE0A, 1), "192.168");
}

/* ----------------------------------------------------------- WTP answers */

TEST_F(WapTest, InvokeGetWithUserAckSendsAckThenTheHomeDeck) {
  WapAnswer a;
  // Bit 0x10 of the fourth octet asks for user acknowledgement. The answer then carries Ack = 1,
  // which tells the sender to put an Ack datagram before the Result.
  Bytes d = wtp_invoke(0x10, wsp_get("wapups"));
  ASSERT_EQ(wtpwsp_answer(d.data(), static_cast<s32>(d.size()), a), WAP_ANSWER_RESULT);
  EXPECT_EQ(a.Ack, 1);
  EXPECT_EQ(a.Tid, 0x0123);
  EXPECT_EQ(Bytes(a.Payload, a.Payload + a.Length), deck_of("wapups"));
  EXPECT_EQ(Bytes(a.Payload, a.Payload + 6), bytes({0x04, 0x20, 0x03, 0x94, 0x88, 0x80}));
}

TEST_F(WapTest, InvokeGetWithoutUserAckSendsOnlyTheResult) {
  Bytes d = wtp_invoke(0x00, wsp_get("wapups?ups0"));
  WapAnswer a;
  ASSERT_EQ(wtpwsp_answer(d.data(), static_cast<s32>(d.size()), a), WAP_ANSWER_RESULT);
  EXPECT_EQ(a.Ack, 0);
  EXPECT_EQ(Bytes(a.Payload, a.Payload + a.Length), deck_of("wapups?ups0"));
}

TEST_F(WapTest, ConnectRepliesCarryGrowingSessionIdentifiers) {
  // The answers differ only in the session identifier after the 0x02, because the counter is
  // raised before it is written: 0 gives 1, then 2.
  Bytes connect = wtp_invoke(0x00, bytes({0x01, 0x10, 0x00, 0x00}));
  const Bytes expected[] = {bytes({0x02, 0x01, 0x00, 0x00}), bytes({0x02, 0x02, 0x00, 0x00})};
  for (const Bytes &e : expected) {
    WapAnswer a;
    ASSERT_EQ(wtpwsp_answer(connect.data(), static_cast<s32>(connect.size()), a), WAP_ANSWER_RESULT);
    EXPECT_EQ(Bytes(a.Payload, a.Payload + a.Length), e);
    EXPECT_EQ(a.Ack, 0);
  }
  // The next identifier, 128, no longer fits in one octet of seven bits. It is written as 81 00,
  // so the reply grows from four octets to five.
  serversessionid = 127;
  WapAnswer a;
  ASSERT_EQ(wtpwsp_answer(connect.data(), static_cast<s32>(connect.size()), a), WAP_ANSWER_RESULT);
  EXPECT_EQ(Bytes(a.Payload, a.Payload + a.Length), bytes({0x02, 0x81, 0x00, 0x00, 0x00}));
}

struct DatagramCase {
  const char *label;
  Bytes datagram;
  int kind;  // expected WapAnswerKind
};
void PrintTo(const DatagramCase &c, std::ostream *os) { *os << c.label; }

// WithParamInterface and not TestWithParam, since WapTest already derives from the GoogleTest base
// class and a second copy of it would make the type ambiguous.
class WtpDatagram : public WapTest, public ::testing::WithParamInterface<DatagramCase> {};

TEST_P(WtpDatagram, Answer) {
  const DatagramCase &c = GetParam();
  WapAnswer a;
  EXPECT_EQ(wtpwsp_answer(c.datagram.data(), static_cast<s32>(c.datagram.size()), a), c.kind) << c.label;
  // The kind is both returned and stored in the answer, and the two must agree. The length limit
  // is checked for refused datagrams as well, so Length has to hold a sensible value even without
  // a payload.
  EXPECT_EQ(a.Kind, c.kind);
  EXPECT_LE(a.Length, WAP_REPLY_MAX);
}

// A Max Client-SDU capability (length 3: identifier 0, size 1400 as 8A 78)
// and an unknown one.
const Bytes kCaps = bytes({0x03, 0x80, 0x8A, 0x78, 0x01, 0xA5});

// In the rows with transport items, bit 0x80 of a header says that another item follows. 99 is a
// short item with one data octet, given by its low two bits, and 1C a long one whose next octet,
// 02, is the length. The Get begins only after the last item, so a chain that claims to go on at
// the end of the datagram has no request to answer.
INSTANTIATE_TEST_SUITE_P(
    Table, WtpDatagram,
    ::testing::Values(
        DatagramCase{"connect with capabilities and headers",
                     wtp_invoke(0, concat(bytes({0x01, 0x10, static_cast<int>(kCaps.size()), 0x02}),
                                          concat(kCaps, bytes({0x80, 0x94})))),
                     WAP_ANSWER_RESULT},
        DatagramCase{"connect version 0x40 is still answered", wtp_invoke(0, bytes({0x01, 0x40})), WAP_ANSWER_RESULT},
        DatagramCase{"connect without version octet", wtp_invoke(0, bytes({0x01})), WAP_ANSWER_NONE},
        DatagramCase{"connect capability length past the end", wtp_invoke(0, bytes({0x01, 0x10, 0x20, 0x00, 0x02})),
                     WAP_ANSWER_NONE},
        DatagramCase{"connect header length past the end", wtp_invoke(0, bytes({0x01, 0x10, 0x00, 0x05, 0x80})),
                     WAP_ANSWER_NONE},
        DatagramCase{"connect capability runs past its block",
                     wtp_invoke(0, bytes({0x01, 0x10, 0x02, 0x00, 0x05, 0x80})), WAP_ANSWER_NONE},
        DatagramCase{"connect capability of length 0", wtp_invoke(0, bytes({0x01, 0x10, 0x01, 0x00, 0x00})),
                     WAP_ANSWER_NONE},
        DatagramCase{"connect with a cut capability length", wtp_invoke(0, bytes({0x01, 0x10, 0x81})), WAP_ANSWER_NONE},
        DatagramCase{"first octet 0: concatenated PDUs", concat(bytes({0x00}), wtp_invoke(0, wsp_get("wapups"))),
                     WAP_ANSWER_NONE},
        DatagramCase{"empty", bytes({}), WAP_ANSWER_NONE},
        DatagramCase{"invoke cut to its first three octets", bytes({0x0A, 0x01, 0x23}), WAP_ANSWER_NONE},
        DatagramCase{"invoke without a WSP PDU", bytes({0x0A, 0x01, 0x23, 0x10}), WAP_ANSWER_NONE},
        DatagramCase{"result", bytes({0x12, 0x01, 0x23, 0x40, 0x01, 'x'}), WAP_ANSWER_NONE},
        DatagramCase{"ack", bytes({0x1C, 0x01, 0x23}), WAP_ANSWER_NONE},
        DatagramCase{"ack cut short", bytes({0x1C, 0x01}), WAP_ANSWER_NONE},
        DatagramCase{"abort", bytes({0x20, 0x01, 0x23, 0x05}), WAP_ANSWER_NONE},
        DatagramCase{"negative ack listing 2 and 5", bytes({0x38, 0x01, 0x23, 0x02, 0x02, 0x05}), WAP_ANSWER_NONE},
        DatagramCase{"negative ack listing more than it holds", bytes({0x38, 0x01, 0x23, 0x03, 0x02}), WAP_ANSWER_NONE},
        DatagramCase{"segmented invoke", concat(bytes({0x2A, 0x01, 0x23, 0x01}), wsp_get("wapups")), WAP_ANSWER_NONE},
        DatagramCase{"unknown PDU type with CON", bytes({0x80, 0x01, 0x23, 0x40}), WAP_ANSWER_NONE},
        DatagramCase{"WSP Post is not served", wtp_invoke(0, bytes({0x60, 0x01, 'x', 0x00})), WAP_ANSWER_NONE},
        DatagramCase{"get with an empty URI", wtp_invoke(0, bytes({0x40, 0x00})), WAP_ANSWER_NONE},
        DatagramCase{"get without URI length", wtp_invoke(0, bytes({0x40})), WAP_ANSWER_NONE},
        DatagramCase{
            "get with well-formed headers",
            wtp_invoke(0, wsp_get("wapups", concat(bytes({0x80, 0x94, 0xA9}), text_bytes(std::string("UA\0", 3))))),
            WAP_ANSWER_RESULT},
        DatagramCase{"get with a length-prefixed header value",
                     wtp_invoke(0, wsp_get("wapups", bytes({0x80, 0x1F, 0x02, 0x01, 0x02, 0x81, 0x03, 1, 2, 3}))),
                     WAP_ANSWER_RESULT},
        DatagramCase{"get of 200 characters (two-octet length)",
                     wtp_invoke(0, wsp_get("wapups?" + std::string(193, 'a'))), WAP_ANSWER_RESULT},
        DatagramCase{"get of 1000 characters (URI kept to 255)",
                     wtp_invoke(0, wsp_get("wapups?ups" + std::string(990, 'b'))), WAP_ANSWER_RESULT},
        DatagramCase{"invoke with CON and a short and a long TPI",
                     concat(bytes({0x8A, 0x01, 0x23, 0x10, 0x99, 0x07, 0x1C, 0x02, 0x11, 0x22}), wsp_get("wapups")),
                     WAP_ANSWER_RESULT},
        DatagramCase{"TPI data past the end", bytes({0x8A, 0x01, 0x23, 0x10, 0x1B, 0x07}), WAP_ANSWER_NONE},
        DatagramCase{"long TPI without its length", bytes({0x8A, 0x01, 0x23, 0x10, 0x1C}), WAP_ANSWER_NONE},
        DatagramCase{"TPI chain that never ends", bytes({0x8A, 0x01, 0x23, 0x10, 0x98, 0x98, 0x98}), WAP_ANSWER_NONE},
        DatagramCase{"CON set but no TPI", bytes({0x8A, 0x01, 0x23, 0x10}), WAP_ANSWER_NONE}),
    vt::PrintedName());

// The URI has 612 characters. The Get is still answered, with the deck of its first 255, so the
// length announced in the datagram does not decide how much is stored.
TEST_F(WapTest, LongUriIsKeptTo255Characters) {
  std::string uri = "wapups?upsZZ" + std::string(600, 'q');
  Bytes d = wtp_invoke(0, wsp_get(uri));
  WapAnswer a;
  ASSERT_EQ(wtpwsp_answer(d.data(), static_cast<s32>(d.size()), a), WAP_ANSWER_RESULT);
  EXPECT_EQ(Bytes(a.Payload, a.Payload + a.Length), deck_of(uri.substr(0, WAP_URI_MAX)));
}

// A Get that the datagram's end cuts short is answered with the octets that
// are there: a URI whose length runs past the end holds the URI octets of
// the datagram, and the header items end at the first cut one.
struct CutGetCase {
  const char *label;
  Bytes get;        // the WSP Get PDU
  std::string uri;  // the URI the answer is for
};
void PrintTo(const CutGetCase &c, std::ostream *os) { *os << c.label; }

// Takes the store and the session reset from WapTest, as the datagram table does.
class CutGet : public WapTest, public ::testing::WithParamInterface<CutGetCase> {};

TEST_P(CutGet, IsAnsweredOverWtpAndConnectionless) {
  const CutGetCase &c = GetParam();
  // The same Get goes through both entry points. WTP puts four octets before it, while a
  // connectionless datagram has just the TID octet, here 0x07. Both must arrive at the same URI
  // and so at the same deck.
  Bytes wtp = wtp_invoke(0x10, c.get);
  WapAnswer a;
  ASSERT_EQ(wtpwsp_answer(wtp.data(), static_cast<s32>(wtp.size()), a), WAP_ANSWER_RESULT);
  EXPECT_EQ(a.Ack, 1);
  EXPECT_EQ(Bytes(a.Payload, a.Payload + a.Length), deck_of(c.uri));
  Bytes cl = concat(bytes({0x07}), c.get);
  WapAnswer b;
  ASSERT_EQ(wsp_answer(cl.data(), static_cast<s32>(cl.size()), b), WAP_ANSWER_CL);
  EXPECT_EQ(b.Tid, 0x07);
  EXPECT_EQ(Bytes(b.Payload, b.Payload + b.Length), deck_of(c.uri));
}

// A damaged header never costs the answer, because the URI was complete before it. For a cut URI
// the octets present decide: 0x0A announces ten, four are there, and the answer is for "wapu". The
// length 81 48 is 1 * 128 + 72 = 200, of which 150 arrive.
INSTANTIATE_TEST_SUITE_P(
    Table, CutGet,
    ::testing::Values(
        CutGetCase{"URI length 10 with 4 octets there", bytes({0x40, 0x0A, 'w', 'a', 'p', 'u'}), "wapu"},
        CutGetCase{"URI cut by one octet", wsp_get("wapups", {}, 1), "wapup"},
        CutGetCase{"URI of 200 octets with 150 there", concat(bytes({0x40, 0x81, 0x48}), text_bytes(std::string(150, 'u'))),
                   std::string(150, 'u')},
        CutGetCase{"header text without its end", wsp_get("wapups", concat(bytes({0xA9}), text_bytes("UA"))), "wapups"},
        CutGetCase{"header name and no value", wsp_get("wapups", bytes({0x80})), "wapups"},
        CutGetCase{"header length past the end", wsp_get("wapups", bytes({0x80, 0x1E, 0x01})), "wapups"},
        CutGetCase{"header value length cut", wsp_get("wapups?ups", bytes({0x80, 0x1F, 0x90})), "wapups?ups"},
        CutGetCase{"header cut after a whole pair", wsp_get("wapups?ups0", bytes({0x80, 0x94, 0x1F, 0x10})),
                   "wapups?ups0"}),
    vt::PrintedName());

/* --------------------------------------------------- connectionless answers */

TEST_F(WapTest, ConnectionlessGetRepeatsTheTid) {
  Bytes d = concat(bytes({0x85}), wsp_get("wapups"));
  WapAnswer a;
  ASSERT_EQ(wsp_answer(d.data(), static_cast<s32>(d.size()), a), WAP_ANSWER_CL);
  EXPECT_EQ(a.Tid, 0x85);
  EXPECT_EQ(a.Ack, 0);
  EXPECT_EQ(Bytes(a.Payload, a.Payload + a.Length), deck_of("wapups"));
}

TEST_F(WapTest, ConnectionlessRequestsWithoutAnswer) {
  // The last row marks the limit of what a cut Get may lose. A URI with some octets left is
  // answered, but one whose length is followed by nothing has no URI and is dropped.
  const std::pair<const char *, Bytes> table[] = {
      {"connect", bytes({0x01, 0x01, 0x10, 0x00, 0x00})},
      {"unknown type", bytes({0x01, 0x60, 0x00})},
      {"empty", bytes({})},
      {"TID only", bytes({0x07})},
      {"empty URI", bytes({0x07, 0x40, 0x00})},
      {"cut URI length", bytes({0x07, 0x40, 0x85})},
      {"URI length past the end with no URI octet", bytes({0x07, 0x40, 0x05})},
  };
  for (const auto &e : table) {
    WapAnswer a;
    EXPECT_EQ(wsp_answer(e.second.data(), static_cast<s32>(e.second.size()), a), WAP_ANSWER_NONE) << e.first;
  }
  EXPECT_EQ(serversessionid, 0) << "a connectionless Connect takes no session";
}

/* ------------------------------------------------------------- sockets */

int free_base() { return vt::free_udp_range(41000 + (getpid() % 500) * 16, WAP_PORTS, 16, 64000 + WAP_PORTS); }

class WapSockets : public WapTest {
 protected:
  // The server's first port, from which the index of each socket counts. 0 means that no free
  // range was found.
  int base = 0;
  // The test's own socket, used for sending requests and for receiving the answers. It is -1 until
  // opened.
  int client = -1;

  void SetUp() override {
    WapTest::SetUp();
    // The server's sockets are process-wide and stay open from one test to the next. They are
    // closed before the port is changed, so that the next wap_step() opens them anew at this
    // test's base.
    WAP_Close(0);
    base = free_base();
    ASSERT_NE(base, 0);
    INI.WapConfig.Port = static_cast<u16>(base);
    client = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address leaves the port at 0, so the system picks a free one for the client.
    ASSERT_EQ(bind(client, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  }

  void TearDown() override {
    WAP_Close(0);
    // SetUp may have stopped at an assertion before the client socket was opened, in which case
    // there is nothing to close.
    if (client >= 0) close(client);
    WapTest::TearDown();
  }

  void send_to(int port_index, const Bytes &d) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<u16>(base + port_index));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // An empty datagram is also sent, and then 0 is the correct result. The assertion leaves only
    // this helper when it fails; the test goes on, and its wait for the datagram is what then
    // stops it.
    ASSERT_EQ(sendto(client, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
              static_cast<ssize_t>(d.size()));
  }

  // Waits until the server sockets of the given indexes all hold a datagram.
  bool queued(const std::vector<int> &indexes) {
    // wap_step() handles what is readable at the moment of the call, so a step taken too early
    // would miss the datagram. Polling with a timeout of 0 looks without reading and leaves the
    // datagram for the server. The sockets must have been opened by an earlier step.
    return vt_wait([&] {
      for (int j : indexes) {
        pollfd p{incoming_socket[j], POLLIN, 0};
        if (poll(&p, 1, 0) != 1) return false;
      }
      return true;
    });
  }

  static bool vt_wait(const std::function<bool()> &pred) {
    // The steady clock is not moved by changes to the system time, so the five seconds hold. The
    // short pause between tries keeps the wait from using a whole processor.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
      if (pred()) return true;
      usleep(2000);
    }
    return false;
  }

  // The next datagram for the client within ms milliseconds, with the port
  // it came from; empty when none came.
  Bytes receive(int ms, int *from_port = nullptr) {
    pollfd p{client, POLLIN, 0};
    // Nothing in time, a failed read and a datagram without content all come back as an empty
    // vector, and callers cannot tell them apart. The port is left untouched unless a datagram was
    // read.
    if (poll(&p, 1, ms) != 1) return {};
    u8 buf[4096];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(client, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
    if (n < 0) return {};
    if (from_port != nullptr) *from_port = ntohs(from.sin_port);
    return Bytes(buf, buf + n);
  }
};

TEST_F(WapSockets, BasePortZeroMeans9200) {
  // Replaces the base set in SetUp. No socket is opened here, so port 9200 need not be free on the
  // machine running the test.
  INI.WapConfig.Port = 0;
  EXPECT_EQ(wap_base_port(), 9200);
  INI.WapConfig.Port = 9300;
  EXPECT_EQ(wap_base_port(), 9300);
}

TEST_F(WapSockets, WtpInvokeGetsAckThenResultFromTheWtpPort) {
  // The first step finds the server closed and opens its sockets, which is why each socket test
  // takes one before sending.
  ASSERT_EQ(wap_step(), 0);
  ASSERT_EQ(WAP_Init, 1);
  for (int j = 0; j < WAP_PORTS; j++) EXPECT_EQ(incoming_socket_port[j], base + j);
  send_to(1, wtp_invoke(0x10, wsp_get("wapups")));
  ASSERT_TRUE(queued({1}));
  ASSERT_EQ(wap_step(), 0);
  int port = 0;
  // The TID goes back with its top bit set, so 0x0123 becomes 0x8123 and is sent as 81 23. The Ack
  // must be the first datagram to arrive, ahead of the Result.
  EXPECT_EQ(receive(2000, &port), bytes({0x1C, 0x81, 0x23}));
  EXPECT_EQ(port, base + 1);
  Bytes result = receive(2000, &port);
  EXPECT_EQ(port, base + 1);
  EXPECT_EQ(result, concat(bytes({0x16, 0x81, 0x23}), deck_of("wapups")));
  EXPECT_EQ(Bytes(result.begin(), result.begin() + std::min<size_t>(9, result.size())),
            bytes({0x16, 0x81, 0x23, 0x04, 0x20, 0x03, 0x94, 0x88, 0x80}));
  // A short wait shows that nothing else follows, such as a second Result.
  EXPECT_TRUE(receive(100).empty());

  send_to(1, wtp_invoke(0x00, bytes({0x01, 0x10, 0x00, 0x00})));
  ASSERT_TRUE(queued({1}));
  ASSERT_EQ(wap_step(), 0);
  // No session was opened earlier in this test, so the identifier is 1. The Result comes first
  // here, which by itself shows that no Ack was sent ahead of it.
  EXPECT_EQ(receive(2000), bytes({0x16, 0x81, 0x23, 0x02, 0x01, 0x00, 0x00}));
  EXPECT_TRUE(receive(100).empty()) << "no Ack without U/P";
}

TEST_F(WapSockets, EverySocketReadableInOneStepIsAnswered) {
  ASSERT_EQ(wap_step(), 0);
  const std::vector<int> ports = {0, 2, 3, 7};
  // The TID is made from the port's index, so each answer can be matched to its request whatever
  // order the answers arrive in.
  for (int j : ports) send_to(j, concat(bytes({0x80 + j}), wsp_get("wapups?info")));
  ASSERT_TRUE(queued(ports));
  ASSERT_EQ(wap_step(), 0);
  std::vector<int> answered;
  for (size_t k = 0; k < ports.size(); k++) {
    int port = 0;
    Bytes r = receive(2000, &port);
    ASSERT_FALSE(r.empty());
    // Ties TID and source port together: an answer with TID 0x83 has to come from base + 3. A
    // reply sent through another socket than the one that received the request fails here.
    EXPECT_EQ(r[0], 0x80 + (port - base)) << "the reply repeats its request's TID";
    EXPECT_EQ(Bytes(r.begin() + 1, r.begin() + 12), kReplyHeader);
    answered.push_back(port - base);
  }
  // The order of the answers is not part of the contract, only that each of the four ports answers
  // once.
  std::sort(answered.begin(), answered.end());
  EXPECT_EQ(answered, ports);
}

TEST_F(WapSockets, EmptyAndUnservedDatagramsGetNoAnswer) {
  ASSERT_EQ(wap_step(), 0);
  send_to(2, {});
  // poll also reports a datagram of length 0 as readable, so the wait works for the empty one too.
  ASSERT_TRUE(queued({2}));
  ASSERT_EQ(wap_step(), 0);
  Bytes huge(60000, 0x41);  // WTP PDU type 0, cut to 1400 octets
  send_to(1, huge);
  ASSERT_TRUE(queued({1}));
  ASSERT_EQ(wap_step(), 0);
  // One wait after both datagrams is enough, since an answer to either would be in the client's
  // queue by now.
  EXPECT_TRUE(receive(200).empty());
}

// A datagram over 1400 octets is read as its first 1400 and answered.
TEST_F(WapSockets, DatagramsOver1400OctetsAreCutTo1400AndAnswered) {
  ASSERT_EQ(wap_step(), 0);
  // Connectionless: a Get whose header items run past octet 1400.
  Bytes big = concat(bytes({0x07}), wsp_get("wapups"));
  // The resize makes 1401 octets, one more than is read. Each 0x80 is a header item of its own, so
  // the cut falls among headers and the URI is untouched.
  big.resize(WAP_DATAGRAM_MAX + 1, 0x80);
  send_to(0, big);
  ASSERT_TRUE(queued({0}));
  ASSERT_EQ(wap_step(), 0);
  EXPECT_EQ(receive(2000), concat(bytes({0x07}), deck_of("wapups")));

  // WTP: transport items move the Get to octet 1370, and its URI of 100
  // octets runs past octet 1400: the answer is for the 28 URI octets before it.
  Bytes d = bytes({0x8A, 0x01, 0x23, 0x00});
  // Each long item takes a header, a length octet and 255 data octets, 257 in all. Five of them
  // after the four Invoke octets reach 4 + 5 * 257 = 1289, and the last item adds 2 + 79 to make
  // 1370. Its header, 04, lacks the 0x80 bit and so ends the chain.
  for (int i = 0; i < 5; i++) d = concat(concat(d, bytes({0x84, 0xFF})), Bytes(255, 0x11));
  d = concat(concat(d, bytes({0x04, 79})), Bytes(79, 0x22));
  ASSERT_EQ(d.size(), 1370u);
  std::string uri = "wapups?ups0" + std::string(89, 'z');
  d = concat(d, wsp_get(uri));
  ASSERT_GT(d.size(), static_cast<size_t>(WAP_DATAGRAM_MAX));
  send_to(1, d);
  ASSERT_TRUE(queued({1}));
  ASSERT_EQ(wap_step(), 0);
  // The Get takes octet 1370 for its type and 1371 for its one-octet length, so the URI starts at
  // 1372 and 1400 - 1372 = 28 of its octets are read.
  EXPECT_EQ(receive(2000), concat(bytes({0x16, 0x81, 0x23}), deck_of(uri.substr(0, WAP_DATAGRAM_MAX - 1372))));

  // Exactly 1400 octets is a datagram like any other.
  Bytes full = concat(bytes({0x07}), wsp_get("wapups", bytes({0x80})));
  // Ten octets are already there, and one is kept for the closing 0: 1400 - 10 - 1 = 1389. The
  // header value is thus a text that ends exactly on the last octet read.
  Bytes filler(WAP_DATAGRAM_MAX - full.size() - 1, 'v');
  full = concat(concat(full, filler), bytes({0x00}));
  ASSERT_EQ(full.size(), static_cast<size_t>(WAP_DATAGRAM_MAX));
  send_to(4, full);
  ASSERT_TRUE(queued({4}));
  ASSERT_EQ(wap_step(), 0);
  Bytes r = receive(2000);
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r[0], 0x07);
}

TEST_F(WapSockets, APortThatCannotBeBoundLeavesNoSocketOpen) {
  int blocker = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<u16>(base + 5));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  // The blocker holds the sixth port on all addresses, so the server gets through five binds
  // before it fails. Those five are the ones that must be given back.
  ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  EXPECT_EQ(create_input_sockets(), 2);
  EXPECT_EQ(WAP_Open(), 2);
  EXPECT_EQ(WAP_Init, 0);
  // The step reports 1 for any failure to open, while the functions below it return 2. WAP_Init
  // stays 0, which is what makes a later step try again.
  EXPECT_EQ(wap_step(), 1);
  for (int j = 0; j < 5; j++) EXPECT_TRUE(vt::udp_port_free(base + j)) << "port " << base + j << " left bound";
  close(blocker);
  // Nothing has to be reset in between: once the port is free, the same call that failed before
  // succeeds.
  EXPECT_EQ(wap_step(), 0) << "a later step opens the sockets";
  EXPECT_EQ(WAP_Init, 1);
}

TEST_F(WapSockets, PortsPast65535CannotBeOpened) {
  // Index 5 is still port 65535, but index 6 would be 65536. Cut to sixteen bits that is port 0,
  // for which the system would choose a port by itself, so the range must be refused and not
  // wrapped.
  INI.WapConfig.Port = 65530;
  EXPECT_EQ(create_input_sockets(), 2);
  EXPECT_EQ(wap_step(), 1);
}

/* ------------------------------------------------------------- the decks */

TEST_F(WapTest, HomeCardWithoutUnits) {
  REQUIRE_WBXML2XML();
  auto cards = decode(deck_of("wapups"));
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].id, "welcome");
  EXPECT_EQ(cards[0].title, "Vigent");
  EXPECT_EQ(cards[0].paragraphs,
            (std::vector<std::string>{"Vigent 5.3 - [Text 121|wapups?info]", "UPS monitoring by Vigent"}));
}

TEST_F(WapTest, HomeCardListsTheUnitsInSlotOrder) {
  REQUIRE_WBXML2XML();
  // Filled out of order on purpose, since the list has to follow the slots. The link names the
  // slot with one character and the page with the next: slot 5 is "ups50", and slot 15, shown as
  // 16, is "upsF0".
  unit(5, "Backup", 21, "Mains failure");
  unit(0, "Main UPS");
  unit(15, "Last");
  auto cards = decode(deck_of("wapups"));
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].paragraphs, (std::vector<std::string>{"Vigent 5.3 - [Text 121|wapups?info]",
                                                           "[01- Main UPS|wapups?ups00] - On line",
                                                           "[06- Backup|wapups?ups50] - Mains failure",
                                                           "[16- Last|wapups?upsF0] - On line",
                                                           "UPS monitoring by Vigent"}));
}

TEST_F(WapTest, QueryChoosesTheCards) {
  REQUIRE_WBXML2XML();
  unit(0, "U1");
  unit(3, "U4");
  unit(15, "U16");
  struct Case {
    const char *uri;
    std::vector<std::string> ids;
    const char *title;  // of the first card
  };
  // The slot character counts from '0', and above '9' from 'A' as 10. So ':' comes out as 58 - 65
  // + 10 = 3, the unit U4, while 'a' gives 42 and '/' gives -1, both refused. Slot 1 is in range
  // but has no unit, hence the error too. An unknown page such as 7 shows the overview, and too
  // few or too many characters lead to the home card. The card id is slot + 1 in hexadecimal, so
  // slot 15 has id "10" and title "16".
  const Case table[] = {
      {"wapups", {"welcome"}, "Vigent"},
      {"wapups?ups00", {"1"}, "01 U1"},
      {"wapups?upsF2", {"10"}, "16 U16"},
      {"wapups?ups01?x=77", {"1"}, "01 U1"},
      {"wapups?ups:0", {"4"}, "04 U4"},
      {"wapups?ups07", {"1"}, "01 U1"},
      {"wapups?upsa0", {"error", "welcome"}, "Error"},
      {"wapups?ups10", {"error", "welcome"}, "Error"},
      {"wapups?ups/0", {"error", "welcome"}, "Error"},
      {"wapups?ups0", {"welcome"}, "Vigent"},
      {"wapups?ups000", {"welcome"}, "Vigent"},
      {"wapups?info?x=5", {"info"}, "Vigent system info"},
      {"wapups?information", {"info"}, "Vigent system info"},
      {"wapups?xyz", {"welcome"}, "Vigent"},
      {"wapups?", {"welcome"}, "Vigent"},
      {"wapups?ups%300", {"1"}, "01 U1"},
  };
  for (const auto &c : table) {
    auto cards = decode(deck_of(c.uri));
    EXPECT_EQ(ids(cards), c.ids) << c.uri;
    // The comparison of the ids does not stop the test, so an empty list has to be kept from the
    // index.
    if (!cards.empty()) {
      EXPECT_EQ(cards[0].title, c.title) << c.uri;
    }
  }
  auto error = decode(deck_of("wapups?upsa0"));
  ASSERT_EQ(error.size(), 2u);
  EXPECT_EQ(error[0].paragraphs, (std::vector<std::string>{"Ignored request wapups?upsa0"}));
}

TEST_F(WapTest, InformationCard) {
  REQUIRE_WBXML2XML();
  copy_field(local_version, "VIGENT - Version 5.3.0");
  copy_field(local_platform, "Unix S:Linux H:box R:6 V:1");
  copy_field(local_ipaddr, UDP_LOCAL_IPADDR_WIDTH, "192.0.2.7");
  SM->TimeToShutdown = 120;
  auto cards = decode(deck_of("wapups?info"));
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].id, "info");
  ASSERT_EQ(cards[0].paragraphs.size(), 5u);
  EXPECT_EQ(cards[0].paragraphs[0], "VIGENT - Version 5.3.0");
  EXPECT_EQ(cards[0].paragraphs[1], "Text 118 Text 077: 120");
  EXPECT_EQ(cards[0].paragraphs[2], "OS: Unix S:Linux H:box R:6 V:1");
  EXPECT_EQ(cards[0].paragraphs[3], "IP: 192.0.2.7");
  EXPECT_EQ(cards[0].paragraphs[4], "[Text 119|wapups?info?x=N] - [Text 120|wapups#welcome]");
  // 0xFFFF stands for no shutdown time, and the card shows it as "?".
  SM->TimeToShutdown = 0xFFFF;
  EXPECT_EQ(decode(deck_of("wapups?info"))[0].paragraphs[1], "Text 118 Text 077: ?");
}

TEST_F(WapTest, OverviewPageAndItsConnectionTexts) {
  REQUIRE_WBXML2XML();
  DeviceRecord &r = unit(2, "Rack", 21, "On line");
  // Shown as four hexadecimal digits in brackets before the message.
  r.UpsStatus = 0x8004;
  copy_field(r.ModelCode, "DORIX02-1000");
  copy_field(r.Serial, "SN42");
  copy_field(r.Host, "10.0.0.9");
  copy_field(r.ConnText, "modem line");
  r.DeviceNo = 3;
  copy_field(INI.UPS[2].Port, "/dev/ttyS0");
  // Every source is filled at once, so a wrong choice shows up as another source's text. Type 0
  // takes the port from the configuration, type 1 the connection text, and types 2, 3 and 5 the
  // host with the device number. A type without a rule shows "?".
  const std::pair<u8, const char *> table[] = {{0, "[0] L,/dev/ttyS0"}, {1, "[1] M,modem line"},
                                               {2, "[2] S,10.0.0.9,3"},  {3, "[3] T,10.0.0.9,3"},
                                               {5, "[5] T,10.0.0.9,3"},  {6, "[6] ?     "}};
  for (const auto &e : table) {
    r.Connection = e.first;
    auto cards = decode(deck_of("wapups?ups20"));
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].id, "3");
    EXPECT_EQ(cards[0].title, "03 Rack");
    EXPECT_EQ(cards[0].paragraphs,
              (std::vector<std::string>{"Text 132: Rack", "Text 117: [8004] On line",
                                        std::string("Text 122: ") + e.second, "PRTK: DORIX02-1000", "SN: SN42",
                                        "[Text 129|wapups?ups21]", "[Text 130|wapups?ups22]", "[Text 131|wapups?ups23]",
                                        " ", "[Text 119|wapups?ups20?x=N] - [Text 120|wapups#welcome]"}));
  }
}

TEST_F(WapTest, RatingsPageByFamily) {
  REQUIRE_WBXML2XML();
  DeviceRecord &r = unit(1, "R");
  r.DeviceData.NominalPower = 30;
  r.DeviceData.NominalActivePower = 21;
  r.DeviceData.BatteryAh = 7;
  r.DeviceData.NominalBatteryVoltage = 48;
  struct Case {
    u8 family;
    char phase;
    std::vector<std::string> lines;
  };
  const std::string links = "[Text 119|wapups?ups11?x=N] - [Text 133|wapups?ups10]";
  // The same figures read differently by family and phase. For family 21 with '2' they are tenths
  // of a kilounit, divided as integers: 30 gives 3 kVA and 21 gives 2 kW, not 2.1. Family 14 takes
  // 30 as kVA and shows no battery voltage, and family 30 has only the links.
  const Case table[] = {
      {14, '1', {"Text 123: 30 kVA", "Text 125: 7 Ah", links}},
      {21, '1', {"Text 123: 30 VA", "Text 123: 21 W", "Text 125: 48 V, 7 Ah", links}},
      {21, '2', {"Text 123: 3 kVA", "Text 123: 2 kW", "Text 125: 48 V, 7 Ah", links}},
      {30, '1', {links}},
  };
  for (const auto &c : table) {
    r.Family = c.family;
    r.DeviceData.ConfigText[0] = c.phase;
    auto cards = decode(deck_of("wapups?ups11"));
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].paragraphs, c.lines) << int(c.family) << c.phase;
  }
}

TEST_F(WapTest, MeasurementsPage) {
  REQUIRE_WBXML2XML();
  DeviceRecord &r = unit(0, "M");
  DeviceData &d = r.DeviceData;
  // Each phase and each quantity gets its own value, so a line that reads the wrong array or index
  // cannot pass. The frequencies below are in tenths, so 499 reads 49.9 Hz.
  for (int i = 0; i < 3; i++) {
    d.InputVoltage[i] = static_cast<u16>(230 + i);
    d.OutputVoltage[i] = static_cast<u16>(220 + i);
    d.BypassVoltage[i] = static_cast<u16>(240 + i);
    d.Load[i] = static_cast<u16>(40 + i);
  }
  d.InputFrequency = 500;
  d.OutputFrequency = 499;
  d.BypassFrequency = 501;
  d.Temperature = 25;
  d.BatteryVoltage = 220;
  // With direction 0, family 14 gives the current in hundredths and with a minus sign: 450 reads
  // -4.5 A.
  d.BatteryCurrent = 450;
  d.BatteryCurrentDir = 0;
  r.Runtime = 12;
  r.Capacity = 80;
  const std::string links = "[Text 119|wapups?ups02?x=N] - [Text 133|wapups?ups00]";

  // Family 14 below model 3000: three input and bypass lines, one output line.
  auto p = decode(deck_of("wapups?ups02"))[0].paragraphs;
  EXPECT_EQ(p, (std::vector<std::string>{"Text 135: 12 Text 083", "Text 136: 80 %  ", "Text 125: 220 V, -4.5 A",
                                         "Vin1: 230 V", "Vin2: 231 V", "Vin3: 232 V", "Fin: 50.0 Hz", "Vout: 220 V",
                                         "Text 134: 40 %", "Fout: 49.9 Hz", "Vbyp1: 240 V", "Vbyp2: 241 V",
                                         "Vbyp3: 242 V", "Fbyp: 50.1 Hz", "Text 137: 25 Text 138", links}));

  // Charging, three-phase output, no runtime and no charge.
  d.BatteryCurrentDir = 1;
  // With direction 1 the current is in tenths, so 45 stands for the same 4.5 A, and a space takes
  // the place of the minus sign. Using one divisor for both directions would fail one of the two
  // checks.
  d.BatteryCurrent = 45;
  d.ModelNumber = 3000;
  r.Runtime = 0xFFFF;
  r.Capacity = 255;
  p = decode(deck_of("wapups?ups02"))[0].paragraphs;
  ASSERT_GE(p.size(), 12u);
  EXPECT_EQ(p[0], "Text 135: ? Text 083");
  EXPECT_EQ(p[1], "Text 136: ? %");
  EXPECT_EQ(p[2], "Text 125: 220 V,  4.5 A");
  // Three lines for the battery and four for the input come first, so the output starts at index
  // 7. "Text 1341" is text 134 followed by the phase number 1.
  EXPECT_EQ(std::vector<std::string>(p.begin() + 7, p.begin() + 13),
            (std::vector<std::string>{"Vout1: 220 V", "Vout2: 221 V", "Vout3: 222 V", "Text 1341: 40 %",
                                      "Text 1342: 41 %", "Text 1343: 42 %"}));

  // Family 21, one-phase unit: single lines, battery in tenths.
  r.Family = 21;
  d.ConfigText[0] = '1';
  d.BatteryVoltage = 545;
  d.BatteryCurrent = 12;
  p = decode(deck_of("wapups?ups02"))[0].paragraphs;
  EXPECT_EQ(p, (std::vector<std::string>{"Text 135: ? Text 083", "Text 136: ? %", "Text 125: 54.5 V, 1.2 A",
                                         "Vin: 230 V", "Fin: 50.0 Hz", "Vout: 220 V", "Text 134: 40 %", "Fout: 49.9 Hz",
                                         "Vbyp: 240 V", "Fbyp: 50.1 Hz", "Text 137: 25 Text 138", links}));

  // Family 21 with '4': three phases in and out.
  d.ConfigText[0] = '4';
  p = decode(deck_of("wapups?ups02"))[0].paragraphs;
  // Three lines on charge and battery, four for the input, seven for the output with a load line
  // per phase, four for the bypass, then the temperature and the links: 3 + 4 + 7 + 4 + 2 = 20.
  EXPECT_EQ(p.size(), 20u);

  // Family 30: no battery paragraph.
  r.Family = 30;
  p = decode(deck_of("wapups?ups02"))[0].paragraphs;
  // One less than the twelve lines of the one-phase family 21 page, so the input moves up to index
  // 2. ConfigText still holds '4', which shows that this family does not go by it.
  EXPECT_EQ(p.size(), 11u);
  EXPECT_EQ(p[2], "Vin: 230 V");
}

TEST_F(WapTest, AlarmsPageListsTheActiveAlarmEvents) {
  REQUIRE_WBXML2XML();
  DeviceRecord &r = unit(4, "A");
  r.UpsStatus = 0x0001;  // the bit of event 6 only
  auto p = decode(deck_of("wapups?ups43"))[0].paragraphs;
  char m6[MESSAGE_BUFFER_SIZE];
  // No message is configured for this event yet, so the card must show what PrepareMessage makes
  // of it for the same unit name and slot.
  PrepareMessage(m6, "A", 6, 0, 4, 0xFFFF);
  EXPECT_EQ(p, (std::vector<std::string>{"Text 124: 1", std::string("   ") + m6,
                                         "[Text 119|wapups?ups43?x=N] - [Text 133|wapups?ups40]"}));

  copy_field(INI.Jobs[0].Message, "link of $NAME lost");
  copy_field(INI.Jobs[2].Message, "on battery");
  // The list follows the event numbers and not the bit positions: the highest bit belongs to event
  // 0 and comes first, the lowest to event 6 and comes last.
  r.UpsStatus = 0x8005;  // events 0 (bit 15), 2 (bit 2) and 6 (bit 0)
  p = decode(deck_of("wapups?ups43"))[0].paragraphs;
  ASSERT_EQ(p.size(), 5u);
  EXPECT_EQ(p[0], "Text 124: 3");
  EXPECT_EQ(p[1], "   link of A lost");
  EXPECT_EQ(p[2], "   on battery");
  EXPECT_EQ(p[3], std::string("   ") + m6);
}

TEST_F(WapTest, DecksThatWouldNotFitAreCutAndStillClosed) {
  REQUIRE_WBXML2XML();
  for (int slot = 0; slot < MAX_UPS; slot++) {
    DeviceRecord &r = unit(slot, "NNNNNNNNNNNNNNNNNNNN", 14, "MMMMMMMMMMMMMMMMMMMMMMMMMMMMMM");
    r.UpsStatus = 0xFFFF;
  }
  // Long messages make a handful of alarms enough to fill the datagram. Together with the full
  // names and unit messages above, all three URIs run into the limit.
  for (int e = 0; e < MAX_JOBS; e++) copy_field(INI.Jobs[e].Message, std::string(119, 'j').c_str());
  // A bad slot with a 255-character URI: the error card, then the home card.
  const std::string bad = "wapups?upsZ0?" + std::string(242, 'u');
  ASSERT_EQ(bad.size(), static_cast<size_t>(WAP_URI_MAX));
  const std::string uris[] = {"wapups", bad, "wapups?ups33"};
  for (const auto &uri : uris) {
    Bytes deck = deck_of(uri);
    EXPECT_LE(deck.size(), static_cast<size_t>(WAP_REPLY_MAX)) << uri;
    // The lower bound catches a builder that gives up too early: at most about one paragraph's
    // worth of room may be left unused.
    EXPECT_GT(deck.size(), static_cast<size_t>(WAP_REPLY_MAX - 200)) << uri;
    EXPECT_TRUE(wbxml_balanced(deck)) << uri;
    std::string xml;
    auto cards = decode(deck, &xml);
    ASSERT_FALSE(cards.empty()) << uri;
  }
  // The home card keeps its first units; the alarm card its first messages.
  auto cut = decode(deck_of(bad));
  ASSERT_EQ(ids(cut), (std::vector<std::string>{"error", "welcome"}));
  // The error card is written first and must be whole, even with the longest URI that is kept.
  // Only the home card after it loses units.
  EXPECT_EQ(cut[0].paragraphs, (std::vector<std::string>{"Ignored request " + bad}));
  EXPECT_GE(cut[1].paragraphs.size(), 10u);
  EXPECT_LT(cut[1].paragraphs.size(), 18u);
  EXPECT_EQ(cut[1].paragraphs[1].rfind("[01- NNNN", 0), 0u);
  auto alarms = decode(deck_of("wapups?ups33"))[0].paragraphs;
  // The number is that of all active alarms, not of those listed. It is written before the
  // messages, and the cut does not lower it.
  EXPECT_EQ(alarms[0], "Text 124: 11");
  EXPECT_GE(alarms.size(), 5u);
}

TEST(WapBufferLimits, EveryLimitKeepsTheDeckWithinItAndClosed) {
  // 12 is the smallest limit that can work: the eleven octets of the header and one END for the
  // wml element they open. Going up one octet at a time puts the cut at many different places,
  // inside strings, links and paragraphs.
  for (s32 limit = 12; limit <= 140; limit++) {
    u8 data[200];
    // The fill value serves as a guard. The octet right behind the limit is checked after the deck
    // is built, which shows a write of even one octet too many.
    memset(data, 0xEE, sizeof data);
    WapBuffer b;
    b.Data = data;
    b.Limit = limit;
    memcpy(data, kReplyHeader.data(), kReplyHeader.size());
    b.Length = static_cast<s32>(kReplyHeader.size());
    // The copied header already contains the opening wml token, so one element counts as open and
    // its END has to be provided for from the start.
    b.Open = 1;
    addbegincard(b, "c", "Title");
    for (int k = 0; k < 4; k++) {
      addbeginpar(b);
      addtext(b, "some text");
      addlink(b, "http://example.invalid/x", "label");
      addend(b);
    }
    // Two hundred characters fit under none of these limits. The paragraph must be refused as a
    // whole, and nothing of it may stay in the deck.
    EXPECT_FALSE(addpar(b, std::string(200, 'p').c_str()));
    // These two close the card and wml. Each opening call is matched by an addend() whether or not
    // the element was accepted, so both counters must be back at 0 afterwards. An END written for
    // a refused element would close its parent too early.
    addend(b);
    addend(b);
    EXPECT_LE(b.Length, limit);
    EXPECT_EQ(b.Open, 0);
    EXPECT_EQ(b.Skipped, 0);
    EXPECT_EQ(data[limit], 0xEE) << "written past the limit " << limit;
    EXPECT_TRUE(wbxml_balanced(Bytes(data, data + b.Length))) << limit;
  }
}

TEST(WapBufferLimits, LinkOctets) {
  u8 data[100];
  WapBuffer b;
  b.Data = data;
  b.Limit = sizeof data;
  ASSERT_TRUE(addlink(b, "http://a.b/c", "L"));
  EXPECT_EQ(Bytes(data, data + b.Length), concat(concat(bytes({0xDC, 0x4B, 0x03}), text_bytes("a.b/c")),
                                                 bytes({0x00, 0x01, 0x03, 'L', 0x00, 0x01})));
  b.Length = 0;
  ASSERT_TRUE(addlink(b, "wapups?info", "I"));
  // An address without that prefix uses the plain href token 4A and is written in full.
  EXPECT_EQ(data[1], 0x4A);
  b.Length = 0;
  // Without a title the attribute is left out altogether, not written as an empty string. The
  // attribute list is then just the id.
  ASSERT_TRUE(addbegincard(b, "id", nullptr));
  addend(b);
  EXPECT_EQ(Bytes(data, data + b.Length), bytes({0xE7, 0x55, 0x03, 'i', 'd', 0x00, 0x01, 0x01}));
  b.Length = 0;
  ASSERT_TRUE(addpar(b, "t"));
  EXPECT_EQ(Bytes(data, data + b.Length), bytes({0x60, 0x03, 't', 0x00, 0x01}));
}

}  // namespace
