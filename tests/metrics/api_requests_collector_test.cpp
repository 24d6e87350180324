// The count of API calls by report and outcome, as served: one series per
// report and code, from the first call on, counted from several threads.

#include "metrics/api_requests_collector.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "prom/format.h"
#include "prom/registry.h"

namespace fathomly::metrics {
namespace {

TEST(APIRequestsCollector, CountsEachReportAndCodeOnItsOwn) {
  auto requests = std::make_shared<APIRequestsCollector>();
  prom::Registry registry;
  ASSERT_TRUE(registry.Register(requests).ok());

  std::vector<std::thread> threads;
  // Four threads add 250 each to the same series, so a lost update would leave the count below
  // 1000.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&requests] {
      for (int i = 0; i < 250; ++i) requests->Observe("status", "200");
    });
  }
  // All counting threads must be done before Count and Gather read the totals.
  for (std::thread& thread : threads) thread.join();
  requests->Observe("status", "429");
  requests->Observe("domains", "timeout");

  EXPECT_EQ(requests->Count("status", "200"), 1000u);
  // Asking for a pair that was never observed gives 0 and must not create a series: the text
  // expected below has no line for domains with code 200.
  EXPECT_EQ(requests->Count("domains", "200"), 0u);
  const auto families = registry.Gather();
  ASSERT_TRUE(families.ok()) << families.error().message;
  const auto text = prom::Encode(prom::Format::kText, families.value());
  ASSERT_TRUE(text.ok());
  // The whole answer is compared, order included. Labels are written by name, code before report,
  // and the series follow the code first, so the domains line with timeout comes after both status
  // lines.
  EXPECT_EQ(text.value(),
            "# HELP fathomly_api_requests_total Total number of NextDNS API requests by report "
            "and by HTTP status code, or by kind of failure when no whole answer arrived.\n"
            "# TYPE fathomly_api_requests_total counter\n"
            "fathomly_api_requests_total{code=\"200\",report=\"status\"} 1000\n"
            "fathomly_api_requests_total{code=\"429\",report=\"status\"} 1\n"
            "fathomly_api_requests_total{code=\"timeout\",report=\"domains\"} 1\n");
}

}  // namespace
}  // namespace fathomly::metrics
