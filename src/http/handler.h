#pragma once
// The request/response types every handler of the HTTP server sees. They know
// nothing of Beast, so modules that only write handlers stay cheap to build.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fathomly::http {

// Header fields in arrival order; names compare case-insensitively.
class Header {
 public:
  // First value of the field, or "" when absent.
  std::string Get(std::string_view name) const;
  // All values of the field, in order.
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every value of the field with this one.
  void Set(std::string_view name, std::string value);
  void Add(std::string_view name, std::string value);
  void Del(std::string_view name);

  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

struct Request {
  std::string method;     // "GET", "HEAD", ... as sent
  std::string target;     // the request target as sent, e.g. "/metrics?x=1"
  std::string path;       // the target's path, percent-decoded
  std::string raw_query;  // what follows "?", without it
  unsigned version = 11;  // 10 for HTTP/1.0, 11 for HTTP/1.1
  Header header;
  std::string body;
  std::string remote_address;  // "ip:port" of the peer
};

// Collects one answer. Handlers set headers, then the status, then write the
// body; the server sends it when the handler is done. The first WriteHeader
// wins; Write without WriteHeader means status 200.
class ResponseWriter {
 public:
  using Finish = std::function<void()>;

  ResponseWriter() = default;
  ResponseWriter(const ResponseWriter&) = delete;
  ResponseWriter& operator=(const ResponseWriter&) = delete;

  Header& header() { return header_; }
  const Header& header() const { return header_; }
  void WriteHeader(int status);
  void Write(std::string_view data);

  int status() const { return status_; }
  bool wrote_header() const { return wrote_header_; }
  const std::string& body() const { return body_; }
  std::string& mutable_body() { return body_; }

  // Keeps the exchange open after the handler returns, for handlers that
  // finish their answer on another thread. The writer and the request stay
  // valid until the returned function is called, which must happen exactly
  // once, from any thread; the server then sends the answer. A second call
  // does nothing, and dropping every copy uncalled counts as the call. When a
  // handler defers more than once, the answer waits for every deferral.
  Finish Defer();
  bool deferred() const { return deferred_; }

  // Used by the server: what Defer() hands out calls this.
  void set_on_finish(Finish on_finish) { on_finish_ = std::move(on_finish); }

  class Deferral;  // shared by the functions Defer() hands out

 private:
  Header header_;
  std::string body_;
  int status_ = 200;
  bool wrote_header_ = false;
  bool deferred_ = false;
  Finish on_finish_;
  std::weak_ptr<Deferral> deferral_;
};

using Handler = std::function<void(ResponseWriter&, const Request&)>;

// The standard not-found answer: 404, "404 page not found\n".
void NotFound(ResponseWriter& w, const Request& r);
// A plain-text error answer: the text and a line feed, with
// "text/plain; charset=utf-8" and "X-Content-Type-Options: nosniff".
void Error(ResponseWriter& w, std::string_view text, int status);

// Wraps a handler that blocks (a scrape takes seconds) so that it runs on a
// thread of its own and never on the server's I/O threads.
Handler RunOnOwnThread(Handler handler);

}  // namespace fathomly::http
