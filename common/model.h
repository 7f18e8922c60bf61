// Model-code decoder: which protocol family and line speed a UPS model code
// stands for (model.cpp).
#pragma once

#include "common/basic.h"

// The family byte of a unit, used in ModelInfo, the device records and the
// port requests.
enum DeviceFamily : u8 {
  FAMILY_REMOTE = 8,       // reported by a remote daemon; the status console accepts it undecoded
  FAMILY_VANTO = 14,       // VANTO unit, binary protocol
  FAMILY_KELMA = 15,       // KELMA unit; known to the status console's decoder only
  FAMILY_DORIX = 21,       // DORIX unit, ASCII protocol
  FAMILY_DORIX_STS = 30,   // DORIX STS device (its events take their jobs from jobsSTS.ini)
  FAMILY_COMMAND = 99,     // kind of the ASCII frames that carry UPS commands
  FAMILY_UNKNOWN = 255,    // model code not recognised, or unit not yet identified
};

enum : int {
  MODEL_CODE_MIN = 12,     // shortest model code that can be recognised
  MODEL_TEXT_WIDTH = 50,   // width of ModelInfo.ModelText
};

// The decoded model code.
struct VIGENT_PACKED ModelInfo {
  char ModelText[MODEL_TEXT_WIDTH];  // the code itself (first 50 characters), or "Unknow model"
  u8 Family;                         // DeviceFamily
  u8 BinaryProtocol;                 // 1 for the VANTO binary protocol, else 0
  u16 LineSpeed;                     // serial line speed in baud: 1200, 2400, 4800 or 9600
};
static_assert(sizeof(ModelInfo) == 54, "ModelInfo layout");

extern ModelInfo FindModel;  // overwritten by every FindUpsModelTxt call; read by its caller right after

// Decodes a model code into FindModel.  The code is read up to its first NUL
// or up to width characters, so a fixed-width field (which has no NUL when it
// is full) is passed with its width.  accept_kelma is set by the status
// console only: its decoder also knows the KELMA prefix.  Returns &FindModel
// when the code is recognised, nullptr when not; FindModel holds the result
// in both cases (family 255, "Unknow model" and 2400 baud when not).
ModelInfo *FindUpsModelTxt(const char *code, size_t width = MODEL_TEXT_WIDTH, bool accept_kelma = false);
