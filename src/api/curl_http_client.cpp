/*
 * Runs one HTTP GET per Do call on a pooled libcurl handle. Do builds the header list, borrows a
 * handle, points its options at a Transfer on the stack and lets curl_easy_perform fill that
 * through OnBody and OnHeader. Whether the final headers had arrived then decides between a plain
 * error and a response that carries the failure in body_read.
 */
#include "api/curl_http_client.h"

#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>

namespace fathomly::api {
namespace {

// The function-local static runs curl_global_init once, even when several threads create their
// first client together.
void InitCurlOnce() {
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  static_cast<void>(result);
}

struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// What one call collects while libcurl runs it.
struct Transfer {
  CURL* handle = nullptr;
  std::string body;
  bool headers_done = false;  // the final answer's status line and headers arrived
};

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  // An exception must not pass through libcurl's C frames, so a failed append becomes a short
  // count.
  try {
    transfer->body.append(data, size * count);
  } catch (...) {
    return 0;  // libcurl ends the call with a write error
  }
  return size * count;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  // An empty line ends a block of headers. When a 100 answer is followed by a 200, the first empty
  // line leaves headers_done false and the second sets it.
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
    // Interim 1xx answers are followed by the real one.
    if (status >= 200) transfer->headers_done = true;
  }
  return size * count;
}

// A value with a line break or NUL would end the header early and let the
// rest pass as headers of its own.
bool IsSafeHeaderText(std::string_view text) {
  // The length is given because a view made from the plain literal would end before its NUL.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

Result<HeaderList> BuildHeaders(const HTTPRequest& request) {
  HeaderList list;
  for (const auto& [name, value] : request.headers) {
    if (!IsSafeHeaderText(name) || !IsSafeHeaderText(value) || name.empty() ||
        name.find(':') != std::string::npos) {
      return Error{"invalid header field for \"" + name + "\""};
    }
    // "Name:" with nothing after it would make libcurl drop the header;
    // "Name;" sends it with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* extended = curl_slist_append(list.get(), line.c_str());
    // A failed append leaves the old list untouched, so list still owns it and frees it on return.
    if (extended == nullptr) return Error{"out of memory building the request headers"};
    // The extended list usually has the same head as before: a reset without this release would
    // free the nodes it is about to own.
    static_cast<void>(list.release());
    list.reset(extended);
  }
  return list;
}

// Everything is set anew for each call, as the pool resets a handle on release. libcurl copies the
// option strings but keeps bare pointers to headers, transfer and error_buffer, so these three
// must live until the transfer has ended.
void SetCallOptions(CURL* handle, const CurlOptions& options, const HTTPRequest& request,
                    curl_slist* headers, Transfer& transfer, char* error_buffer) {
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "fathomly");
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);  // threads: no SIGALRM for time-outs
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  if (!options.ca_file.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, options.ca_file.c_str());
}

Error CallError(const HTTPRequest& request, CURLcode code, const char* error_buffer) {
  // libcurl may leave the buffer empty; the general text for the code then stands in.
  const std::string_view detail =
      error_buffer[0] != '\0' ? std::string_view(error_buffer) : curl_easy_strerror(code);
  return Error{"Get \"" + request.url + "\": " + std::string(detail)};
}

// Hands the handle back to the pool on every way out of a call.
class PooledHandle {
 public:
  PooledHandle(EasyHandlePool& pool) : pool_(pool), handle_(pool.Acquire()) {}
  ~PooledHandle() { pool_.Release(std::move(handle_)); }
  PooledHandle(const PooledHandle&) = delete;
  PooledHandle& operator=(const PooledHandle&) = delete;
  CURL* get() const { return handle_.get(); }

 private:
  EasyHandlePool& pool_;
  EasyHandle handle_;
};

}  // namespace

std::string CaFileFromEnvironment() {
  const char* bundle = std::getenv("CURL_CA_BUNDLE");
  return bundle != nullptr ? std::string(bundle) : std::string();
}

// The comma operator runs the global initialisation before any member is built, because building
// caches_ already calls into libcurl.
CurlHTTPClient::CurlHTTPClient(CurlOptions options)
    : options_((InitCurlOnce(), std::move(options))),
      pool_(caches_.get(), options_.max_idle_handles) {}

Result<HTTPResponse> CurlHTTPClient::Do(const HTTPRequest& request) {
  Result<HeaderList> headers = BuildHeaders(request);
  if (!headers.ok()) return Error{"Get \"" + request.url + "\": " + headers.error().message};

  // Declared after headers, so that the handle is reset and given back before the list it points
  // to is freed.
  const PooledHandle handle(pool_);
  if (handle.get() == nullptr) return Error{"Get \"" + request.url + "\": out of memory"};

  Transfer transfer;
  transfer.handle = handle.get();
  char error_buffer[CURL_ERROR_SIZE] = {};
  SetCallOptions(handle.get(), options_, request, headers->get(), transfer, error_buffer);
  const CURLcode code = curl_easy_perform(handle.get());

  // Without the final headers there is no answer to hand over. After them, as with a 200 whose
  // body breaks off at the time limit, the status and the partial body are kept and the error goes
  // into body_read.
  if (code != CURLE_OK && !transfer.headers_done) return CallError(request, code, error_buffer);

  HTTPResponse response;
  curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &response.status_code);
  response.body = std::move(transfer.body);
  if (code != CURLE_OK) response.body_read = CallError(request, code, error_buffer);
  return response;
}

}  // namespace fathomly::api
