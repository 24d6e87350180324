#include "https/pooled_http_client.h"

#include <algorithm>
#include <condition_variable>
#include <system_error>
#include <utility>

#include "https/connect_tunnel.h"
#include "https/http_exchange.h"
#include "https/tcp_stream.h"

namespace fathomly::https {

namespace {

// The answers of one batch as its calls end on the client's threads.
struct Batch {
  explicit Batch(std::size_t size) : answers(size), left(size) {}

  void Finish(std::size_t index, BatchAnswer answer) {
    const std::lock_guard lock(mutex);
    answers[index] = std::move(answer);
    if (--left == 0) done.notify_all();
  }

  std::mutex mutex;
  std::condition_variable done;
  std::vector<BatchAnswer> answers;  // guarded by mutex
  std::size_t left;                  // guarded by mutex
};

bool Failed(const Result<HTTPResponse>& response) {
  return !response.ok() || !response->body_read.ok();
}

}  // namespace

PooledHTTPClient::PooledHTTPClient(HTTPClientOptions options)
    : options_(std::move(options)), workers_(options_.max_connections) {}

// Made by the first HTTPS call rather than at start-up: a process that is
// never scraped never pays for TLS, and the port opens without waiting.
const Result<std::shared_ptr<const TrustAnchors>>& PooledHTTPClient::Trust() const {
  std::call_once(trust_once_,
                 [this] { trust_.emplace(TrustAnchors::Load(options_.ca_file, options_.ca_dir)); });
  return *trust_;
}

Result<HTTPResponse> PooledHTTPClient::Do(const HTTPRequest& request) {
  return Call(request, Clock::now() + options_.timeout);
}

std::vector<BatchAnswer> PooledHTTPClient::DoAll(const std::vector<HTTPRequest>& requests,
                                                 std::optional<Deadline> answer_by) {
  const Deadline limit = Clock::now() + options_.timeout;
  const bool batch_first = answer_by && *answer_by < limit;
  const Deadline deadline = batch_first ? *answer_by : limit;
  if (options_.http2 && !requests.empty()) {
    if (auto answers = DoAllOverH2(requests, deadline, batch_first)) return std::move(*answers);
  }
  const auto batch = std::make_shared<Batch>(requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    // The calls wait in line for a thread; the batch waits for all of them,
    // so the requests outlive every call.
    auto call = [this, batch, &request = requests[i], i, deadline, batch_first] {
      BatchAnswer answer;
      if (Clock::now() < deadline) {
        answer.response = Call(request, deadline);
      } else {
        answer.response = Error{"no time left to send the request"};
      }
      answer.finished = Clock::now();
      answer.out_of_time = batch_first && Failed(answer.response) && answer.finished >= deadline;
      batch->Finish(i, std::move(answer));
    };
    try {
      workers_.Post(std::move(call));
    } catch (const std::system_error& error) {
      batch->Finish(
          i, BatchAnswer{.response = Error{std::string("cannot start a thread: ") + error.what()},
                         .finished = Clock::now()});
    }
  }
  std::unique_lock lock(batch->mutex);
  batch->done.wait(lock, [&batch] { return batch->left == 0; });
  return std::move(batch->answers);
}

std::optional<std::vector<BatchAnswer>> PooledHTTPClient::DoAllOverH2(
    const std::vector<HTTPRequest>& requests, Deadline deadline, bool batch_first) {
  std::vector<H2Request> h2_requests;
  std::optional<Route> route;
  for (const HTTPRequest& request : requests) {
    const Result<URL> url = ParseURL(request.url);
    if (!url.ok() || url->scheme != "https") return std::nullopt;
    Result<Route> this_route = RouteFor(*url);
    if (!this_route.ok() || (route && route->key != this_route->key)) return std::nullopt;
    if (!route) route = std::move(*this_route);
    h2_requests.push_back(H2Request{*url, request.headers});
  }
  std::unique_ptr<H2Connection> connection;
  {
    const std::lock_guard lock(mutex_);
    if (std::find(without_h2_.begin(), without_h2_.end(), route->key) != without_h2_.end()) {
      return std::nullopt;
    }
    for (auto it = idle_h2_.begin(); it != idle_h2_.end(); ++it) {
      if (it->key != route->key) continue;
      connection = std::move(it->connection);
      idle_h2_.erase(it);
      break;
    }
  }
  const auto failed = [&requests](std::size_t i, const Error& error) {
    return Error{"Get \"" + RedactedURL(requests[i].url) + "\": " + error.message};
  };
  const auto all_failed = [&](const Error& error) {
    std::vector<BatchAnswer> answers(requests.size());
    for (std::size_t i = 0; i < answers.size(); ++i) {
      answers[i].response = failed(i, error);
      answers[i].finished = Clock::now();
      answers[i].out_of_time = batch_first && Clock::now() >= deadline;
    }
    return answers;
  };
  // A new connection: the server's choice decides the batch's protocol.
  const auto open = [&]() -> std::optional<Error> {
    std::string alpn;
    Result<std::unique_ptr<ByteStream>> opened = Open(*route, deadline, true, &alpn);
    if (!opened.ok()) return opened.error();
    if (alpn != "h2") {
      // Remembered for the client's life. The connection carries the first
      // HTTP/1.1 call of the batch: it goes to the pool as one just made.
      const std::lock_guard lock(mutex_);
      without_h2_.push_back(route->key);
      KeepIdleLocked(route->key, std::move(*opened), /*fresh=*/true);
      return std::nullopt;
    }
    connection = std::make_unique<H2Connection>(std::move(*opened));
    return std::nullopt;
  };
  const bool reused = connection != nullptr;
  if (!reused) {
    if (std::optional<Error> error = open()) return all_failed(*error);
    if (connection == nullptr) return std::nullopt;  // HTTP/1.1 it is
  }
  bool nothing_answered = false;
  std::vector<H2Answer> answers = connection->Exchange(h2_requests, deadline, nothing_answered);
  // A kept-alive connection that the server closed or sent GOAWAY on while
  // it sat idle answers nothing: the batch goes once more, on a new one.
  if (reused && nothing_answered && Clock::now() < deadline) {
    connection.reset();
    if (std::optional<Error> error = open()) return all_failed(*error);
    if (connection == nullptr) return std::nullopt;
    answers = connection->Exchange(h2_requests, deadline, nothing_answered);
  }
  if (connection->usable()) {
    const std::lock_guard lock(mutex_);
    if (idle_h2_.size() < options_.max_connections) {
      idle_h2_.push_back({route->key, std::move(connection)});
    }
  }
  std::vector<BatchAnswer> batch(requests.size());
  for (std::size_t i = 0; i < batch.size(); ++i) {
    BatchAnswer& answer = batch[i];
    answer.response = std::move(answers[i].response);
    if (!answer.response.ok()) {
      answer.response = failed(i, answer.response.error());
    } else if (!answer.response->body_read.ok()) {
      answer.response->body_read = failed(i, answer.response->body_read.error());
    }
    answer.finished = answers[i].finished;
    answer.out_of_time = batch_first && Failed(answer.response) && answer.finished >= deadline;
  }
  return batch;
}

Result<HTTPResponse> PooledHTTPClient::Call(const HTTPRequest& request, Deadline deadline) {
  const auto failed = [&](const Error& error) {
    return Error{"Get \"" + RedactedURL(request.url) + "\": " + error.message};
  };
  const Result<URL> url = ParseURL(request.url);
  if (!url.ok()) return failed(url.error());
  const Result<Route> route = RouteFor(*url);
  if (!route.ok()) return failed(route.error());

  // A plain-HTTP request through a proxy names the whole URL; everything
  // else goes to the server itself, directly or through a tunnel.
  const bool forwarded = route->proxy && url->scheme == "http";
  const Result<std::string> text = RequestText(
      request, *url, forwarded ? "http://" + url->Authority() + url->target : url->target,
      forwarded ? route->proxy->authorization : std::string());
  if (!text.ok()) return failed(text.error());

  Result<HTTPResponse> response = Send(*route, *text, deadline);
  if (!response.ok()) return failed(response.error());
  if (!response->body_read.ok()) response->body_read = failed(response->body_read.error());
  return response;
}

Result<HTTPResponse> PooledHTTPClient::Send(const Route& route, const std::string& request_text,
                                            Deadline deadline) {
  std::unique_ptr<ByteStream> stream = TakeIdle(route.key);
  const bool reused = stream != nullptr;
  if (!reused) {
    Result<std::unique_ptr<ByteStream>> opened = Open(route, deadline);
    if (!opened.ok()) return opened.error();
    stream = std::move(*opened);
  }
  ExchangeOutcome outcome;
  Result<HTTPResponse> response = Exchange(*stream, request_text, deadline, outcome);
  // A kept-alive connection that the server closed while it sat idle fails
  // before any answer: the request goes once more, on a new connection.
  if (!response.ok() && reused && outcome.nothing_received && Clock::now() < deadline) {
    Result<std::unique_ptr<ByteStream>> opened = Open(route, deadline);
    if (!opened.ok()) return opened.error();
    stream = std::move(*opened);
    response = Exchange(*stream, request_text, deadline, outcome);
  }
  if (response.ok() && response->body_read.ok() && outcome.reusable) {
    KeepIdle(route.key, std::move(stream));
  }
  return response;
}

Result<PooledHTTPClient::Route> PooledHTTPClient::RouteFor(const URL& url) const {
  Result<std::optional<Proxy>> proxy = options_.proxies.For(url);
  if (!proxy.ok()) return proxy.error();
  Route route{url, std::move(*proxy), url.scheme + "://" + url.HostAndPort()};
  if (route.proxy) route.key += " via " + JoinHostPort(route.proxy->host, route.proxy->port);
  return route;
}

Result<std::unique_ptr<ByteStream>> PooledHTTPClient::Open(const Route& route, Deadline deadline,
                                                           bool offer_h2, std::string* alpn) const {
  const URL& url = route.url;
  Result<std::unique_ptr<TCPStream>> tcp =
      route.proxy ? TCPStream::Connect(route.proxy->host, route.proxy->port, deadline)
                  : TCPStream::Connect(url.host, url.port, deadline);
  // A proxy that cannot be reached must not read like an unreachable API.
  if (!tcp.ok() && route.proxy) return Error{"proxyconnect tcp: " + tcp.error().message};
  if (!tcp.ok()) return tcp.error();
  if (url.scheme == "http") return std::unique_ptr<ByteStream>(std::move(*tcp));

  if (route.proxy) {
    if (const Status tunnel = OpenTunnel(**tcp, *route.proxy, url, deadline); !tunnel.ok()) {
      return tunnel.error();
    }
  }
  const Result<std::shared_ptr<const TrustAnchors>>& trust = Trust();
  if (!trust.ok()) return trust.error();
  Result<std::unique_ptr<TLSStream>> tls =
      TLSStream::Handshake(std::move(*tcp), *trust, url.host, deadline, offer_h2);
  if (!tls.ok()) return tls.error();
  if (alpn != nullptr) *alpn = (*tls)->alpn();
  return std::unique_ptr<ByteStream>(std::move(*tls));
}

std::unique_ptr<ByteStream> PooledHTTPClient::TakeIdle(const std::string& key) {
  const std::lock_guard lock(mutex_);
  for (auto it = idle_.rbegin(); it != idle_.rend();) {
    if (it->key != key) {
      ++it;
      continue;
    }
    std::unique_ptr<ByteStream> stream = std::move(it->stream);
    const bool fresh = it->fresh;
    it = decltype(it)(idle_.erase(std::next(it).base()));
    // One the server closed, or that has stray bytes waiting, is dropped.
    // One just made has not sat idle: what waits on it is the end of its
    // handshake (a TLS 1.3 server's session tickets), read with the answer.
    if (fresh || stream->IdleAndOpen()) return stream;
  }
  return nullptr;
}

void PooledHTTPClient::KeepIdle(std::string key, std::unique_ptr<ByteStream> stream) {
  const std::lock_guard lock(mutex_);
  KeepIdleLocked(std::move(key), std::move(stream), /*fresh=*/false);
}

void PooledHTTPClient::KeepIdleLocked(std::string key, std::unique_ptr<ByteStream> stream,
                                      bool fresh) {
  if (idle_.size() >= options_.max_connections) {
    if (idle_.empty()) return;
    idle_.erase(idle_.begin());  // the one idle longest
  }
  idle_.push_back({std::move(key), std::move(stream), fresh});
}

}  // namespace fathomly::https
