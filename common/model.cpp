// Model-code decoder: turns the [UPS_NN] Type text into the unit's protocol
// family and serial line speed.  Called by the start-up fill on the main
// thread before the workers start, and by the consoles.  Writes FindModel.
#include "common/model.h"

#include <cctype>
#include <cstring>

ModelInfo FindModel;

namespace {

// Fills FindModel with the result of a code that is not recognised.
ModelInfo *not_recognised() {
  copy_field(FindModel.ModelText, "Unknow model");
  FindModel.Family = FAMILY_UNKNOWN;
  FindModel.BinaryProtocol = 0;
  FindModel.LineSpeed = 2400;
  return nullptr;
}

}  // namespace

ModelInfo *FindUpsModelTxt(const char *code, size_t width, bool accept_kelma) {
  if (code == nullptr) return not_recognised();
  // Only the first 50 characters matter: the length test and the copy.
  size_t limit = MODEL_TEXT_WIDTH;
  if (width < limit) limit = width;
  size_t len = strnlen(code, limit);
  if (len < MODEL_CODE_MIN) return not_recognised();

  copy_field(FindModel.ModelText, sizeof FindModel.ModelText, std::string(code, len).c_str());
  FindModel.Family = FAMILY_UNKNOWN;

  // The prefix is compared case-sensitively; only the speed digit is upper-cased.
  if (memcmp(code, "VANTO", 5) == 0) {
    FindModel.Family = FAMILY_VANTO;
    FindModel.BinaryProtocol = 1;
  } else if (memcmp(code, "DORIX", 5) == 0) {
    FindModel.Family = code[5] == '3' ? FAMILY_DORIX_STS : FAMILY_DORIX;
    FindModel.BinaryProtocol = 0;
  } else if (accept_kelma && memcmp(code, "KELMA", 5) == 0) {
    FindModel.Family = FAMILY_KELMA;
    FindModel.BinaryProtocol = 0;
  } else {
    return not_recognised();
  }

  switch (toupper(static_cast<unsigned char>(code[6]))) {
    case '1': FindModel.LineSpeed = 1200; break;
    case '2': FindModel.LineSpeed = 2400; break;
    case '4': FindModel.LineSpeed = 4800; break;
    case '9': FindModel.LineSpeed = 9600; break;
    default: return not_recognised();
  }
  return &FindModel;
}
