/*
 * Writes a YAML configuration into a temporary directory, then launches the exporter binary there.
 * Construction does not wait for start-up, so a test calls WaitUntilServing before its first
 * request, or waits on process() when start-up should fail.
 */
#pragma once
// Starts the real exporter on a free loopback port with a configuration file
// of the test's own, and talks to it.

#include <signal.h>

#include <memory>
#include <string>

#include "support/http_client.h"
#include "support/process.h"

namespace fathomly::testing {

struct ExporterOptions {
  std::string extra_yaml;                  // appended to the generated configuration
  std::vector<std::string> args;           // command-line arguments
  std::map<std::string, std::string> env;  // extra environment
  // When false, port only steers Url; extra_yaml or args must make the exporter serve there.
  bool write_address_and_port = true;
  int port = 0;  // 0: a free port
};

class Exporter {
 public:
  explicit Exporter(const ExporterOptions& options = {})
      : port_(options.port != 0 ? options.port : FreePort()) {
    std::string yaml;
    if (options.write_address_and_port) {
      yaml += "address: 127.0.0.1\nport: " + std::to_string(port_) + "\n";
    }
    yaml +=
        "log:\n  level: info\n  logpath: " + (dir_.path() / "log" / "fathomly.log").string() + "\n";
    yaml += "nextdns:\n  api_key: test-key\n  profile_id: abc123\n";
    // Still inside the nextdns section: "  window: 1h" extends it, while an unindented key starts
    // a new one.
    yaml += options.extra_yaml;
    config_path_ = dir_.Write("fathomly.yaml", yaml);

    ProcessOptions process;
    process.args = options.args;
    process.working_directory = dir_.path();
    process.unset_env = {"NEXTDNS_API_KEY", "NEXTDNS_PROFILE_ID", "NEXTDNS_PORT"};
    process.set_env = options.env;
    // emplace keeps an existing entry, so a path given in options.env wins.
    process.set_env.emplace("NEXTDNS_CONFIG_PATH", config_path_.string());
    process_ = std::make_unique<Process>(FATHOMLY_BINARY, process);
  }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  bool WaitUntilServing() const {
    // Unqualified, the name would find this member instead of the free function.
    return testing::WaitUntilServing(Url("/healthz"), std::chrono::seconds(20));
  }
  Process& process() { return *process_; }
  int port() const { return port_; }
  const TempDir& dir() const { return dir_; }
  std::string LogFile() const { return ReadFile(dir_.path() / "log" / "fathomly.log"); }

 private:
  // Declared before process_, so destroyed after it.
  TempDir dir_;
  int port_;
  std::filesystem::path config_path_;
  std::unique_ptr<Process> process_;
};

}  // namespace fathomly::testing
