// Submenus not built yet: each returns at once to the main menu.  A submenu
// that is built gets its own file, and its line here goes.
#include "confconsole/confconsole.h"
#include "confconsole/menus.h"

void shed_param() {}
void jobs_param() {}
void paralel_fnc() {}
