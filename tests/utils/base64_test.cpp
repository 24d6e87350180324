/*
 * Checks both directions of base64 against one table: encoding the data must give the text, and
 * decoding the text must give the data back. A separate list holds texts that must decode to
 * nothing.
 */
#include "utils/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace fathomly::utils {
namespace {

struct Vector {
  std::string data;
  std::string encoded;
};

// RFC 4648's test vectors, and bytes outside ASCII.
const Vector kVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {std::string("\0\xff\xfe", 3), "AP/+"},
    {"user:p\xc3\xa4ss", "dXNlcjpww6Rzcw=="},
};

TEST(Base64Test, EncodesWithPadding) {
  for (const Vector& v : kVectors) EXPECT_EQ(EncodeBase64(v.data), v.encoded) << v.data;
}

TEST(Base64Test, DecodesWhatPaddingLeavesOfTheLastGroup) {
  for (const Vector& v : kVectors) {
    const std::optional<std::string> decoded = DecodeBase64(v.encoded);
    // Stops the test before an empty optional is dereferenced.
    ASSERT_TRUE(decoded.has_value()) << v.encoded;
    EXPECT_EQ(*decoded, v.data) << v.encoded;
  }
}

TEST(Base64Test, RefusesTextThatIsNotWholeGroupsOfTheAlphabet) {
  // "Zm9v YQ=" is eight characters long, so its length passes and the space has to be refused.
  for (const std::string_view text : {"Zg", "Zm9vY", "Zm9v!!!!", "Zm9v YQ=", "!!!!"}) {
    EXPECT_FALSE(DecodeBase64(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace fathomly::utils
