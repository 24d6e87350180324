#pragma once
// Starts the real exporter on a free loopback port with a configuration file
// of the test's own, and talks to it. The tests that use it talk HTTP to the
// exporter and signal it: both headers come with this one.

#include <signal.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/process.h"

namespace fathomly::testing {

struct ExporterOptions {
  std::string extra_yaml;                  // appended to the generated configuration
  std::vector<std::string> args;           // command-line arguments
  std::map<std::string, std::string> env;  // extra environment
  bool write_address_and_port = true;
  int port = 0;  // 0: a free port
  // Set when the exporter serves TLS: its URLs are https:// and the health
  // check at start-up trusts this CA (a refusal for lack of credentials
  // still counts as an answer).
  std::string ca_file;
};

class Exporter {
 public:
  explicit Exporter(const ExporterOptions& options = {});

  std::string URL(const std::string& path) const;
  // True once this exporter listens on its port and /healthz answered there;
  // false when it ended or did not get that far. The port the fixture chose
  // can be taken by another program before the exporter binds it: then the
  // exporter ends, and starts again on another port.
  bool WaitUntilServing();
  Process& process() { return *process_; }
  int port() const { return port_; }
  const TempDir& dir() const { return dir_; }
  std::string LogFile() const;

 private:
  void Start();
  bool WaitUntilListeningAndHealthy();

  ExporterOptions options_;
  TempDir dir_;
  int port_;
  std::filesystem::path config_path_;
  std::unique_ptr<Process> process_;
};

}  // namespace fathomly::testing
