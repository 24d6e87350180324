/*
 * Serves one scrape per call: gather, choose a format, encode, compress if wanted, then answer.
 * The status waits until the body is complete, so a failure on the way can still become a 500
 * through AnswerError. HandlerFor decides once, when the handler is built, which error counter is
 * used. The handler shares ownership of that counter and of the gatherer, which keeps both alive.
 */
#include "prom/metrics_handler.h"

#include <string>
#include <utility>

#include "prom/format.h"
#include "prom/gzip.h"
#include "prom/handler_errors.h"
#include "prom/negotiation.h"

namespace fathomly::prom {
namespace {

constexpr int kInternalServerError = 500;

void AnswerError(http::ResponseWriter& w, const std::string& error) {
  // The error text goes out uncompressed, so a Content-Encoding left on the response would make
  // the client try to decompress plain text.
  w.header().Del("Content-Encoding");
  http::Error(w, "An error has occurred while serving metrics:\n\n" + error, kInternalServerError);
}

// The registered counter, or the reason it cannot be used.
Result<std::shared_ptr<HandlerErrors>> RegisterErrorCounter(Registry& registry) {
  auto registered = registry.RegisterOrExisting(std::make_shared<HandlerErrors>());
  if (!registered) {
    return Error{"registering the metric handler's error counter: " + registered.error().what()};
  }
  // The registry may hand back a collector registered earlier, so its real type is checked before
  // it is used as the counter.
  auto counter = std::dynamic_pointer_cast<HandlerErrors>(registered.value());
  if (!counter) {
    return Error{"registering the metric handler's error counter: another collector uses its name"};
  }
  return counter;
}

class MetricsHandler {
 public:
  MetricsHandler(std::shared_ptr<const Gatherer> gatherer, std::shared_ptr<HandlerErrors> errors,
                 bool enable_open_metrics)
      : gatherer_(std::move(gatherer)),
        errors_(std::move(errors)),
        enable_open_metrics_(enable_open_metrics) {}

  void operator()(http::ResponseWriter& w, const http::Request& r) const {
    auto families = gatherer_->Gather();
    if (!families) {
      errors_->Inc(ErrorCause::kGathering);
      AnswerError(w, families.error().what());
      return;
    }
    const Format format = NegotiateFormat(r.header.Get("Accept"), enable_open_metrics_);
    auto body = Encode(format, families.value());
    if (body && NegotiateGzip(r.header.Values("Accept-Encoding"))) {
      body = GzipCompress(body.value());
      if (body) w.header().Set("Content-Encoding", "gzip");
    }
    // Reached by a failed Encode and a failed GzipCompress alike, since both leave their result in
    // body; both count as encoding errors.
    if (!body) {
      errors_->Inc(ErrorCause::kEncoding);
      AnswerError(w, body.error().what());
      return;
    }
    w.header().Set("Content-Type", std::string(ContentType(format)));
    w.header().Set("Vary", "Accept-Encoding");
    w.WriteHeader(200);
    w.Write(body.value());
  }

 private:
  std::shared_ptr<const Gatherer> gatherer_;
  std::shared_ptr<HandlerErrors> errors_;
  bool enable_open_metrics_;
};

}  // namespace

http::Handler HandlerFor(std::shared_ptr<const Gatherer> gatherer, HandlerOpts opts) {
  // opts.error_counter matters only in this branch; with a registry it is not looked at.
  if (!opts.registry) {
    auto errors =
        opts.error_counter ? std::move(opts.error_counter) : std::make_shared<HandlerErrors>();
    return MetricsHandler(std::move(gatherer), std::move(errors), opts.enable_open_metrics);
  }
  auto errors = RegisterErrorCounter(*opts.registry);
  if (!errors) {
    // Only a programming error gets here (a foreign collector holding the
    // counter's name); every scrape then reports it instead of serving.
    const std::string message = errors.error().what();
    // message is captured by value because errors ends with this function while the handler lives
    // on.
    return [message](http::ResponseWriter& w, const http::Request&) { AnswerError(w, message); };
  }
  return MetricsHandler(std::move(gatherer), std::move(errors.value()), opts.enable_open_metrics);
}

}  // namespace fathomly::prom
