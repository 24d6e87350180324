#pragma once
// A scrape answers before its scraper gives up. Prometheus says with every
// scrape how long it waits:
//   X-Prometheus-Scrape-Timeout-Seconds: 10
// and the scrape then has that long, less an offset (--web.timeout-offset)
// for the answer's own way back. The NextDNS collector counts the reports
// without an answer by then as failed (metrics/scrape_deadline.h). A scrape
// without the header, or with one that is not a positive number of seconds,
// is bounded by the API calls' own limits only.

#include <chrono>
#include <optional>
#include <string_view>

#include "http/handler.h"

namespace fathomly::server {

inline constexpr char kScrapeTimeoutHeader[] = "X-Prometheus-Scrape-Timeout-Seconds";

// The header's value as a time: a positive, finite decimal number of
// seconds ("10", "9.5"); none for anything else.
std::optional<std::chrono::nanoseconds> ParseScrapeTimeout(std::string_view value);

// How long a scrape may take when its scraper waits `timeout`: the timeout
// less the offset, or the whole timeout when the offset would leave nothing.
std::chrono::nanoseconds TimeToAnswer(std::chrono::nanoseconds timeout,
                                      std::chrono::nanoseconds offset);

// Runs the scrape handler with its deadline set from the request's header,
// counted from now. Call it on the thread that runs the scrape.
http::Handler AnswerBeforeScraperTimeout(std::chrono::nanoseconds offset, http::Handler scrape);

}  // namespace fathomly::server
