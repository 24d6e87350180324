#pragma once
// The landing page at "/": the exporter's name, a line on what it serves,
// links to its other pages and its documentation, and its version. It is rendered once, at set-up,
// and then served from memory.

#include <memory>
#include <string>
#include <vector>

#include "http/handler.h"
#include "utils/result.h"

namespace fathomly::server {

struct LandingPageLinks {
  std::string address;  // placed verbatim in the anchor's href
  std::string text;
};

struct LandingPageConfig {
  std::string css;  // empty: the built-in style sheet
  std::string name;
  std::string description;              // one line under the name; empty: none
  std::vector<LandingPageLinks> links;  // in display order
  std::string version;
};

class LandingPageHandler {
 public:
  explicit LandingPageHandler(std::string landing_page);

  // "/" gets the page, whatever the method or query; every other path that
  // reaches this handler gets the standard 404.
  void ServeHTTP(http::ResponseWriter& w, const http::Request& r) const;
  void operator()(http::ResponseWriter& w, const http::Request& r) const { ServeHTTP(w, r); }

  const std::string& landing_page() const { return *landing_page_; }

 private:
  // Shared, so that copies of the handler in the route table cost nothing.
  std::shared_ptr<const std::string> landing_page_;
};

// Values are inserted as they are, without HTML escaping.
Result<LandingPageHandler> NewLandingPage(const LandingPageConfig& config);

// The style sheet used when the configuration gives none.
const std::string& BuiltinStyleSheet();

}  // namespace fathomly::server
