// Model-code decoder: one table of codes with the family, protocol flag and
// line speed each must give, recognised or not.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/model.h"
#include "support/test_names.h"

namespace {

struct ModelCase {
  const char *name;  // test name
  const char *code;
  bool kelma;        // decoded with the status console's decoder
  bool recognised;
  u8 family;
  u8 binary;
  u16 speed;
};
void PrintTo(const ModelCase &c, std::ostream *os) { *os << c.name; }

const ModelCase kCases[] = {
    {"VantoAt9600", "VANTOx9xxxxx", false, true, 14, 1, 9600},
    {"VantoAt1200", "VANTO 1 1000 tower", false, true, 14, 1, 1200},
    {"DorixStsAt1200", "DORIX31xxxxx", false, true, 30, 0, 1200},
    {"DorixAt4800", "DORIX24xxxxx", false, true, 21, 0, 4800},
    {"TooShort", "DORIX3a", false, false, 255, 0, 2400},
    {"BadSpeedChar", "DORIX2xxxxxx", false, false, 255, 0, 2400},
    {"ElevenChars", "DORIX29xxxx", false, false, 255, 0, 2400},
    {"LowerCasePrefix", "dorix29xxxxx", false, false, 255, 0, 2400},
    {"UpperCasedBadSpeed", "VANTOxXxxxxx", false, false, 255, 0, 2400},
    {"KelmaInDaemon", "KELMA 2xxxxx", false, false, 255, 0, 2400},
    {"KelmaInPanel", "KELMA 2xxxxx", true, true, 15, 0, 2400},
    {"KelmaAt9600", "KELMA 9xxxxx", true, true, 15, 0, 9600},
    {"OtherPrefixInPanel", "OTHER 9xxxxx", true, false, 255, 0, 2400},
    {"Empty", "", false, false, 255, 0, 2400},
};

class ModelTable : public ::testing::TestWithParam<ModelCase> {};

TEST_P(ModelTable, DecodesFamilyAndSpeed) {
  const ModelCase &c = GetParam();
  // A previous result must not leak into this one.
  FindUpsModelTxt("VANTO 9 previous", MODEL_TEXT_WIDTH, false);
  ModelInfo *r = FindUpsModelTxt(c.code, MODEL_TEXT_WIDTH, c.kelma);
  EXPECT_EQ(r != nullptr, c.recognised) << c.code;
  if (c.recognised) {
    EXPECT_EQ(r, &FindModel);
  }
  EXPECT_EQ(FindModel.Family, c.family) << c.code;
  EXPECT_EQ(FindModel.BinaryProtocol, c.binary) << c.code;
  EXPECT_EQ(FindModel.LineSpeed, c.speed) << c.code;
  std::string text = field_str(FindModel.ModelText);
  EXPECT_EQ(text, c.recognised ? std::string(c.code) : std::string("Unknow model"));
}

INSTANTIATE_TEST_SUITE_P(Codes, ModelTable, ::testing::ValuesIn(kCases), vt::PrintedName());

TEST(ModelText, LongCodeFillsTheFieldWithoutTerminator) {
  std::string code = "DORIX29" + std::string(60, 'z');
  ASSERT_NE(FindUpsModelTxt(code.c_str()), nullptr);
  EXPECT_EQ(std::string(FindModel.ModelText, MODEL_TEXT_WIDTH), code.substr(0, MODEL_TEXT_WIDTH));
}

TEST(ModelText, FixedFieldIsReadOnlyToItsWidth) {
  // A full 20-character field followed by other bytes, as in a record.
  char record[32];
  memset(record, 'Q', sizeof record);
  memcpy(record, "VANTO 9 ABCDEFGHIJKL", 20);
  ASSERT_NE(FindUpsModelTxt(record, 20), nullptr);
  EXPECT_EQ(field_str(FindModel.ModelText), "VANTO 9 ABCDEFGHIJKL");
  // A field shorter than 12 characters is not recognised, whatever follows it.
  EXPECT_EQ(FindUpsModelTxt(record, 11), nullptr);
  EXPECT_EQ(FindUpsModelTxt(nullptr), nullptr);
}

}  // namespace
