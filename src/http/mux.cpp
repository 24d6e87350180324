#include "http/mux.h"

#include <algorithm>

#include "http/redirect.h"
#include "http/url_path.h"

namespace fathomly::http {
namespace {

constexpr int kMovedPermanently = 301;

// The redirect target for `path`: escaped, with the request's query.
std::string RedirectURL(std::string_view path, const Request& r) {
  std::string url = EscapePath(path);
  if (!r.raw_query.empty()) url += "?" + r.raw_query;
  return url;
}

}  // namespace

Status Mux::Handle(std::string path, Handler handler) {
  if (path.empty()) return fathomly::Error{"http: invalid pattern"};
  if (path.front() != '/') return fathomly::Error{"http: pattern must begin with \"/\": " + path};
  if (!handler) return fathomly::Error{"http: nil handler for " + path};
  if (routes_.contains(path)) return fathomly::Error{"http: multiple registrations for " + path};

  if (path.back() == '/') {
    const auto longer = [](const std::string& a, const std::string& b) {
      return a.size() > b.size();
    };
    subtree_patterns_.insert(
        std::upper_bound(subtree_patterns_.begin(), subtree_patterns_.end(), path, longer), path);
  }
  routes_.emplace(std::move(path), std::move(handler));
  return {};
}

const Handler* Mux::Match(std::string_view path) const {
  if (const auto exact = routes_.find(path); exact != routes_.end()) return &exact->second;
  for (const std::string& pattern : subtree_patterns_) {
    if (path.starts_with(pattern)) return &routes_.find(pattern)->second;
  }
  return nullptr;
}

bool Mux::ShouldRedirectToSubtree(std::string_view path) const {
  if (path.empty() || path.back() == '/' || routes_.contains(path)) return false;
  return routes_.contains(std::string(path) + "/");
}

void Mux::ServeHTTP(ResponseWriter& w, const Request& r) const {
  if (r.target == "*") {
    if (r.version >= 11) w.header().Set("Connection", "close");
    w.WriteHeader(400);
    return;
  }

  // A CONNECT request names an authority, not a path: it is not cleaned.
  const std::string path = r.method == "CONNECT" ? r.path : CleanPath(r.path);
  if (ShouldRedirectToSubtree(path)) {
    Redirect(w, r, RedirectURL(path + "/", r), kMovedPermanently);
    return;
  }
  if (path != r.path) {
    Redirect(w, r, RedirectURL(path, r), kMovedPermanently);
    return;
  }

  if (const Handler* handler = Match(path)) {
    (*handler)(w, r);
  } else {
    NotFound(w, r);
  }
}

}  // namespace fathomly::http
