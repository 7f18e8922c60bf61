// The screens and the UPS-functions menu as the main menu enters them.  Until
// they are built, the screens only fetch the selected device's data (their
// first step) and report that the operator left them, and the UPS functions
// return at once.
#include "statusconsole/panel.h"

void paint_screen(int *position) {
  load_data();
  *position = 6;
}

void ups_functions() {}
