// Schedule entries of the configuration record: decoding of their Data
// digits into the entry fields.  Runs on the main thread inside LoadINI.
// Writes the decoded fields of INI.Schedule.
#include "common/config.h"

// The digits are not decoded yet: the entries keep the zeros of the cleared
// record besides their Data text.
int DecodeSchedules() { return 0; }
