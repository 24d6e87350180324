#pragma once
// A blocking HTTP client for tests, over libcurl.

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace fathomly::testing {

struct HTTPResponse {
  long status = 0;                                  // 0 when the request failed
  std::string error;                                // curl's message when it failed
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string version;  // the HTTP version that answered: "1.0", "1.1" or "2"

  std::string Header(const std::string& lower_case_name) const;
};

struct HTTPRequestOptions {
  std::string method = "GET";
  std::vector<std::string> headers;  // "Name: value"
  std::chrono::milliseconds timeout{10000};
  bool http10 = false;
  // HTTP/1.1 only: over TLS libcurl otherwise offers h2 first (ALPN).
  bool http11 = false;
  std::string body;  // sent when not empty
  // For https:// URLs: the only CA trusted (the server is always verified),
  // and the client certificate and key to present, if any.
  std::string ca_file;
  std::string client_certificate_file;
  std::string client_key_file;
  // Offer TLS 1.0 and 1.1 only (at OpenSSL's security level 0, which they
  // need), to see whether a server takes them.
  bool old_tls_only = false;
  // "user:password", sent as basic authentication when not empty.
  std::string basic_auth;
};

HTTPResponse HTTPGet(const std::string& url, const HTTPRequestOptions& options = {});

// Polls the URL until it answers at all, or the time is up.
bool WaitUntilServing(const std::string& url, std::chrono::milliseconds timeout);
// The same with the request's options (for an https:// URL: its CA).
bool WaitUntilServing(const std::string& url, std::chrono::milliseconds timeout,
                      HTTPRequestOptions options);

}  // namespace fathomly::testing
