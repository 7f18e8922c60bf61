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
// texts 80..99 (daemon) or 528..547 (status console).  The rows in use:
enum SysMessRow : int {
  MESS_ON_LINE = 0,            // on line
  MESS_OVERLOAD = 1,           // overload
  MESS_REMAINING = 2,          // word before the remaining battery time
  MESS_MINUTES = 3,            // unit minutes
  MESS_MAINS_FAILURE = 4,      // mains failure
  MESS_MAINS_FAILURE_LOW = 5,  // mains failure with low battery
  MESS_STANDBY = 6,            // standby
  MESS_BATTERY_BAD = 7,        // battery bad
  MESS_BYPASS = 8,             // on bypass
  MESS_LOW_BATTERY = 9,        // low battery
  MESS_LINK_OK = 10,           // communication OK
  MESS_LINK_LOST = 11,         // communication lost
  MESS_LINE_INTERACTIVE = 12,  // line interactive
};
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
