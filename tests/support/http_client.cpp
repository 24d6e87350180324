/*
 * Runs one blocking libcurl transfer per HTTPGet call: the options become settings of a fresh
 * handle, callbacks gather headers and body into the response while curl_easy_perform runs, and
 * status and version are read from the handle only after it succeeds. A failure therefore shows as
 * status 0 with an error text. WaitUntilServing builds on that by repeating the request until the
 * status is no longer 0.
 */
#include "http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <thread>

namespace fathomly::testing {
namespace {

// libcurl may deliver the body in several pieces, so each is appended; returning a smaller count
// would make it abort the transfer.
size_t AppendBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

size_t AppendHeader(char* data, size_t size, size_t count, void* user) {
  auto* headers = static_cast<std::multimap<std::string, std::string>*>(user);
  std::string line(data, size * count);
  const auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    // When the value is blank, nothing is found and npos + 1 wraps to 0, so the whole value is
    // erased.
    value.erase(value.find_last_not_of(" \t\r\n") + 1);
    headers->emplace(name, value);
  }
  return size * count;
}

std::string VersionText(CURL* curl) {
  long version = 0;
  curl_easy_getinfo(curl, CURLINFO_HTTP_VERSION, &version);
  switch (version) {
    case CURL_HTTP_VERSION_1_0:
      return "1.0";
    case CURL_HTTP_VERSION_1_1:
      return "1.1";
    case CURL_HTTP_VERSION_2_0:
      return "2";
    default:
      return "";
  }
}

}  // namespace

// AppendHeader stores names in lower case, so a capital in the argument finds nothing. A missing
// header and an empty one both give "".
std::string HTTPResponse::Header(const std::string& lower_case_name) const {
  const auto found = headers.find(lower_case_name);
  return found == headers.end() ? "" : found->second;
}

HTTPResponse HTTPGet(const std::string& url, const HTTPRequestOptions& options) {
  HTTPResponse response;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  curl_slist* header_list = nullptr;
  for (const auto& header : options.headers)
    header_list = curl_slist_append(header_list, header.c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers_owner(header_list,
                                                                            curl_slist_free_all);
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, options.method.c_str());
  // The custom method only changes the word sent; without NOBODY libcurl would wait for the body
  // that the content-length of a HEAD answer announces.
  if (options.method == "HEAD") curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
  if (!options.body.empty()) {
    // libcurl keeps only the pointer, so the body must live until the transfer ends; the explicit
    // size lets it hold zero bytes.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, options.body.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(options.body.size()));
  }
  if (options.http10) curl_easy_setopt(curl.get(), CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
  if (options.http11) curl_easy_setopt(curl.get(), CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, header_list);
  if (!options.ca_file.empty())
    curl_easy_setopt(curl.get(), CURLOPT_CAINFO, options.ca_file.c_str());
  if (!options.client_certificate_file.empty()) {
    curl_easy_setopt(curl.get(), CURLOPT_SSLCERT, options.client_certificate_file.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_SSLKEY, options.client_key_file.c_str());
  }
  if (options.old_tls_only) {
    curl_easy_setopt(curl.get(), CURLOPT_SSLVERSION,
                     static_cast<long>(CURL_SSLVERSION_TLSv1_0) |
                         static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_1));
    curl_easy_setopt(curl.get(), CURLOPT_SSL_CIPHER_LIST, "DEFAULT:@SECLEVEL=0");
  }
  if (!options.basic_auth.empty()) {
    curl_easy_setopt(curl.get(), CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(curl.get(), CURLOPT_USERPWD, options.basic_auth.c_str());
  }
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, AppendHeader);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &response.headers);
  const CURLcode code = curl_easy_perform(curl.get());
  // Headers and body received before the failure stay in the response, but the status stays 0.
  if (code != CURLE_OK) {
    response.error = curl_easy_strerror(code);
    return response;
  }
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &response.status);
  response.version = VersionText(curl.get());
  return response;
}

bool WaitUntilServing(const std::string& url, std::chrono::milliseconds timeout) {
  return WaitUntilServing(url, timeout, HTTPRequestOptions{});
}

// The deadline is checked only between attempts, so one begun just before it can overrun by about
// a second. A timeout of 0 sends nothing and returns false.
bool WaitUntilServing(const std::string& url, std::chrono::milliseconds timeout,
                      HTTPRequestOptions options) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    options.timeout = std::chrono::milliseconds(1000);
    // An error status such as 404 or 500 counts as serving too.
    if (HTTPGet(url, options).status != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace fathomly::testing
