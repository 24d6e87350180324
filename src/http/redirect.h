#pragma once
// The redirect answer: a Location header and, for GET, a short HTML body
// that older user agents show instead of following.

#include <string_view>

#include "http/handler.h"

namespace fathomly::http {

// Answers with `status` (a 3xx code) and Location `url`. A relative url is
// made absolute against the request's path and cleaned, keeping a final
// slash and the query. GET and HEAD get "text/html; charset=utf-8" and GET a
// link body, unless the handler had already set a Content-Type.
void Redirect(ResponseWriter& w, const Request& r, std::string_view url, int status);

}  // namespace fathomly::http
