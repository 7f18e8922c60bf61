// Console primitives: the escape table, cursor positioning, rules, framed
// titles and the value-entry heading byte for byte; text and number entry
// fed through a pipe on descriptor 0; the menu keys; the terminal modes and
// the exit guard on a real pseudo-terminal.
#include <gtest/gtest.h>

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "confconsole/console/console.h"
#include "support/console_driver.h"

namespace {

using vt::repeat;

const std::string ESC = "\x1b";

// Runs fn with standard output going to a temporary file; returns what it
// printed.
template <typename F> std::string printed(F fn) {
  // Text still buffered from before must go to the real output, or it would be counted as printed
  // by fn.
  fflush(stdout);
  int saved = dup(1);
  FILE *tmp = tmpfile();
  // Redirecting the descriptor, not the stream, also catches output written without stdio.
  dup2(fileno(tmp), 1);
  fn();
  // Must come before descriptor 1 is restored, or the buffered rest would go to the real output
  // and be missing from the result.
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::string out;
  // The temporary file shares its offset with descriptor 1, so it stands at the end of the output
  // by now.
  rewind(tmp);
  // An int, so that a 0xFF byte is not mistaken for EOF.
  int c;
  while ((c = fgetc(tmp)) != EOF) out.push_back(static_cast<char>(c));
  fclose(tmp);
  return out;
}

// Puts a pipe holding `input` on descriptor 0 for the object's lifetime.
// The writing end is closed at once (the input then ends after the bytes)
// unless keep_open is set.
class StdinFrom {
 public:
  explicit StdinFrom(const std::string &input, bool keep_open = false) {
    int p[2];
    if (pipe(p) != 0) abort();
    saved_ = dup(0);
    dup2(p[0], 0);
    close(p[0]);
    // Everything is written before anyone reads, so the input has to fit into the pipe's buffer; a
    // longer one would block here.
    if (write(p[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) abort();
    // With the writing end open an empty pipe means "nothing yet" and the reader waits; with it
    // closed, the reader sees the end of input.
    if (keep_open)
      writer_ = p[1];
    else
      close(p[1]);
  }
  ~StdinFrom() {
    if (writer_ >= 0) close(writer_);
    dup2(saved_, 0);
    close(saved_);
  }

 private:
  int saved_ = -1;
  // -1 when the writing end is already closed, so that the destructor does not close it again.
  int writer_ = -1;
};

// ---- Screen primitives --------------------------------------------------

TEST(ConsoleScreen, EscapeTable) {
  const char *expected[] = {"[2J", "[?25l", "[?25h", "[40m", "[1;37m", "[0;37;40m",
                            "[1;36m", "[1;32m", "[1;31m", "[0;31;40m", "[1;33m"};
  // The first byte of each table entry is the length of its sequence, counting the ESC character:
  // "[2J" with ESC is 4.
  const int lengths[] = {4, 6, 6, 5, 7, 10, 7, 7, 7, 10, 7};
  for (int n = 0; n < 11; n++) {
    EXPECT_EQ(seq_escape[n][0], lengths[n]) << n;
    EXPECT_EQ(printed([&] { print_escapeseq(n); }), ESC + expected[n]) << n;
  }
  EXPECT_EQ(printed([] { print_escapeseq(11); }), "");
  EXPECT_EQ(printed([] { print_escapeseq(-1); }), "");
}

TEST(ConsoleScreen, CursorGotoposTwoDigitsEach) {
  struct Case {
    int row, col, offset;
    const char *out;
  } cases[] = {
      {4, 0, 0, "[04;00H"},  {1, 3, 10, "[11;03H"}, {7, 3, 10, "[17;03H"},
      {99, 99, 0, "[99;99H"}, {95, 3, 10, "[99;03H"}, {-3, -1, 0, "[00;00H"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(printed([&] { cursor_gotopos(c.row, c.col, c.offset); }), ESC + c.out) << c.row << "," << c.col;
}

TEST(ConsoleScreen, RulesOfEveryStyle) {
  const std::string nl = "\n\r";
  struct Case {
    int style;
    std::string out;
  } cases[] = {
      {0, nl + repeat('-', 70)},
      {1, nl + repeat('*', 70)},
      {2, nl + repeat('#', 70)},
      {3, nl + "****" + repeat(' ', 62) + "****"},
      {4, repeat('*', 70)},
      {5, nl},
      {-1, nl},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(printed([&] { print_line(c.style); }), c.out) << c.style;
    EXPECT_EQ(printed([&] { print_line_new(c.style); }), c.out) << c.style;
  }
}

TEST(ConsoleScreen, CenteredInTheFrame) {
  struct Case {
    std::string text;
    int left, right;  // -1: printed whole without blanks
  } cases[] = {
      {"", 31, 31},
      {"A", 30, 31},
      {"AB", 30, 30},
      {repeat('x', 61), 0, 1},
      {repeat('x', 62), 0, 0},
      {repeat('x', 63), -1, -1},
      {repeat('y', 100), -1, -1},
  };
  for (const auto &c : cases) {
    std::string body = c.left < 0 ? c.text : repeat(' ', c.left) + c.text + repeat(' ', c.right);
    std::string framed = "\n\r****" + body + "****";
    EXPECT_EQ(printed([&] { print_center(c.text.c_str()); }), framed) << c.text.size();
    // The status console's variant with a frame character prints the same.
    EXPECT_EQ(printed([&] { print_center(c.text.c_str(), '*'); }), framed) << c.text.size();
    EXPECT_EQ(printed([&] { print_center(c.text.c_str(), '#'); }), framed) << c.text.size();
  }
}

TEST(ConsoleScreen, CenteredWithoutFrame) {
  struct Case {
    std::string text;
    std::string out;
  } cases[] = {
      {"", repeat(' ', 70)},
      {"AB", repeat(' ', 34) + "AB" + repeat(' ', 34)},
      {"ABC", repeat(' ', 33) + "ABC" + repeat(' ', 34)},
      {repeat('x', 69), repeat('x', 69) + " "},
      {repeat('x', 70), repeat('x', 70)},
      {repeat('x', 71), repeat('x', 71)},
  };
  for (const auto &c : cases) EXPECT_EQ(printed([&] { print_center(c.text.c_str(), ' '); }), c.out) << c.text.size();
}

TEST(ConsoleScreen, ValueEntryHeading) {
  std::string nl = "\n\r";
  // "Name" takes 4 of the 62 inner characters, leaving 29 on each side. The heading ends with the
  // colour switched on and not reset, so what is typed next appears in it.
  std::string expected = ESC + "[2J" + ESC + "[07;00H" + nl + repeat('*', 70) + nl + "****" + repeat(' ', 62) +
                         "****" + nl + "****" + repeat(' ', 29) + "Name" + repeat(' ', 29) + "****" + nl + "****" +
                         repeat(' ', 62) + "****" + nl + repeat('*', 70) + nl + repeat('-', 70) +
                         "\n\r      Name:\t" + ESC + "[1;36m";
  EXPECT_EQ(printed([] { menu_insert_value("Name"); }), expected);
}

// ---- Text entry ---------------------------------------------------------

struct StrCase {
  const char *name;
  bool ini_safe;
  size_t len;
  std::string input;
  std::string expected;  // the field afterwards, all len bytes ("" + NULs)
  int bells;
};

const char FIELD_BEFORE[] = "old";

// Pads with NULs to the full field length, so the comparison also covers the bytes after the text:
// no rest of the old value may remain there.
std::string field_of(const std::string &text, size_t len) {
  std::string f = text;
  f.resize(len, '\0');
  return f;
}

// The framework finds this overload by argument lookup and shows the case name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const StrCase &c, std::ostream *os) { *os << c.name; }

class GetStr : public ::testing::TestWithParam<StrCase> {};

// A field of len bytes takes len - 2 characters and at most 215; each further or refused character
// costs one bell. "abcdefg" in 6 bytes keeps "abcd" and rings 3 times. Refused characters use up
// no room: with 5 bytes, two quotes followed by "abc" still store all of "abc". A line with
// nothing kept, or input that ends before the line does, leaves the old value.
TEST_P(GetStr, KeepsDropsAndFills) {
  const StrCase &c = GetParam();
  // The field, then guard bytes that must stay untouched.
  std::string buf(c.len + 4, '\x55');
  // The narrowest field is shorter than the old text, so the copy is limited to the field and
  // leaves the guard bytes alone; that field then starts without a terminator.
  memcpy(&buf[0], FIELD_BEFORE, std::min(c.len, sizeof FIELD_BEFORE));
  std::string before = buf;
  std::string out;
  {
    // The inner block gives descriptor 0 back before the checks run.
    StdinFrom in(c.input);
    out = printed([&] {
      if (c.ini_safe)
        get_str_ini(&buf[0], c.len, "Prompt");
      else
        get_str(&buf[0], c.len, "Prompt");
    });
  }
  // For "=" the comparison includes the 0x55 bytes behind the old text, so even clearing the
  // unused part of the field would be noticed.
  std::string expected = c.expected == "=" ? before.substr(0, c.len) : field_of(c.expected, c.len);
  EXPECT_EQ(buf.substr(0, c.len), expected);
  EXPECT_EQ(buf.substr(c.len), "\x55\x55\x55\x55") << "wrote past the field";
  EXPECT_EQ(out, "\nPrompt\t" + ESC + "[1;36m" + repeat('\a', c.bells));
}

// "=" as the expected field: left as it was.
const StrCase STR_CASES[] = {
    {"EmptyLine", false, 8, "\n", "=", 0},
    {"EscFirst", false, 8, "\x1b[A\n", "=", 0},
    {"Kept", false, 8, "abc\n", "abc", 0},
    {"CarriageReturnEnds", false, 8, "ab\rcd\n", "ab", 0},
    {"OverLongOneBellEach", false, 6, "abcdefg\n", "abcd", 3},
    {"WidthTwoTakesNothing", false, 2, "xy\n", "=", 2},
    {"Width32Keeps30", false, 32, repeat('k', 40) + "\n", repeat('k', 30), 10},
    {"NeverMoreThan215", false, 300, repeat('m', 220) + "\n", repeat('m', 215), 5},
    {"EndOfInputAbandons", false, 8, "abc", "=", 0},
    {"PlainTakesQuote", false, 8, "a\"b\n", "a\"b", 0},
    {"IniRefusesQuote", true, 8, "a\"b\n", "ab", 1},
    {"IniRefusesTab", true, 8, "a\tb\n", "ab", 1},
    {"IniRefusesDelete", true, 8, "a\x7f" "b\n", "ab", 1},
    {"IniRefusesLaterEsc", true, 8, "a\x1b" "b\n", "ab", 1},
    {"IniEscFirstLeaves", true, 8, "\x1b[A\n", "=", 0},
    {"IniKeepsHighBytes", true, 8, "\xe9\xff\x80\n", "\xe9\xff\x80", 0},
    {"IniRefusedDoNotCount", true, 5, "\"\"abc\n", "abc", 2},
};

// The case name becomes part of the test name, so it must be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Table, GetStr, ::testing::ValuesIn(STR_CASES),
                         [](const ::testing::TestParamInfo<StrCase> &i) { return std::string(i.param.name); });

// ---- Number entry -------------------------------------------------------

struct IntCase {
  const char *name;
  u32 min, max, def;
  std::string input;
  u16 result;
  bool refused;  // the error text and the pause
};

void PrintTo(const IntCase &c, std::ostream *os) { *os << c.name; }

class GetInt1 : public ::testing::TestWithParam<IntCase> {};

TEST_P(GetInt1, RangeAndDefault) {
  const IntCase &c = GetParam();
  u16 got = 0;
  std::string out;
  {
    StdinFrom in(c.input);
    // The result must be the default whenever the entry is refused or abandoned, so got starts at
    // 0, which no default in the table uses.
    out = printed([&] { got = get_int1(c.min, c.max, c.def, 0, "ERR"); });
  }
  EXPECT_EQ(got, c.result);
  std::string expected = ESC + "[1;37m";
  if (c.refused) expected += "\a\nERR\n";
  if (c.name == std::string("EndOfInput")) expected = ESC + "[1;37m";
  EXPECT_EQ(out, expected);
}

// The default goes through the range check too: 500 with a minimum of 1000 prints the error and is
// still returned. Numbers saturate instead of wrapping, so 4294967296 is refused rather than read
// as 0. A line keeps 203 characters: after 202 blanks the digit 5 is still read, after 203 it is
// lost and the blanks alone give 0.
const IntCase INT_CASES[] = {
    {"EmptyGivesDefault", 1, 255, 5, "\n", 5, false},
    {"EscGivesDefault", 0, 65535, 9, "\x1b[A\n", 9, false},
    {"Zero", 1, 255, 5, "0\n", 5, true},
    {"AboveMax", 1, 255, 5, "300\n", 5, true},
    {"MinusOne", 1, 255, 5, "-1\n", 5, true},
    {"DigitsThenLetters", 1, 255, 5, "12abc\n", 12, false},
    {"LettersOnlyGiveZero", 0, 255, 5, "abc\n", 0, false},
    {"BlanksAndSign", 0, 65535, 9, "  +42\n", 42, false},
    {"CarriageReturnEnds", 0, 65535, 9, "77\r", 77, false},
    {"TwoToThe32NotZero", 0, 65535, 7, "4294967296\n", 7, true},
    {"HugeSaturates", 0, 65535, 7, "99999999999999999999\n", 7, true},
    {"Max16", 0, 65535, 7, "65535\n", 65535, false},
    {"DefaultOutOfRange", 1000, 65535, 500, "\n", 500, true},
    {"Char203Kept", 0, 100, 9, repeat(' ', 202) + "5\n", 5, false},
    {"Char204Dropped", 0, 100, 9, repeat(' ', 203) + "5\n", 0, false},
    {"EndOfInput", 1, 255, 5, "12", 5, false},
};

INSTANTIATE_TEST_SUITE_P(Table, GetInt1, ::testing::ValuesIn(INT_CASES),
                         [](const ::testing::TestParamInfo<IntCase> &i) { return std::string(i.param.name); });

TEST(ConsoleInput, SaturatedReading) {
  struct Case {
    const char *text;
    s32 value;
  } cases[] = {
      {"2147483647", 2147483647},   {"2147483648", 2147483647},  {"4294967296", 2147483647},
      {"-2147483648", INT32_MIN},   {"-2147483649", INT32_MIN},  {"-99999999999999999999", INT32_MIN},
      {"", 0},                      {"-", 0},                    {"\t-7x", -7},
      {"12 3", 12},
  };
  for (const auto &c : cases) EXPECT_EQ(parse_s32_saturated(c.text), c.value) << c.text;
}

// ---- Keys ---------------------------------------------------------------

TEST(ConsoleKeys, KeyWaitReadsBytesAndSeesTheEnd) {
  StdinFrom in("a\xff");
  EXPECT_EQ(key_wait(-1), 'a');
  // The byte comes back as 255, not as a negative number, so it cannot be confused with KEY_EOF.
  EXPECT_EQ(key_wait(-1), 0xff);
  EXPECT_EQ(key_wait(-1), KEY_EOF);
  EXPECT_EQ(key_wait(-1), KEY_EOF) << "the end stays the end";
}

TEST(ConsoleKeys, KeyWaitTimesOutAndFlushesFirst) {
  // The writing end stays open; otherwise the empty pipe would report the end of input instead of
  // a timeout.
  StdinFrom in("", true);
  std::string seen;
  std::string out = printed([&] {
    fputs("before the wait", stdout);
    EXPECT_EQ(key_wait(0), KEY_NONE);
    // The text reached the file before the wait, without a flush of ours.
    char buf[64] = {};
    // pread leaves the file offset shared with descriptor 1 where it is, so later output still
    // lands behind the text already written.
    ssize_t n = pread(1, buf, sizeof buf - 1, 0);
    seen.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
  });
  EXPECT_EQ(seen, "before the wait");
}

TEST(ConsoleKeys, MenuKeys) {
  struct Case {
    const char *name;
    std::string input;
    int key;
  } cases[] = {
      {"up", "\x1b[A", KEY_UP},       {"down", "\x1b[B", KEY_DOWN},
      {"right", "\x1b[C", KEY_IGNORED}, {"secondDecides", "\x1bxB", KEY_DOWN},
      {"lf", "\n", KEY_ENTER},        {"cr", "\r", KEY_ENTER},
      {"digit", "5", '5'},            {"ctrlD", "\x04", 4},
  };
  for (const auto &c : cases) {
    // The extra "z" is a sentinel: if menu_key took too few or too many bytes of the sequence, the
    // second call would not return it. In "\x1bxB" the middle byte is not checked and the last one
    // decides.
    StdinFrom in(c.input + "z");
    EXPECT_EQ(menu_key(), c.key) << c.name;
    EXPECT_EQ(menu_key(), 'z') << c.name << ": the sequence was taken whole";
  }
}

TEST(ConsoleKeys, LoneEscIsIgnored) {
  // Nothing follows the ESC, but the input has not ended either, so menu_key has to give up
  // waiting for the rest of a sequence.
  StdinFrom in("\x1b", true);
  EXPECT_EQ(menu_key(), KEY_IGNORED);
}

TEST(ConsoleKeysDeathTest, EndOfInputLeavesWithStatusZero) {
  // The input ends before a key, after ESC and after "ESC [". menu_key is called twice so that a
  // cut-off sequence may first return a key and the next call then meets the end. The statement
  // runs in a child process, which keeps the exit and the replaced descriptor 0 away from this
  // one.
  for (const char *input : {"", "\x1b", "\x1b["}) {
    EXPECT_EXIT(
        {
          StdinFrom in(input);
          menu_key();
          menu_key();
        },
        ::testing::ExitedWithCode(0), "")
        << input;
  }
}

// ---- Terminal modes and the exit guard on a pseudo-terminal -------------

// Flags the modes must leave as they were.
bool same_apart_from_echo_and_icanon(const termios &a, const termios &b) {
  // Echo and line editing are the two flags the modes may change. The control characters are not
  // compared.
  tcflag_t mask = ~static_cast<tcflag_t>(ECHO | ICANON);
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         (a.c_lflag & mask) == (b.c_lflag & mask);
}

TEST(ConsoleModes, RawPasswordAndLineThroughTermios) {
  vt::ConsoleDriver con;
  // The function runs on the pseudo-terminal and prints a letter after each mode change. The test
  // waits for that letter before it reads the modes, so it cannot look too early; key_wait flushes
  // the letter out.
  ASSERT_TRUE(con.start_function([] {
    // In line mode a key arrives with its line: read up to the LF.
    auto line = [] {
      for (int k = 0; k != '\n' && k != KEY_EOF;) k = key_wait(-1);
    };
    fputs("S", stdout);
    line();
    term_raw();
    fputs("R", stdout);
    key_wait(-1);
    term_password();
    fputs("P", stdout);
    line();
    term_line();
    fputs("L", stdout);
    line();
    return 0;
  }));
  ASSERT_TRUE(con.wait_output("S"));
  termios start;
  ASSERT_TRUE(con.terminal_modes(&start));
  ASSERT_TRUE(vt::is_line_mode(start));
  con.send("x\r");
  ASSERT_TRUE(con.wait_output("R"));
  termios t;
  ASSERT_TRUE(con.terminal_modes(&t));
  EXPECT_TRUE(vt::is_raw_mode(t));
  EXPECT_TRUE(same_apart_from_echo_and_icanon(start, t));
  // No Enter follows: in raw mode a single byte must be enough to end the wait.
  con.send("x");
  ASSERT_TRUE(con.wait_output("P"));
  ASSERT_TRUE(con.terminal_modes(&t));
  EXPECT_FALSE(t.c_lflag & ECHO);
  EXPECT_TRUE(t.c_lflag & ICANON);
  EXPECT_TRUE(same_apart_from_echo_and_icanon(start, t));
  // The terminal turns the CR into the LF that ends the line. Echo is off at this point, so the
  // text must not appear in the output.
  con.send("secret\r");
  ASSERT_TRUE(con.wait_output("L"));
  EXPECT_EQ(con.output().find("secret"), std::string::npos) << "the password was echoed";
  ASSERT_TRUE(con.terminal_modes(&t));
  EXPECT_TRUE(vt::is_line_mode(t));
  EXPECT_TRUE(same_apart_from_echo_and_icanon(start, t));
  con.send("x\r");
  EXPECT_EQ(con.wait_exit(), 0);
}

TEST(ConsoleModes, ModesNeedATerminal) {
  // Descriptor 0 is a pipe here, so there are no terminal modes to change and each call reports
  // -1.
  StdinFrom in("");
  EXPECT_EQ(term_raw(), -1);
  EXPECT_EQ(term_line(), -1);
  EXPECT_EQ(term_password(), -1);
}

// Text entry on a real terminal: the terminal turns the Enter key's CR into
// LF, echoes the typed text, and the bells of the dropped characters follow.
TEST(ConsoleModes, TextEntryOnATerminal) {
  vt::ConsoleDriver con;
  ASSERT_TRUE(con.start_function([] {
    char field[6] = "old";
    get_str(field, sizeof field, "Name");
    // The brackets tell this output from the echoed typing, which also contains "abcd".
    printf("\n[%s]", field);
    return 0;
  }));
  ASSERT_TRUE(con.wait_output("Name"));
  con.send("abcdefg\r");
  ASSERT_TRUE(con.wait_output("[abcd]"));
  EXPECT_EQ(con.wait_exit(), 0);
  // The 6-byte field takes 4 of the 7 letters, so 3 are dropped with a bell each. The terminal has
  // echoed all 7 on its own, which is why the row below shows the whole text.
  EXPECT_EQ(con.screen().bells(), 3);
  EXPECT_EQ(con.screen().row(2), "Name    abcdefg");
  // "Name" and its tab fill 8 columns in the default colour; the 7 typed letters follow in the
  // entry colour.
  EXPECT_EQ(con.screen().colors(2, 15), "ddddddddCCCCCCC");
}

struct GuardCase {
  const char *name;
  int signal;  // 0: the program calls exit(0)
  int status;
};

void PrintTo(const GuardCase &c, std::ostream *os) { *os << c.name; }

class ConsoleGuard : public ::testing::TestWithParam<GuardCase> {};

// Every way out puts back line mode and the cursor.
TEST_P(ConsoleGuard, RestoresTheTerminal) {
  const GuardCase &c = GetParam();
  vt::ConsoleDriver con;
  ASSERT_TRUE(con.start_function([] {
    // Called while the terminal is still in line mode, ahead of the changes that it has to undo.
    console_guard();
    term_raw();
    print_escapeseq(1);
    fputs("ready", stdout);
    for (;;) {
      int k = key_wait(-1);
      if (k == 'q') exit(0);
      // A status that no case expects, so a loop that merely sees the input end cannot pass for an
      // exit through the guard.
      if (k == KEY_EOF) return 9;
    }
  }));
  ASSERT_TRUE(con.wait_output("ready"));
  termios t;
  ASSERT_TRUE(con.terminal_modes(&t));
  // Confirms that raw mode and the hidden cursor are really in effect; without that, the checks
  // after the exit would prove nothing.
  ASSERT_TRUE(vt::is_raw_mode(t));
  ASSERT_FALSE(con.screen().cursor_visible());
  if (c.signal != 0)
    ASSERT_TRUE(con.send_signal(c.signal));
  else
    con.send("q");
  EXPECT_EQ(con.wait_exit(), c.status);
  ASSERT_TRUE(con.terminal_modes(&t));
  EXPECT_TRUE(vt::is_line_mode(t));
  EXPECT_TRUE(con.screen().cursor_visible());
}

// A program ended by a signal reports 128 plus its number, as shells do: 130 for SIGINT, 143 for
// SIGTERM. A hangup counts as a normal end and gives 0.
const GuardCase GUARD_CASES[] = {
    {"Exit", 0, 0},
    {"Sigint", SIGINT, 128 + SIGINT},
    {"Sigterm", SIGTERM, 128 + SIGTERM},
    {"SighupIsTheEndOfInput", SIGHUP, 0},
};

INSTANTIATE_TEST_SUITE_P(Ways, ConsoleGuard, ::testing::ValuesIn(GUARD_CASES),
                         [](const ::testing::TestParamInfo<GuardCase> &i) { return std::string(i.param.name); });

}  // namespace
