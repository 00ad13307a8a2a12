/*
 * Checks how CameraException builds its message and code, and the rule that succeeded and failed
 * apply to a result code. A numeric code prints as lowercase hex without leading zeros, followed
 * by the library's own text for that code, which errorText also returns. A text message carries no
 * hex and an empty errorText, and keeps the code it was given.
 */
#include "camera/camera_exception.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/result.h"
#include "platform/tq5_cam.h"

namespace qorv {
namespace {

// Reads the library's text for a code into a zeroed 100-byte buffer; the result is the expected
// value for both what() and errorText().
std::string libraryText(uint32_t code) {
  char text[100] = {};
  tq5_get_error_text(code, text, sizeof(text));
  return text;
}

TEST(CameraExceptionTest, CodeMessageHasLowercaseHexAndTheLibraryText) {
  struct Case {
    uint32_t code;
    const char* hex;
  };
  const Case cases[] = {{0x80004001, "80004001"}, {0x00160000, "160000"}, {0xA016301D, "a016301d"}};
  for (const Case& c : cases) {
    const std::string text = libraryText(c.code);
    EXPECT_FALSE(text.empty()) << c.hex;
    const CameraException error(c.code);
    EXPECT_EQ(std::string(error.what()),
              "qorv::CameraException (0x" + std::string(c.hex) + "): " + text);
    EXPECT_EQ(error.code(), c.code);
    EXPECT_EQ(error.errorText(), text) << c.hex;
  }
}

TEST(CameraExceptionTest, TextMessageHasNoErrorText) {
  const CameraException error("Roi is too large", kErrInvalidArgument);
  EXPECT_STREQ(error.what(), "qorv::CameraException: Roi is too large");
  EXPECT_EQ(error.code(), 0xA0163001u);
  EXPECT_EQ(error.errorText(), "");
}

// As the cases show, a code fails exactly when bit 31 is set and bit 30 is clear. So 0x80000000 to
// 0xBFFFFFFF fail, while 0xC0000001 and the non-negative codes here succeed.
TEST(ResultRuleTest, NegativeCodesFailUnlessTheyAreWarnings) {
  struct Case {
    uint32_t code;
    bool success;
  };
  const Case cases[] = {
      {0x00000000, true},  {0x00000001, true},  {0x7FFFFFFF, true},  {0xC0000001, true},
      {0x40000000, true},  {0x80000000, false}, {0x80000001, false}, {0xA0163001, false},
      {0x80004001, false}, {0xBFFFFFFF, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(succeeded(static_cast<int32_t>(c.code)), c.success) << std::hex << c.code;
    EXPECT_EQ(failed(static_cast<int32_t>(c.code)), !c.success) << std::hex << c.code;
  }
}

}  // namespace
}  // namespace qorv
