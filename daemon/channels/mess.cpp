// Message scripts: a message text goes to "ups.msg" in the program
// directory and one of the user's scripts ("ups_loc.scr", "ups_mess.scr",
// "ups_eml.scr") is run on it.  Runs in the engine's actions on the main
// thread, which waits for the script.  Writes the file "ups.msg" only.
#include <cstdio>
#include <string>

#include "daemon/channels/channels.h"
#include "daemon/engine/engine.h"

namespace {

// Wraps text in single quotes for the shell; an embedded quote becomes '\''.
std::string shell_quote(const std::string &text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += "'";
  return out;
}

enum : size_t {
  SCRIPT_PATH_MAX = 255,   // characters of a script path
  COMMAND_LINE_MAX = 511,  // characters of a script's command line
};

}  // namespace

int PrepareMsgFile(const char *text) {
  std::string path = std::string(ProgramDir) + "ups.msg";
  FILE *f = fopen(path.c_str(), "we");
  if (f == nullptr) return 1;
  bool ok = fputs(text, f) >= 0 && fputs("\n", f) >= 0;
  if (fclose(f) != 0) ok = false;
  return ok ? 0 : 1;
}

int start_script(const char *stem, const char *text) {
  std::string dir = ProgramDir;
  std::string message = dir + "ups.msg";
  if (text != nullptr && text[0] != '\0' && PrepareMsgFile(text) != 0) {
    printfc("\n\rCannot write message file %s !", message.c_str());
    return 1;
  }
  std::string path = dir + stem + ".scr";
  if (path.size() > SCRIPT_PATH_MAX) return 0;
  if (file_exist(path.c_str()) <= 0) return 0;
  std::string line = message_command(path, message);
  if (line.size() > COMMAND_LINE_MAX) return 0;
  // The engine's runner keeps the heartbeat and the watchdog going while the
  // script runs; the engine still waits for it.
  engine_run_command(line.c_str());
  return 0;
}

std::string message_command(const std::string &script, const std::string &message) {
  return shell_quote(script) + " " + shell_quote(message);
}

int Local_message(const char *text) { return start_script("ups_loc", text); }

int Broadcast_message(const char *text) { return start_script("ups_mess", text); }

int Email_message(const char *text) { return start_script("ups_eml", text); }

int Sms_message(const char *text) { return start_script("ups_sms", text); }
