// Language texts: the numbered texts of the running program and the short
// status texts derived from them (lang.cpp).
#pragma once

#include "common/basic.h"

enum : int {
  LANG_TEXTS = 1100,       // texts String000 .. String1099
  LANG_TEXT_WIDTH = 100,   // characters of one text (its buffer has one more for the NUL)
  SYS_MESS_ROWS = 20,      // short status texts
  SYS_MESS_WIDTH = 29,     // characters of one short status text
  LANG_VERSION_WIDTH = 20, // characters of the language file's version text
};

// Program numbers of LoadText and the section each reads.
enum LangProgram : int {
  LANG_DAEMON = 1,          // [Vigentd] of lang_NN.ini
  LANG_STATUS_CONSOLE = 2,  // [VigentPanel] of lang_NN.ini
  LANG_CONF_CONSOLE = 3,    // [VigentConf] of lang_NN.ini
  LANG_REMOTE_SERVICE = 4,  // [Tolvergen] of lang1_NN.ini (a program outside this system)
  LANG_INSTALLER = 5,       // [Kestrune] of lang_NN.ini (a program outside this system)
};

// The 1100 texts, each a buffer of 101 bytes: allocated and preset to
// "Text NNN" by AllocText, loaded by LoadText at start, read-only afterwards,
// released by FreeText.  Null before AllocText and after FreeText.
extern char *LangText[LANG_TEXTS];
// Short status texts, rows 0..19 (NUL-terminated): LoadText fills them from
// texts 80..99 (daemon) or 528..547 (status console).  Row roles: 0 on line,
// 1 overload, 2 word before the remaining battery time, 3 unit minutes,
// 4 mains failure, 5 mains failure with low battery, 6 standby, 7 battery
// bad, 8 on bypass, 9 low battery, 10 communication OK, 11 communication
// lost, 12 line interactive.
extern char sys_mess[SYS_MESS_ROWS][SYS_MESS_WIDTH + 1];
// The "Version:" text found before the program's section; written by LoadText.
extern char LangFileVersion[LANG_VERSION_WIDTH + 1];

// Allocates the text buffers (or reuses those already allocated) and presets
// entry n to "Text %03d" with n.  0 = done, 1 = out of memory (nothing stays
// allocated then).
int AllocText();

// Loads the section of the given program (LangProgram) from
// ProgramDir + "lang_%02d.ini" (program 4: "lang1_%02d.ini") of the language
// number into LangText, and fills sys_mess for programs 1, 2 and 4.
// 0 = loaded, 1 = the file cannot be opened, 2 = the section is not in the
// file (also for a program number without a section).  Texts the file lacks
// keep their preset.
int LoadText(int program, int language);

// Frees every allocated text buffer; the entries become null.
void FreeText();
