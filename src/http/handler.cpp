#include "http/handler.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "http/thread_cache.h"
#include "utils/ascii.h"

namespace fathomly::http {
std::string Header::Get(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (utils::EqualsIgnoringAsciiCase(key, name)) return value;
  }
  return "";
}

std::vector<std::string> Header::Values(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : fields_) {
    if (utils::EqualsIgnoringAsciiCase(key, name)) values.push_back(value);
  }
  return values;
}

bool Header::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(), [name](const auto& field) {
    return utils::EqualsIgnoringAsciiCase(field.first, name);
  });
}

void Header::Set(std::string_view name, std::string value) {
  Del(name);
  Add(name, std::move(value));
}

void Header::Add(std::string_view name, std::string value) {
  fields_.emplace_back(std::string(name), std::move(value));
}

void Header::Del(std::string_view name) {
  std::erase_if(fields_, [name](const auto& field) {
    return utils::EqualsIgnoringAsciiCase(field.first, name);
  });
}

void ResponseWriter::WriteHeader(int status) {
  if (wrote_header_) return;
  wrote_header_ = true;
  status_ = status;
}

void ResponseWriter::Write(std::string_view data) {
  WriteHeader(200);
  body_.append(data);
}

// What every function handed out by Defer() shares. The exchange finishes
// when the last deferral has been finished: a handler run on its own thread
// may defer once more inside, and the answer must wait for that inner part.
// A deferral whose functions are all dropped without a call counts as
// finished, so a forgetful handler cannot hold its connection forever.
class ResponseWriter::Deferral {
 public:
  explicit Deferral(Finish on_finish) : on_finish_(std::move(on_finish)) {}
  Deferral(const Deferral&) = delete;
  Deferral& operator=(const Deferral&) = delete;
  ~Deferral() {
    try {
      if (on_finish_) on_finish_();
    } catch (...) {
      // Nothing can be reported from here; the server closes the exchange.
    }
  }

 private:
  Finish on_finish_;
};

namespace {

// One call of a Finish counts once, however often it is called.
class DeferralHandle {
 public:
  explicit DeferralHandle(std::shared_ptr<ResponseWriter::Deferral> deferral)
      : deferral_(std::move(deferral)) {}

  void Finish() {
    std::call_once(once_, [this] { deferral_.reset(); });
  }

 private:
  std::shared_ptr<ResponseWriter::Deferral> deferral_;
  std::once_flag once_;
};

}  // namespace

ResponseWriter::Finish ResponseWriter::Defer() {
  // All deferrals of one exchange share one Deferral; it fires when the last
  // handle lets go of it.
  std::shared_ptr<Deferral> deferral = deferral_.lock();
  if (!deferral) {
    deferral = std::make_shared<Deferral>(on_finish_);
    deferral_ = deferral;
  }
  // Written only once: the server reads it while a handler thread may defer
  // again.
  if (!deferred_) deferred_ = true;
  auto handle = std::make_shared<DeferralHandle>(std::move(deferral));
  return [handle] { handle->Finish(); };
}

void NotFound(ResponseWriter& w, const Request&) { Error(w, "404 page not found", 404); }

void Error(ResponseWriter& w, std::string_view text, int status) {
  w.header().Del("Content-Length");
  w.header().Set("Content-Type", "text/plain; charset=utf-8");
  w.header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  w.Write(text);
  w.Write("\n");
}

namespace {

// Threads for the handlers that block. One that has finished waits two
// minutes for the next request, longer than the usual scrape intervals; four
// waiting threads cover a few scrapers, and a burst of scrapes leaves no
// more than that behind.
ThreadCache& ScrapeThreads() {
  static ThreadCache threads(std::chrono::minutes(2), 4);
  return threads;
}

}  // namespace

Handler RunOnOwnThread(Handler handler) {
  return [handler = std::move(handler)](ResponseWriter& w, const Request& r) {
    ResponseWriter::Finish finish = w.Defer();
    auto run = [handler, &w, &r] {
      try {
        handler(w, r);
      } catch (...) {
        if (!w.wrote_header()) Error(w, "Internal Server Error", 500);
      }
    };
    try {
      // The answer is released once the thread counts as free again, so the
      // scraper's next request finds it waiting.
      ScrapeThreads().Run(std::move(run), finish);
    } catch (const std::system_error&) {
      // No thread to be had: answer at once rather than block an I/O thread.
      Error(w, "Service Unavailable", 503);
      finish();
    }
  };
}

}  // namespace fathomly::http
