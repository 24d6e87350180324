// The password check of basic authentication: bcrypt against the configured
// hashes, a decoy for an unknown user, passwords no hash can match, and the
// memory of outcomes with its time limit and its bounds.

#include "webconfig/basic_auth.h"

#include <crypt.h>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "webconfig/password_hash.h"

namespace fathomly::webconfig {
namespace {

using Clock = BasicAuthChecker::Clock;

// bcrypt's cheapest cost keeps the tests quick.
constexpr int kCost = 4;

std::string Hash(const std::string& password) {
  Result<std::string> hash = HashPassword(password, kCost);
  EXPECT_TRUE(hash) << hash.error().message;
  return hash ? *hash : "";
}

// A clock the test moves by hand.
struct FakeClock {
  Clock::time_point now = Clock::time_point() + std::chrono::hours(1);
};

std::unique_ptr<BasicAuthChecker> NewChecker(std::map<std::string, std::string> users,
                                             FakeClock* clock, std::size_t at_most = 32) {
  BasicAuthChecker::Options options;
  options.remember_at_most = at_most;
  options.now = [clock] { return clock->now; };
  auto checker = BasicAuthChecker::New(std::move(users), options);
  EXPECT_TRUE(checker) << checker.error().message;
  return checker ? std::move(checker.value()) : nullptr;
}

TEST(PasswordHash, MatchesOnlyItsPassword) {
  const std::string hash = Hash("correct horse");
  ASSERT_TRUE(IsBcryptHash(hash)) << hash;
  EXPECT_EQ(BcryptCost(hash), kCost);
  EXPECT_TRUE(PasswordMatches("correct horse", hash));
  EXPECT_FALSE(PasswordMatches("correct horse ", hash));
  EXPECT_FALSE(PasswordMatches("", hash));
  // The other spellings of bcrypt's prefix check the same way.
  std::string as_2a = hash;
  as_2a[2] = 'a';
  EXPECT_TRUE(PasswordMatches("correct horse", as_2a));
}

struct Attempt {
  const char* name;
  const char* user;
  const char* password;
  bool accepted;
};

void PrintTo(const Attempt& attempt, std::ostream* out) { *out << attempt.name; }

class BasicAuthAttempt : public ::testing::TestWithParam<Attempt> {};

TEST_P(BasicAuthAttempt, IsAcceptedOnlyWithAUsersOwnPassword) {
  FakeClock clock;
  auto checker = NewChecker({{"alice", Hash("wonderland")}, {"bob", Hash("builder")}}, &clock);
  ASSERT_NE(checker, nullptr);
  EXPECT_EQ(checker->Check(GetParam().user, GetParam().password), GetParam().accepted);
  // Whatever the outcome, a first attempt costs one bcrypt: an unknown user
  // as much as a wrong password.
  EXPECT_EQ(checker->bcrypt_runs(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Attempts, BasicAuthAttempt,
                         ::testing::Values(Attempt{"RightPassword", "alice", "wonderland", true},
                                           Attempt{"OtherUsersPassword", "alice", "builder", false},
                                           Attempt{"WrongPassword", "bob", "wonderland", false},
                                           Attempt{"EmptyPassword", "bob", "", false},
                                           Attempt{"UnknownUser", "carol", "wonderland", false},
                                           Attempt{"UserNameInOtherCase", "Alice", "wonderland",
                                                   false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BasicAuthChecker, RemembersASuccessForFiveMinutes) {
  FakeClock clock;
  auto checker = NewChecker({{"prometheus", Hash("scrape")}}, &clock);
  ASSERT_NE(checker, nullptr);
  ASSERT_TRUE(checker->Check("prometheus", "scrape"));
  clock.now += std::chrono::seconds(299);
  EXPECT_TRUE(checker->Check("prometheus", "scrape"));
  EXPECT_EQ(checker->bcrypt_runs(), 1u);
  // A wrong password is not taken for the remembered right one.
  EXPECT_FALSE(checker->Check("prometheus", "scrape!"));
  EXPECT_EQ(checker->bcrypt_runs(), 2u);
  clock.now += std::chrono::seconds(2);
  EXPECT_TRUE(checker->Check("prometheus", "scrape"));
  EXPECT_EQ(checker->bcrypt_runs(), 3u);
}

TEST(BasicAuthChecker, RemembersAtMostTheConfiguredNumberOfSuccesses) {
  FakeClock clock;
  auto checker = NewChecker({{"a", Hash("1")}, {"b", Hash("2")}, {"c", Hash("3")}}, &clock, 2);
  ASSERT_NE(checker, nullptr);
  ASSERT_TRUE(checker->Check("a", "1"));
  clock.now += std::chrono::seconds(1);
  ASSERT_TRUE(checker->Check("b", "2"));
  clock.now += std::chrono::seconds(1);
  ASSERT_TRUE(checker->Check("c", "3"));  // "a", the oldest, is forgotten
  EXPECT_EQ(checker->bcrypt_runs(), 3u);
  EXPECT_TRUE(checker->Check("c", "3"));
  EXPECT_TRUE(checker->Check("b", "2"));
  EXPECT_EQ(checker->bcrypt_runs(), 3u);
  EXPECT_TRUE(checker->Check("a", "1"));
  EXPECT_EQ(checker->bcrypt_runs(), 4u);
}

TEST(BasicAuthChecker, RemembersAFailureApartFromTheSuccesses) {
  FakeClock clock;
  auto checker = NewChecker({{"prometheus", Hash("scrape")}}, &clock, 2);
  ASSERT_NE(checker, nullptr);
  ASSERT_TRUE(checker->Check("prometheus", "scrape"));
  // More wrong passwords than successes are remembered: none of them pushes
  // the right one out, and each is paid for once.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(checker->Check("prometheus", std::to_string(i)));
  }
  EXPECT_TRUE(checker->Check("prometheus", "scrape"));
  EXPECT_EQ(checker->bcrypt_runs(), 6u);
  clock.now += std::chrono::seconds(301);
  EXPECT_FALSE(checker->Check("prometheus", "0"));
  EXPECT_EQ(checker->bcrypt_runs(), 7u);
}

TEST(BasicAuthChecker, KnowsOnlyRememberedOutcomesAndNeverRunsBcryptForThem) {
  FakeClock clock;
  auto checker = NewChecker({{"alice", Hash("wonderland")}}, &clock);
  ASSERT_NE(checker, nullptr);
  EXPECT_EQ(checker->Known("alice", "wonderland"), std::nullopt);
  EXPECT_EQ(checker->Known("mallory", "wonderland"), std::nullopt);
  ASSERT_TRUE(checker->Check("alice", "wonderland"));
  ASSERT_FALSE(checker->Check("alice", "Wonderland"));
  ASSERT_FALSE(checker->Check("mallory", "wonderland"));
  EXPECT_EQ(checker->Known("alice", "wonderland"), true);
  EXPECT_EQ(checker->Known("alice", "Wonderland"), false);
  EXPECT_EQ(checker->Known("mallory", "wonderland"), false);
  EXPECT_EQ(checker->Known("alice", "wonder"), std::nullopt);
  EXPECT_EQ(checker->bcrypt_runs(), 3u);
}

TEST(BasicAuthChecker, RefusesAPasswordHoldingNulWithoutBcrypt) {
  FakeClock clock;
  const std::string hash = Hash("secret");
  auto checker = NewChecker({{"alice", hash}}, &clock);
  ASSERT_NE(checker, nullptr);
  const std::string with_nul("secret\0junk", 11);
  // bcrypt itself stops at the NUL and takes it for the right password.
  ASSERT_TRUE(PasswordMatches(with_nul, hash));
  EXPECT_EQ(checker->Known("alice", with_nul), false);
  EXPECT_FALSE(checker->Check("alice", with_nul));
  EXPECT_FALSE(checker->Check("alice", std::string("\0", 1)));
  EXPECT_EQ(checker->bcrypt_runs(), 0u);
}

TEST(BasicAuthChecker, AnUnknownUserIsCheckedAgainstADecoyAtCost10) {
  // A well-formed hash at cost 18 (bcrypt would take 20 s over it) and one
  // at cost 31 (for ever): neither is ever computed with, at start-up or
  // for an unknown user.
  const std::string tail(53, 'a');
  FakeClock clock;
  auto checker = NewChecker({{"slow", "$2b$18$" + tail}, {"slowest", "$2b$31$" + tail}}, &clock);
  ASSERT_NE(checker, nullptr);
  EXPECT_EQ(checker->bcrypt_runs(), 0u);

  const std::string decoy(BasicAuthChecker::DecoyHash());
  ASSERT_TRUE(IsBcryptHash(decoy)) << decoy;
  EXPECT_EQ(BcryptCost(decoy), 10);
  // crypt takes the decoy as a real setting: a check against it costs
  // bcrypt's time instead of failing at once.
  crypt_data data{};
  const char* computed = crypt_r("wonderland", decoy.c_str(), &data);
  ASSERT_NE(computed, nullptr);
  EXPECT_EQ(std::string(computed).substr(0, 29), decoy.substr(0, 29));

  // Paid for once, then remembered like any failure.
  EXPECT_FALSE(checker->Check("mallory", "wonderland"));
  EXPECT_FALSE(checker->Check("mallory", "wonderland"));
  EXPECT_EQ(checker->bcrypt_runs(), 1u);
}

struct AuthorizationValue {
  const char* name;
  const char* value;
  bool parsed;
  const char* user;
  const char* password;
};

void PrintTo(const AuthorizationValue& value, std::ostream* out) { *out << value.name; }

class BasicAuthorization : public ::testing::TestWithParam<AuthorizationValue> {};

TEST_P(BasicAuthorization, YieldsUserAndPassword) {
  std::string user = "untouched";
  std::string password = "untouched";
  EXPECT_EQ(ParseBasicAuthorization(GetParam().value, &user, &password), GetParam().parsed);
  if (!GetParam().parsed) return;
  EXPECT_EQ(user, GetParam().user);
  EXPECT_EQ(password, GetParam().password);
}

INSTANTIATE_TEST_SUITE_P(
    Values, BasicAuthorization,
    ::testing::Values(
        AuthorizationValue{"UserAndPassword", "Basic YWxpY2U6c2VjcmV0", true, "alice", "secret"},
        AuthorizationValue{"SchemeInAnyCase", "bASIC YWxpY2U6c2VjcmV0", true, "alice", "secret"},
        AuthorizationValue{"OnePaddingCharacter", "Basic YWI6Y2Q=", true, "ab", "cd"},
        AuthorizationValue{"TwoPaddingCharacters", "Basic YWI6Yw==", true, "ab", "c"},
        AuthorizationValue{"ColonInPassword", "Basic YTpiOmM=", true, "a", "b:c"},
        AuthorizationValue{"EmptyPassword", "Basic YTo=", true, "a", ""},
        AuthorizationValue{"NoColon", "Basic YWxpY2U=", false, "", ""},
        AuthorizationValue{"OtherScheme", "Bearer YWxpY2U6c2VjcmV0", false, "", ""},
        AuthorizationValue{"NotBase64", "Basic !!!!", false, "", ""},
        AuthorizationValue{"TruncatedBase64", "Basic YWxpY2U6c2VjcmV", false, "", ""},
        AuthorizationValue{"Empty", "", false, "", ""},
        AuthorizationValue{"SchemeOnly", "Basic ", false, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fathomly::webconfig
