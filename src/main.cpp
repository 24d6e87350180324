// fathomly: a Prometheus exporter for NextDNS profiles: the configured one at
// the metrics path, and any other one it may probe through /probe.
//
// Start-up, top to bottom: parse the command line and read the
// configuration's sources, load the record, set up logging, build the
// server, serve, stop.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "config/command_line.h"
#include "config/environment.h"
#include "config/loader.h"
#include "flags/parser.h"
#include "logger/logger.h"
#include "server/server.h"
#include "utils/build_info.h"
#include "utils/descriptor_limit.h"
#include "utils/malloc_settings.h"
#include "utils/result.h"
#include "utils/signals.h"

namespace {

constexpr char kName[] = "fathomly";
constexpr char kFallbackVersion[] = "1.0.0";

// How the process ends: the error that ended it, and whether requests were
// still running when the stop deadline passed.
struct Outcome {
  fathomly::Status status;
  bool clean_stop = true;
};

void PrintVersion(const std::string& name, const std::string& version) {
  fathomly::logger::Standard().Infof("{} version: {}\n", name, version);
}

// --log.format and --log.level, for every logger, standard error included:
// set before the first line, so that every line follows them. Without them
// the lines are as they always were (standard error at level info).
void ApplyLogFlags(const fathomly::config::CommandLine& flags) {
  using namespace fathomly;
  if (flags.log_format_given) {
    if (const auto format = logger::ParseLineFormat(flags.log_format)) {
      logger::SetLineFormat(*format);
    }
  }
  if (flags.log_level_given) {
    if (const auto level = logger::ParseLevel(flags.log_level)) logger::Standard().SetLevel(*level);
  }
}

void SetUpLog(const fathomly::logger::Config& section) {
  using namespace fathomly;
  logger::Init(
      logger::NewConfig(section.level, section.log_path));
}

// What the run task reports. It is shared, because a run task that outlives
// the stop deadline is left running on its own.
struct RunReport {
  std::mutex mutex;
  std::optional<fathomly::Error> error;
};

// Serves until a stop signal or a failure to listen, then stops.
Outcome ServeUntilStopped(fathomly::server::Server& server) {
  using namespace fathomly;
  const auto report = std::make_shared<RunReport>();
  std::thread run_task([&server, report] {
    if (Status served = server.Run(); !served) {
      logger::Standard().Errorf("Run error: {}", served.error().message);
      const std::lock_guard lock(report->mutex);
      report->error = served.error();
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
  const std::lock_guard lock(report->mutex);
  if (report->error) return {*report->error, clean_stop};
  return {Status{}, clean_stop};
}

Outcome Run(int argc, char** argv, const std::string& name, const std::string& version) {
  using namespace fathomly;
  logger::InitDefaultLog();
  logger::Standard().SetLevel(logger::Level::kInfo);

  // Parse: the command line, the environment and the configuration file are
  // each read once, here; nothing is printed yet.
  const config::Environment environment = config::ProcessEnvironment();
  const config::ParsedCommandLine command_line = config::ParseCommandLine(argc, argv, environment);
  ApplyLogFlags(command_line.values);
  const config::Sources sources = config::ReadSources(command_line.values, environment);

  // The missing credentials and the version line have always come first,
  // even ahead of the help screen, so they are printed before the command
  // line is acted upon; that is why the file is read before --help is.
  config::WarnOfMissingCredentials(sources.credentials);
  PrintVersion(name, version);
  flags::Finish(command_line.outcome);  // help, --version or a bad command line end here

  // Load.
  const Result<config::Config> loaded = config::Load(sources, command_line.values);
  if (!loaded) {
    // Both lines, as start-up has always logged a failed load.
    logger::Standard().Errorf("Loading config file failed: {}", loaded.error().message);
    logger::Standard().Errorf("SetUp error: {}", loaded.error().message);
    return {loaded.error()};
  }

  SetUpLog(loaded->logging);

  // Before any thread starts, so that every thread inherits the blocked stop signals
  // and a stop signal, even one sent during start-up, waits for the stop
  // instead of ending the process.
  utils::TakeOverOsSignals();

  // Build: the NextDNS collector gets the record's credentials. A failed
  // set-up is logged by the server and once more here, as it always was.
  auto created = server::NewServer(name, version, *loaded);
  if (!created) return {created.error()};
  server::Server& server = *created.value();
  if (Status set_up = server.SetUp(); !set_up) {
    logger::Standard().Errorf("SetUp error: {}", set_up.error().message);
    return {set_up};
  }

  // Serve and stop.
  return ServeUntilStopped(server);
}

}  // namespace

int main(int argc, char** argv) {
  // Writes to a peer that has gone away must fail, not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Memory a burst of connections or scrapes took is given back after it.
  fathomly::utils::ReturnLargeBlocksWhenFreed();
  // Every connection takes a descriptor: as many as the system allows.
  fathomly::utils::RaiseDescriptorLimit();

  const std::string version(fathomly::utils::Version());
  const Outcome outcome = Run(argc, argv, kName, version.empty() ? kFallbackVersion : version);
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
