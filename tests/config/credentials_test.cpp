// The credentials come from the YAML document itself, so quotes, comments,
// flow mappings and line ends mean what YAML says they mean.

#include "config/credentials.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace fathomly::config {
namespace {

struct CredentialsCase {
  const char* document;
  const char* api_key;
  const char* profile_id;
};

TEST(ReadCredentials, TakesTheValuesUnderNextdns) {
  const CredentialsCase cases[] = {
      {"nextdns:\n  api_key: abc\n  profile_id: p1\n", "abc", "p1"},
      {"nextdns:\n  profile_id:   abc123   # mine\n", "", "abc123"},
      {"nextdns:\n  profile_id: 'xyz'\n", "", "xyz"},
      {"nextdns:\n  profile_id: abc\t# tab before the comment\n", "", "abc"},
      // The cases a scan of the lines gets wrong.
      {"nextdns:\n  api_key: \"ab#cd\"\n", "ab#cd", ""},
      {"nextdns:\n  profile_id: \"a:b\" # note\n", "", "a:b"},
      {"nextdns:\n  api_key: real\n#  api_key: old\n", "real", ""},
      {"nextdns:\n  api_key: real\n# the api_key is secret\n", "real", ""},
      {"nextdns: {api_key: k, profile_id: p}\n", "k", "p"},
      {"nextdns:\r\n  api_key: k\r\n  profile_id: p\r\n", "k", "p"},
      {"nextdns:\n  api_key_profile_id: x\n", "", ""},
      {"api_key: top\nprofile_id: level\n", "", ""},
      {"nextdns:\n  api_key: \"\"\n  profile_id:\n", "", ""},
      {"nextdns:\n  api_key: 0123\n  profile_id: true\n", "0123", "true"},
      // A repeated section adds to the first, as decoding the record does.
      {"nextdns:\n  api_key: a\nnextdns:\n  profile_id: b\n", "a", "b"},
      // Values of the wrong type are not credentials.
      {"nextdns: 5\n", "", ""},
      {"nextdns:\n  api_key: [a]\n  profile_id: p\n", "", "p"},
      {"", "", ""},
      {"- nextdns\n", "", ""},
  };
  for (const auto& c : cases) {
    const auto got = ReadCredentials(c.document);
    ASSERT_TRUE(got.ok()) << c.document << ": " << got.error().message;
    EXPECT_EQ(got->APIKey, c.api_key) << c.document;
    EXPECT_EQ(got->ProfileID, c.profile_id) << c.document;
  }
}

TEST(ReadCredentials, FailsOnAMalformedDocument) {
  const auto got = ReadCredentials("nextdns:\n  api_key: k\n    profile_id: p\n");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message, "yaml: line 3: mapping values are not allowed in this context");
}

std::optional<std::string> Variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

TEST(PublishCredentials, NonEmptyValuesReplaceTheEnvironment) {
  struct PublishCase {
    const char* document;
    std::optional<std::string> key_after;
    std::optional<std::string> profile_after;
  };
  const PublishCase cases[] = {
      {"nextdns:\n  api_key: filekey\n  profile_id: fileprofile\n", "filekey", "fileprofile"},
      {"nextdns:\n  api_key: \"\"\n  profile_id: fileprofile\n", "envkey", "fileprofile"},
      {"nextdns:\n  api_key: filekey\n", "filekey", "envprofile"},
      {"address: x\n", "envkey", "envprofile"},
      {"nextdns:\n  api_key: k\n    profile_id: p\n", "envkey", "envprofile"},
  };
  for (const auto& c : cases) {
    ::setenv("NEXTDNS_API_KEY", "envkey", 1);
    ::setenv("NEXTDNS_PROFILE_ID", "envprofile", 1);
    PublishCredentials(c.document);
    EXPECT_EQ(Variable("NEXTDNS_API_KEY"), c.key_after) << c.document;
    EXPECT_EQ(Variable("NEXTDNS_PROFILE_ID"), c.profile_after) << c.document;
  }
  // Nothing is set that was not set before, unless the file has a value.
  ::unsetenv("NEXTDNS_API_KEY");
  ::unsetenv("NEXTDNS_PROFILE_ID");
  PublishCredentials("nextdns:\n  api_key: \"\"\n");
  EXPECT_EQ(Variable("NEXTDNS_API_KEY"), std::nullopt);
  EXPECT_EQ(Variable("NEXTDNS_PROFILE_ID"), std::nullopt);
}

}  // namespace
}  // namespace fathomly::config
