#include "http/query.h"

#include <algorithm>

#include "http/url_path.h"

namespace fathomly::http {
namespace {

Result<std::string> UnescapeFormText(std::string_view escaped) {
  std::string spaced(escaped);
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  return UnescapePath(spaced);
}

}  // namespace

Result<QueryValues> ParseQuery(std::string_view raw_query) {
  QueryValues values;
  while (!raw_query.empty()) {
    const std::size_t end = std::min(raw_query.find('&'), raw_query.size());
    const std::string_view pair = raw_query.substr(0, end);
    raw_query.remove_prefix(std::min(end + 1, raw_query.size()));
    if (pair.empty()) continue;

    const std::size_t equals = pair.find('=');
    Result<std::string> name = UnescapeFormText(pair.substr(0, equals));
    if (!name) return name.error();
    Result<std::string> value = UnescapeFormText(
        equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
    if (!value) return value.error();
    values[std::move(name).value()].push_back(std::move(value).value());
  }
  return values;
}

}  // namespace fathomly::http
