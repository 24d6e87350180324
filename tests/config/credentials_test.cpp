// The credentials come from the YAML document itself, so quotes, comments,
// flow mappings and line ends mean what YAML says they mean.

#include "config/credentials.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(got->api_key, c.api_key) << c.document;
    EXPECT_EQ(got->profile_id, c.profile_id) << c.document;
  }
}

TEST(ReadCredentials, FailsOnAMalformedDocument) {
  const auto got = ReadCredentials("nextdns:\n  api_key: k\n    profile_id: p\n");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message, "yaml: line 3: mapping values are not allowed in this context");
}

}  // namespace
}  // namespace fathomly::config
