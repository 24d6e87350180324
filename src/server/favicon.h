#pragma once
// The page's icon at "/favicon.ico": a 32 x 32 icon built into the program.

#include <memory>
#include <string>

#include "http/handler.h"

namespace fathomly::server {

// The icon handler. Every method and query gets the icon.
class Favicon {
 public:
  explicit Favicon(std::string body);

  void ServeHTTP(http::ResponseWriter& w, const http::Request& r) const;
  void operator()(http::ResponseWriter& w, const http::Request& r) const { ServeHTTP(w, r); }

  const std::string& body() const { return *body_; }

 private:
  std::shared_ptr<const std::string> body_;
};

Favicon NewFavicon();

// The built-in icon as an ICO file: one 32 x 32 image, 32 bits per pixel
// with alpha, followed by its 1-bit mask.
const std::string& BuiltinIcon();

}  // namespace fathomly::server
