// vigentconf, the configuration console: loads the configuration and the
// language texts from the program directory, runs the main menu on the
// working copy and, when the operator confirms, saves the changed set.
// Exit status: 0 nothing saved, 1 saved, 2 the configuration cannot be
// loaded (or the program directory is too long), 3 the save failed,
// 4 no memory for the texts, 5 the language texts cannot be loaded.
#include <cstdio>
#include <cstring>

#include "confconsole/confconsole.h"

int main(int argc, char **argv) {
  (void)argc;
  // The directory is taken whole or not at all: a cut one would name
  // another directory.
  char dir[4096];
  getprgdir(argv[0] != nullptr ? argv[0] : "", dir, sizeof dir);
  size_t dir_len = strlen(dir);
  if (dir_len >= sizeof ProgramDir) {
    fprintf(stderr, "vigentconf: the program directory is longer than %zu characters\n", sizeof ProgramDir - 1);
    fputs("\n\rCannot load initialization file !", stdout);
    return 2;
  }
  memcpy(ProgramDir, dir, dir_len + 1);

  ini_copy_to_working = true;
  if (LoadINI() != 0) {
    fputs("\n\rCannot load initialization file !", stdout);
    return 2;
  }
  if (AllocText() != 0) {
    fputs("\n\rLow memory for strings !", stdout);
    return 4;
  }
  if (LoadText(LANG_CONF_CONSOLE, INI.SystemSettings.Language) != 0) {
    fputs("\n\rCannot load language strings file !", stdout);
    FreeText();
    return 5;
  }
  memcpy(&INI1, &INI, sizeof INI);

  console_guard();
  main_menu();
  int status = save_question();
  fputs("\n\r", stdout);
  FreeText();
  return status;
}
