// vigentconf, the configuration console: loads the configuration and the
// language texts from the program directory, runs the main menu on the
// working copy and, when the operator confirms, saves the changed set.
// Exit status: 0 nothing saved, 1 saved, 2 the configuration cannot be
// loaded (the program directory is too long, or an interrupted save cannot
// be undone), 3 the save failed, 4 no memory for the texts, 5 the language
// texts cannot be loaded.
#include <cstdio>
#include <cstring>

#include "confconsole/confconsole.h"
#include "confconsole/writers.h"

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

  // From here every way out leaves the terminal usable and says what it
  // did: a hang-up during the message below is the end of the input too.
  console_guard();
  // A save cut short is finished first, so that the set loaded is whole.
  // Each of its steps can be taken again, so a signal may end it anywhere.
  int recovered = RecoverSave();
  if (recovered == SAVE_NOT_UNDONE) {
    fputs("\n\rCannot load initialization file !", stdout);
    return 2;
  }
  if (recovered != SAVE_NOTHING_LEFT) {
    fputs(recovered == SAVE_UNDONE ? "\n\rAn interrupted save was undone: the files from before it are back.\n\r"
                                   : "\n\rThe leftover files of an interrupted save were removed.\n\r",
          stdout);
    fflush(stdout);
    sleepp(MESSAGE_PAUSE_S);
  }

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

  main_menu();
  int status = save_question();
  fputs("\n\r", stdout);
  FreeText();
  return status;
}
