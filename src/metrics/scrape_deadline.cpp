/*
 * Keeps one optional deadline per thread; nested scopes replace and restore it like a stack, so
 * they must end in reverse order, on the thread that made them.
 */
#include "metrics/scrape_deadline.h"

namespace fathomly::metrics {
namespace {

thread_local std::optional<ScrapeDeadline::TimePoint> current;

}  // namespace

std::optional<ScrapeDeadline::TimePoint> ScrapeDeadline::Current() { return current; }

ScrapeDeadline::Scope::Scope(std::optional<TimePoint> deadline) : previous_(current) {
  current = deadline;
}

ScrapeDeadline::Scope::~Scope() { current = previous_; }

}  // namespace fathomly::metrics
