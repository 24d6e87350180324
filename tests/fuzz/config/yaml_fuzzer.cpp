// Any bytes as a configuration file: decoding answers with a record or an
// error, never a crash, and the credentials read for the pre-scan agree with
// the decoded record. The same bytes also go through the duration parser.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/config.h"
#include "config/config_decode.h"
#include "config/credentials.h"
#include "utils/duration.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckDurationRoundTrip(std::string_view text) {
  for (const bool calendar : {false, true}) {
    const auto parsed = fathomly::utils::ParseDuration(text, {.days_and_weeks = calendar});
    if (!parsed) {
      Check(parsed.error().message.rfind("time: ", 0) == 0);
      continue;
    }
    const auto again = fathomly::utils::ParseDuration(fathomly::utils::FormatDuration(*parsed));
    Check(again.ok() && *again == *parsed);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view document(reinterpret_cast<const char*>(data), size);
  fathomly::config::Config record = fathomly::config::DefaultConfig();
  const auto decoded = fathomly::config::DecodeConfig(document, record);
  const auto credentials = fathomly::config::ReadCredentials(document);

  if (!decoded) {
    const std::string& message = decoded.error().message;
    Check(message.rfind("yaml: ", 0) == 0);
    // A syntax error for one reader is a syntax error for the other.
    const bool syntax = message.rfind("yaml: unmarshal errors:", 0) != 0;
    Check(credentials.ok() != syntax);
  } else {
    Check(credentials.ok());
    Check(credentials->api_key == record.nextdns.api_key);
    Check(credentials->profile_id == record.nextdns.profile_id);
  }
  if (size < 64) CheckDurationRoundTrip(document);
  return 0;
}
