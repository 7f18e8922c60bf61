// Message scripts: a message text goes to "ups.msg" in the program
// directory and one of the user's scripts ("ups_loc.scr", "ups_mess.scr",
// "ups_eml.scr") is run on it.  Runs in the engine's actions on the main
// thread, which waits for the script.  Writes the file "ups.msg" only.
#include <cstdio>
#include <string>

#include "daemon/channels.h"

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

// Writes text and a newline to path, created anew.  0 = written, 1 = failed.
int write_message_file(const std::string &path, const char *text) {
  FILE *f = fopen(path.c_str(), "we");
  if (f == nullptr) return 1;
  bool ok = fputs(text, f) >= 0 && fputs("\n", f) >= 0;
  if (fclose(f) != 0) ok = false;
  return ok ? 0 : 1;
}

// The common part of the three message channels.
int run_message_script(const char *script, const char *text) {
  std::string dir = ProgramDir;
  std::string message = dir + "ups.msg";
  if (text != nullptr && text[0] != '\0' && write_message_file(message, text) != 0) {
    printfc("\n\rCannot write message file %s !", message.c_str());
    return 1;
  }
  std::string path = dir + script;
  if (file_exist(path.c_str()) > 0) run_command(message_command(path, message).c_str());
  return 0;
}

}  // namespace

std::string message_command(const std::string &script, const std::string &message) {
  return shell_quote(script) + " " + shell_quote(message);
}

int Local_message(const char *text) { return run_message_script("ups_loc.scr", text); }

int Broadcast_message(const char *text) { return run_message_script("ups_mess.scr", text); }

int Email_message(const char *text) { return run_message_script("ups_eml.scr", text); }
