// The HTML status pages of a running daemon: with [Network] HTTP on, the
// pages and the assets appear in HTTPPath; a unit of the UPS simulator goes
// on battery and a second one loses its link, and their pages follow; pages
// are rewritten at most every 5 seconds; an asset already present is never
// replaced; headless Chromium renders the pages, the rendered text is checked
// and screenshots are kept as artefacts (VIGENT_ARTEFACT_DIR, or artefacts/
// in the build tree).
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/progdir.h"
#include "support/tempdir.h"
#include "support/upssim_client.h"

using vt::ProgramDir;
using vt::UpsSim;
namespace fs = std::filesystem;

namespace {

using vt::contains;

// The text a reader sees in a serialised DOM: comments, style sheets and
// tags removed, the character references of the markup decoded.
std::string visible_text(const std::string &dom) {
  std::string s;
  size_t i = 0;
  while (i < dom.size()) {
    if (dom.compare(i, 4, "<!--") == 0) {
      size_t end = dom.find("-->", i + 4);
      i = end == std::string::npos ? dom.size() : end + 3;
    } else if (dom.compare(i, 6, "<style") == 0) {
      size_t end = dom.find("</style>", i);
      i = end == std::string::npos ? dom.size() : end + 8;
    } else if (dom[i] == '<') {
      size_t end = dom.find('>', i);
      i = end == std::string::npos ? dom.size() : end + 1;
      s += ' ';
    } else {
      s += dom[i++];
    }
  }
  const char *const refs[][2] = {{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", " "},
                                 {"&amp;", "&"}};
  for (const auto &r : refs)
    for (size_t at = s.find(r[0]); at != std::string::npos; at = s.find(r[0], at + 1)) s.replace(at, strlen(r[0]), r[1]);
  // One blank between words.
  std::string out;
  for (char c : s) {
    bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  return out;
}

// Output of a shell command, "" when it cannot be run.
std::string run_output(const std::string &cmd) {
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return "";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

bool have_chromium() { return system("command -v chromium >/dev/null 2>&1") == 0; }

// Where screenshots are kept: VIGENT_ARTEFACT_DIR, else artefacts/ in the
// build tree (ctest runs this test in <build>/tests).
std::string artefact_dir() {
  const char *env = getenv("VIGENT_ARTEFACT_DIR");
  fs::path dir;
  if (env != nullptr && env[0] != '\0') {
    dir = env;
  } else {
    fs::path cwd = fs::current_path();
    dir = cwd.filename() == "tests" ? cwd.parent_path() / "artefacts" : cwd / "artefacts";
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir.string() + "/";
}

class HtmlDaemon : public ::testing::Test {
 protected:
  ProgramDir pd;
  UpsSim sim;
  std::string www;  // HTTPPath, ends with '/'
  // Rewrites of main.htm seen so far (monotonic seconds, and the inode and
  // modification time that tell one written page from the next).
  struct Rewrite {
    double at;
    ino_t inode;
    long long mtime_ns;
  };
  std::vector<Rewrite> rewrites;

  void SetUp() override {
    pd.copy_language();
    fs::copy(std::string(VIGENT_DIST_DIR) + "/html", pd.path("html"));
    www = pd.path("www/");
    fs::create_directory(www);
  }

  void TearDown() override {
    if (pd.pid() > 0) {
      pd.send_signal(SIGTERM);
      pd.wait_exit(15);
    }
  }

  std::string page(const std::string &name) const { return vt::read_file(www + name); }

  // Notes a new main.htm; called from every wait of the test.
  void sample() {
    struct stat st;
    if (stat((www + "main.htm").c_str(), &st) != 0) return;
    long long mtime = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    if (!rewrites.empty() && rewrites.back().inode == st.st_ino && rewrites.back().mtime_ns == mtime) return;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    rewrites.push_back({now.tv_sec + now.tv_nsec / 1e9, st.st_ino, mtime});
  }

  bool wait_page(const std::string &name, const std::string &text, double seconds) {
    return vt::wait_until(
        [&] {
          sample();
          return contains(page(name), text);
        },
        seconds);
  }

  // The DOM of a page after headless Chromium has loaded it; with a
  // screenshot path also a picture of the page in a window of that size.
  std::string chromium(const std::string &name, const std::string &screenshot = "", const char *size = "1024,900") {
    std::string cmd = "timeout 90 chromium --headless --disable-gpu";
    if (geteuid() == 0) cmd += " --no-sandbox";
    cmd += " --disable-background-networking --disable-component-update --disable-sync --no-first-run";
    cmd += " --user-data-dir='" + pd.path("chromium-profile") + "'";
    if (!screenshot.empty())
      cmd += " --hide-scrollbars --window-size=" + std::string(size) + " --screenshot='" + screenshot + "'";
    else
      cmd += " --dump-dom";
    cmd += " 'file://" + www + name + "' 2>/dev/null";
    return run_output(cmd);
  }
};

// slow: waits out the six time-outs that lose a silent unit.
TEST_F(HtmlDaemon, RunningDaemonKeepsThePagesOfAUnitOnBatteryAndOfALostUnit) {
  const bool no_tools = getenv("VIGENT_NO_EXTERNAL_TOOLS") != nullptr;
  const bool browser = have_chromium();
  if (!no_tools) {
    ASSERT_TRUE(browser) << "chromium is not installed (apt-get install chromium, or run tools/test.sh)";
  }

  ASSERT_TRUE(sim.start({"--unit", "1:dorix", "--unit", "2:dorix"}));
  ASSERT_TRUE(sim.ok("fault 2 silence"));
  std::string units;
  units += "[UPS_00]\nName=\"Main UPS\"\nType=\"DORIX02-1000\"\nConnection=0\nPort=" + sim.pty() + "\nAddress=1\n";
  units += "[UPS_01]\nName=\"<b>Lab</b> & 2\"\nType=\"DORIX02-1000\"\nConnection=0\nPort=" + sim.pty() +
           "\nAddress=2\n";
  pd.write_ini("HTTP=1\nHTTPPath=\"" + pd.path("www") + "\"\n[Serial_00]\nCheckRate=1\n" + units);
  pd.start(pd.install(VIGENTD_PATH));

  // The first run writes every page of a named unit and the three others,
  // and copies the assets.
  ASSERT_TRUE(wait_page("vigent.htm", "</html>", 20)) << pd.output().substr(0, 3000);
  for (const char *name : {"ups_01.htm", "ups_02.htm", "main.htm", "param.htm", "vigent.htm", "undef.htm",
                           "log2_02.png", "pointg.gif"})
    EXPECT_TRUE(vt::file_exists(www + name)) << name;
  EXPECT_FALSE(vt::file_exists(www + "ups_03.htm"));  // free slots get no page
  EXPECT_FALSE(vt::file_exists(pd.path("main.htm")));
  EXPECT_EQ(page("pointg.gif"), vt::read_file(pd.path("html/pointg.gif")));
  ASSERT_TRUE(vt::write_file(www + "undef.htm", "<p>the operator's own page</p>\n"));

  // On battery: the unit's page and the parameter page follow.
  ASSERT_TRUE(sim.ok("status 1 on-battery on"));
  const std::string on_battery = "<li style=\"background-color:#FF000F\">On battery</li>";
  ASSERT_TRUE(wait_page("ups_01.htm", on_battery, 30)) << page("ups_01.htm");
  EXPECT_TRUE(wait_page("param.htm", vt::lang_text(84), 10)) << page("param.htm");

  // The silent unit is lost after its sixth time-out.
  ASSERT_TRUE(wait_page("ups_02.htm", "[FE] ! TIMEOUT !", 90)) << page("ups_02.htm");
  EXPECT_TRUE(wait_page("param.htm", vt::lang_text(91), 10)) << page("param.htm");

  // At most one run every 5 s (one second of slack for the whole seconds
  // the daemon counts in).
  ASSERT_GE(rewrites.size(), 2u);
  for (size_t i = 1; i < rewrites.size(); i++)
    EXPECT_GE(rewrites[i].at - rewrites[i - 1].at, 3.9) << "rewrite " << i;
  EXPECT_EQ(page("undef.htm"), "<p>the operator's own page</p>\n");

  if (!browser) GTEST_SKIP() << "chromium not installed; VIGENT_NO_EXTERNAL_TOOLS is set";

  std::string dom = chromium("ups_01.htm");
  ASSERT_FALSE(dom.empty()) << "chromium gave no DOM";
  std::string text = visible_text(dom);
  EXPECT_TRUE(contains(text, "Main UPS")) << text;
  EXPECT_TRUE(contains(text, "State " + vt::lang_text(84))) << text;
  EXPECT_TRUE(contains(text, "Input voltage L1")) << text;
  EXPECT_FALSE(contains(text, "Input voltage L2")) << text;  // single phase: phases 2 and 3 hidden
  EXPECT_FALSE(contains(text, "Load L3")) << text;
  EXPECT_TRUE(contains(text, "Connection L," + sim.pty())) << text;
  EXPECT_TRUE(contains(dom, on_battery)) << dom;
  EXPECT_TRUE(contains(dom, "<li style=\"background-color:#808080\">Link lost</li>")) << dom;

  dom = chromium("ups_02.htm");
  text = visible_text(dom);
  EXPECT_TRUE(contains(text, "<b>Lab</b> & 2")) << text;  // shown as text, not as markup
  EXPECT_FALSE(contains(dom, "<b>Lab")) << dom;
  EXPECT_TRUE(contains(text, "State " + vt::lang_text(91))) << text;
  EXPECT_TRUE(contains(text, "Link: [FE] ! TIMEOUT !")) << text;

  dom = chromium("main.htm");
  text = visible_text(dom);
  EXPECT_TRUE(contains(dom, "<a href=\"ups_01.htm\">Main UPS</a>")) << dom;
  EXPECT_TRUE(contains(dom, "<a href=\"ups_02.htm\">&lt;b&gt;Lab&lt;/b&gt; &amp; 2</a>")) << dom;
  EXPECT_TRUE(contains(dom, "<a href=\"undef.htm\">Undefined</a>")) << dom;
  EXPECT_FALSE(contains(text, "Web:")) << text;  // this build's brand has no web address

  text = visible_text(chromium("param.htm"));
  EXPECT_TRUE(contains(text, "Main UPS L," + sim.pty() + " " + vt::lang_text(84))) << text;

  const std::string shots = artefact_dir();
  chromium("main.htm", shots + "main.png");
  chromium("ups_01.htm", shots + "ups_01.png", "412,1400");
  EXPECT_TRUE(vt::file_exists(shots + "main.png")) << shots;
  EXPECT_TRUE(vt::file_exists(shots + "ups_01.png")) << shots;
  printf("screenshots: %smain.png %sups_01.png\n", shots.c_str(), shots.c_str());
}

// The phases a DORIX unit's page shows follow the configuration characters
// of its identification answer: "23" (first not '1', second '3') has three
// input phases, "32" has one.
TEST_F(HtmlDaemon, DorixPagesShowPhasesTwoAndThreeByTheSecondConfigurationCharacter) {
  ASSERT_TRUE(sim.start({"--unit", "1:dorix", "--unit", "2:dorix"}));
  ASSERT_TRUE(sim.ok("set 1 config 230000000000"));
  ASSERT_TRUE(sim.ok("set 2 config 320000000000"));
  std::string units;
  for (int n : {1, 2})
    units += "[UPS_0" + std::to_string(n - 1) + "]\nName=\"Unit " + std::to_string(n) +
             "\"\nType=\"DORIX02-1000\"\nConnection=0\nPort=" + sim.pty() + "\nAddress=" + std::to_string(n) + "\n";
  pd.write_ini("HTTP=1\nHTTPPath=\"" + pd.path("www") + "\"\n[Serial_00]\nCheckRate=1\n" + units);
  pd.start(pd.install(VIGENTD_PATH));
  // The identification answer comes first in a unit's poll cycle: a page
  // that shows the measured input voltage was written after it.
  const struct {
    const char *page;
    bool three;
  } cases[] = {{"ups_01.htm", true}, {"ups_02.htm", false}};
  for (const auto &c : cases) {
    ASSERT_TRUE(wait_page(c.page, "Input voltage L1</th><td class=\"num\">230 V", 30))
        << c.page << "\n" << page(c.page) << pd.output().substr(0, 3000);
    std::string text = visible_text(page(c.page));
    for (const char *row : {"Input voltage L2", "Input voltage L3", "Load L2", "Load L3"})
      EXPECT_EQ(contains(text, row), c.three) << c.page << ": " << row << "\n" << text;
  }
}

}  // namespace
