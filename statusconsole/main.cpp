// vigentpanel, the status console: see panel_program.cpp.
#include "statusconsole/panel.h"

int main(int argc, char **argv) { return panel_main(argc, argv); }
