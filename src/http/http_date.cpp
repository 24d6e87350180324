/*
 * Turns a time point into the UTC date text of HTTP headers by breaking it into calendar fields
 * and printing them with its own name tables.
 */
#include "http/http_date.h"

#include <array>
#include <cstdio>
#include <ctime>

namespace fathomly::http {

std::string FormatHTTPDate(std::chrono::system_clock::time_point time) {
  // Day and month names are fixed English words whatever the locale says.
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  // gmtime_r fills this local struct rather than a shared one, so several threads can format at
  // once.
  std::tm utc{};
  gmtime_r(&seconds, &utc);

  std::array<char, 40> text{};
  // tm_wday and tm_mon count from 0 for Sunday and January, which the order of the tables must
  // match; tm_year counts from 1900, so 106 prints as 2006.
  const int length = std::snprintf(text.data(), text.size(), "%s, %02d %s %04d %02d:%02d:%02d GMT",
                                   kDays[utc.tm_wday], utc.tm_mday, kMonths[utc.tm_mon],
                                   utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return std::string(text.data(), length > 0 ? static_cast<std::size_t>(length) : 0);
}

}  // namespace fathomly::http
