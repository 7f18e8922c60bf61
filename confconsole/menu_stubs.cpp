// Submenus not built yet: each returns at once to the main menu.  A submenu
// that is built gets its own file, and its line here goes.
#include "confconsole/confconsole.h"

void main_param() {}
void conn_param() {}
void mess_param() {}
void shed_param() {}
void jobs_param() {}
