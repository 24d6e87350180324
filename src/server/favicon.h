#pragma once
// The page's icon at "/favicon.ico": a 32 x 32 icon built into the program.

#include <string>

#include "http/handler.h"

namespace fathomly::server {

// The icon handler. Every method and query gets the icon.
class Favicon {
 public:
  void ServeHTTP(http::ResponseWriter& w, const http::Request& r) const;
  void operator()(http::ResponseWriter& w, const http::Request& r) const { ServeHTTP(w, r); }
};

Favicon NewFavicon();

// The built-in icon as an ICO file: one 32 x 32 image, 32 bits per pixel
// with alpha, followed by its 1-bit mask. Drawn by the first call, not at
// start-up: drawing it takes longer than the rest of start-up, and most
// processes are only ever scraped.
const std::string& BuiltinIcon();

}  // namespace fathomly::server
