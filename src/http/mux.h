#pragma once
// The route table: maps request paths to handlers.
//
// A pattern without a final slash matches that path only; a pattern with one
// ("/static/") matches every path below it, the longest such pattern winning,
// and "/" therefore catches whatever nothing else claims. A request for a
// subtree's path without its slash ("/static") is redirected (301) to it
// unless an exact route claims it. Paths with repeated slashes or "." and
// ".." segments are redirected (301) to their clean form, query kept. Every
// method reaches the route; the Host header plays no part.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "http/handler.h"
#include "utils/result.h"

namespace fathomly::http {

class Mux {
 public:
  // Refuses an empty path, one without a leading "/", an empty handler and a
  // second registration of the same path.
  Status Handle(std::string path, Handler handler);

  // Safe to call from several threads at once once the routes are set.
  void ServeHTTP(ResponseWriter& w, const Request& r) const;

 private:
  // The handler whose pattern matches `path`, or nullptr.
  const Handler* Match(std::string_view path) const;
  // True when `path` lacks the final slash of a subtree route and no exact
  // route claims it.
  bool ShouldRedirectToSubtree(std::string_view path) const;

  std::map<std::string, Handler, std::less<>> routes_;
  std::vector<std::string> subtree_patterns_;  // longest first
};

}  // namespace fathomly::http
