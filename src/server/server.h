#pragma once
// The exporter server: builds the registry and the NextDNS collector, runs the
// set-up stages in their fixed order, dispatches requests through the handler
// chain to the route table, and stops gracefully.

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/command_line.h"
#include "config/config.h"
#include "http/handler.h"
#include "http/mux.h"
#include "http/server.h"
#include "prom/registry.h"
#include "server/request.h"
#include "utils/result.h"

namespace fathomly::server {

class Server {
 public:
  Server(std::string name, std::string version);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void PrintVersion() const;
  // Runs the set-up stages over the process arguments. A malformed command
  // line or a help request ends the process inside the flag parser.
  Status SetUp(int argc, char** argv);
  // Starts the signal task, then serves HTTP until Stop shuts the server
  // down (ok) or listening fails (the error).
  Status Run();
  // Graceful shutdown with a one-second deadline. Returns false when
  // requests were still in flight at the deadline.
  bool Stop();
  // Closes the exit signal; only the first call does anything.
  void Exit();
  // Blocks until the exit signal is closed.
  void WaitForExit() const;

  void Use(HandlerFunc handler);
  // The dispatcher: the handler chain, then the route table.
  void ServeHTTP(http::ResponseWriter& w, const http::Request& r) const;

  // The bound port once Run listens (useful when the configured port is 0).
  int ListeningPort() const;

  std::string Name;
  std::string Version;
  config::Config CommonConfig;
  std::optional<fathomly::Error> Error;  // written by the run task only

 private:
  friend Result<std::unique_ptr<Server>> NewServer(const std::string&, const std::string&);
  std::string getName() const { return Name; }
  void parse(int argc, char** argv);
  Status setupLog();
  Status setupHttpServer();
  void healthzHandler(http::ResponseWriter& w, const http::Request& r) const;

  std::shared_ptr<prom::Registry> promReg;
  std::vector<HandlerFunc> handlers;
  config::CommandLine flags_;
  http::Mux mux_;
  std::unique_ptr<http::Server> server;

  std::once_flag callback;
  std::promise<void> exit_promise_;
  std::shared_future<void> ExitSignal;
};

// Builds the server (the name's program, its version, "1.0.0" when empty).
// Reads NEXTDNS_API_KEY, NEXTDNS_PROFILE_ID and NEXTDNS_PORT, creates the
// NextDNS collector and registers it, with the build information and process
// collectors. Fails only when registration fails.
Result<std::unique_ptr<Server>> NewServer(const std::string& name, const std::string& version);

}  // namespace fathomly::server
