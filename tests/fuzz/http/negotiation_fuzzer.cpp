// libFuzzer target: any bytes as the Accept and Accept-Encoding headers of a
// scrape. The first line is the Accept value, every further line one
// Accept-Encoding field. Beyond "no crash, no leak, no undefined behaviour",
// it checks:
//   - OpenMetrics is only chosen when the handler offers it, and only when
//     the scraper named it;
//   - offering OpenMetrics changes nothing for a scraper that did not ask;
//   - gzip is only chosen when some field names it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "prom/format.h"
#include "prom/negotiation.h"

namespace {

using fathomly::prom::Format;

void Check(bool condition) {
  if (!condition) std::abort();
}

bool IsOpenMetrics(Format format) {
  return format == Format::kOpenMetrics_0_0_1 || format == Format::kOpenMetrics_1_0_0;
}

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  while (true) {
    const std::size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) return lines;
    text.remove_prefix(end + 1);
  }
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> lines =
      Lines(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string accept = lines.front();
  lines.erase(lines.begin());

  const Format without = fathomly::prom::NegotiateFormat(accept, false);
  const Format with = fathomly::prom::NegotiateFormat(accept, true);
  Check(!IsOpenMetrics(without));
  if (IsOpenMetrics(with)) {
    Check(Contains(accept, "openmetrics-text"));
  } else {
    Check(with == without);
  }
  Check(!fathomly::prom::ContentType(with).empty());

  if (fathomly::prom::NegotiateGzip(lines)) {
    bool named = false;
    for (const std::string& field : lines) named = named || Contains(field, "gzip");
    Check(named);
  }
  return 0;
}
