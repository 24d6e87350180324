// fathomly: a Prometheus exporter for one NextDNS profile.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "config/prescan.h"
#include "logger/logger.h"
#include "server/server.h"
#include "utils/build_info.h"
#include "utils/malloc_settings.h"
#include "utils/result.h"
#include "utils/signals.h"

namespace {

constexpr char kName[] = "fathomly";

// How the process ends: the error that ended it, and whether requests were
// still running when the stop deadline passed.
struct Outcome {
  fathomly::Status status;
  bool clean_stop = true;
};

Outcome Run(int argc, char** argv, const std::string& name, const std::string& version) {
  using namespace fathomly;
  logger::InitDefaultLog();
  logger::Standard().SetLevel(logger::Level::Info);
  config::PrescanConfig(argc, argv);

  auto created = server::NewServer(name, version);
  if (!created) return {created.error()};
  server::Server& server = *created.value();
  server.PrintVersion();

  if (Status set_up = server.SetUp(argc, argv); !set_up) {
    logger::Standard().Errorf("SetUp error: {}", set_up.error().message);
    return {set_up};
  }

  // Before any thread starts, so that every thread inherits the blocked
  // signals and a stop signal waits for Run instead of ending the process.
  utils::TakeOverOsSignals();
  std::thread run_task([&server] {
    if (Status served = server.Run(); !served) {
      logger::Standard().Errorf("Run error: {}", served.error().message);
      server.Error = served.error();
    }
    server.Exit();
  });
  server.WaitForExit();
  const bool clean_stop = server.Stop();
  if (clean_stop) {
    run_task.join();
  } else {
    run_task.detach();  // requests still in flight are not waited for
  }
  if (server.Error) return {*server.Error, clean_stop};
  return {Status{}, clean_stop};
}

}  // namespace

int main(int argc, char** argv) {
  // Writes to a peer that has gone away must fail, not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Memory a burst of connections or scrapes took is given back after it.
  fathomly::utils::ReturnLargeBlocksWhenFreed();

  const Outcome outcome = Run(argc, argv, kName, std::string(fathomly::utils::Version()));
  const int exit_status = outcome.status ? 0 : 1;
  if (!outcome.status) std::fprintf(stderr, "%s\n", outcome.status.error().message.c_str());
  if (!outcome.clean_stop) {
    // Scrapes that outlived the stop deadline still run on their own threads;
    // end the process without running static destructors under them.
    std::fflush(nullptr);
    std::_Exit(exit_status);
  }
  return exit_status;
}
