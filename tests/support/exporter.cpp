/*
 * Runs the exporter binary as a child process against a configuration written into a temporary
 * directory, and decides when it is ready. The constructor picks a port and starts the process
 * without waiting, so WaitUntilServing has to return true before a test sends requests. That call
 * may replace both port_ and process_, so a URL or Process reference taken earlier can be stale.
 */
#include "exporter.h"

#include <chrono>
#include <thread>

namespace fathomly::testing {

Exporter::Exporter(const ExporterOptions& options)
    : options_(options), port_(options.port != 0 ? options.port : FreePort()) {
  Start();
}

std::string Exporter::URL(const std::string& path) const {
  const char* scheme = options_.ca_file.empty() ? "http" : "https";
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + path;
}

bool Exporter::WaitUntilServing() {
  constexpr int kStarts = 3;
  for (int start = 1; start <= kStarts; ++start) {
    if (WaitUntilListeningAndHealthy()) return true;
    const bool port_taken =
        !process_->running() && process_->Stderr().ends_with("address already in use\n");
    // A port the test asked for is kept, so a clash there is final. With a chosen port, starts one
    // and two can each lead to a new port; the third returns false.
    if (!port_taken || options_.port != 0 || start == kStarts) return false;
    port_ = FreePort();
    Start();
  }
  return false;
}

std::string Exporter::LogFile() const { return ReadFile(dir_.path() / "log" / "fathomly.log"); }

void Exporter::Start() {
  std::string yaml;
  if (options_.write_address_and_port) {
    yaml += "address: 127.0.0.1\nport: " + std::to_string(port_) + "\n";
  }
  yaml +=
      "log:\n  level: info\n  logpath: " + (dir_.path() / "log" / "fathomly.log").string() + "\n";
  yaml += "nextdns:\n  api_key: test-key\n  profile_id: abc123\n";
  yaml += options_.extra_yaml;
  config_path_ = dir_.Write("fathomly.yaml", yaml);

  ProcessOptions process;
  process.args = options_.args;
  process.working_directory = dir_.path();
  process.unset_env = {"NEXTDNS_API_KEY", "NEXTDNS_PROFILE_ID", "NEXTDNS_PORT"};
  process.set_env = options_.env;
  // emplace leaves an existing key alone: a test that sets this variable in options_.env keeps its
  // value.
  process.set_env.emplace("NEXTDNS_CONFIG_PATH", config_path_.string());
  process_ = std::make_unique<Process>(FATHOMLY_BINARY, process);
}

// Only an answer on a port that this exporter holds counts: whatever else
// answers there is not the process under test.
bool Exporter::WaitUntilListeningAndHealthy() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline && process_->running()) {
    if (process_->ListensOn(port_)) {
      HTTPRequestOptions request;
      request.ca_file = options_.ca_file;
      // The health check gets only what remains of the twenty seconds: listening after 3 leaves
      // 17.
      return testing::WaitUntilServing(URL("/healthz"),
                                       std::chrono::duration_cast<std::chrono::milliseconds>(
                                           deadline - std::chrono::steady_clock::now()),
                                       request);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace fathomly::testing
