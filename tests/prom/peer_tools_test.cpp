// Real peers read our output: promtool parses and lints the text format, and
// protoc decodes every delimited protobuf message against metrics.proto.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "prom/metrics_handler.h"
#include "test_collectors.h"

namespace fathomly::prom {
namespace {

using testing::DeviceCollector;
using testing::Row;
using testing::TableCollector;
using testing::TableMetric;

// The shell looks the tool up on the PATH and exits with 0 only if it finds it. The name goes into
// the command line as it stands, so it has to be a plain word.
bool HaveTool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// A temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X characters in place, which is why it gets the string's own
    // writable buffer. If it fails, path_ stays empty, and the tests assert on that before they
    // write any file.
    std::string pattern = (std::filesystem::temp_directory_path() / "prom-peer-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    // With an error code, a failed removal is ignored instead of throwing out of the destructor,
    // which would end the test program.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  // A copy would remove the same directory a second time, possibly while the first owner still
  // uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void WriteFile(const std::filesystem::path& path, const std::string& data) {
  // The unnamed stream is closed at the end of this statement, so the data is on file before a
  // tool is started to read it.
  std::ofstream(path, std::ios::binary) << data;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs a shell command; its exit status.
int RunShell(const std::string& command) {
  // std::system returns a wait status, not an exit code, so it has to be unpacked. If the shell
  // did not exit normally the result is -1, which no exit code can equal.
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A registry with a few families in the exporter's shape, with label values
// and help texts that need escaping.
std::shared_ptr<Registry> SampleRegistry() {
  // The devices are given out of name order, and the values range from 1e-7 to 1234567, so number
  // formatting is tried along with escaping.
  auto registry = std::make_shared<Registry>();
  EXPECT_TRUE(registry->Register(std::make_shared<DeviceCollector>(
      "abc123", std::vector<DeviceCollector::Device>{{"d2", "Bob's \"phone\"", 12},
                                                     {"d1", "caf\xc3\xa9\\ tablet", 3.5},
                                                     {"d3", "line\nbreak", 1e-7}})));
  EXPECT_TRUE(registry->Register(std::make_shared<TableCollector>(std::vector<TableMetric>{
      {NewDesc("nextdns_protocol_queries", "Number of queries per protocol.\nSecond \\ line.",
               {"profile", "protocol"}),
       ValueType::kGauge,
       {Row{{"abc123", "DNS-over-HTTPS"}, 1234567}, Row{{"abc123", "UDP"}, 0}}},
      {NewDesc("nextdns_scrapes_total", "Scrapes served.", {}), ValueType::kCounter, {Row{{}, 9}}},
  })));
  return registry;
}

std::string ScrapeBody(const std::string& accept) {
  const auto registry = SampleRegistry();
  // The registry is passed twice: as the source to gather from, and as the place where the handler
  // registers its own error counter. That is why the scraped body holds one family more than
  // SampleRegistry sets up.
  const auto handler = HandlerFor(registry, {.registry = registry});
  http::Request request;
  request.header.Set("Accept", accept);
  http::ResponseWriter writer;
  handler(writer, request);
  EXPECT_EQ(writer.status(), 200) << writer.body();
  return writer.body();
}

TEST(PeerTools, PromtoolAcceptsTheTextFormat) {
  // A machine without the tool skips the test instead of failing it.
  if (!HaveTool("promtool")) GTEST_SKIP() << "promtool is not installed";
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string body = ScrapeBody("text/plain;version=0.0.4");
  // Shows that the body really holds the sample data, so that a pass from promtool says something
  // about our output.
  ASSERT_NE(body.find("nextdns_device_queries{"), std::string::npos);
  WriteFile(dir.path() / "metrics.txt", body);
  // The order of the redirections matters: stdout goes to the file first, then stderr follows it,
  // so the complaints of promtool end up in the failure message.
  const int status = RunShell("promtool check metrics < " + (dir.path() / "metrics.txt").string() +
                              " > " + (dir.path() / "out.txt").string() + " 2>&1");
  EXPECT_EQ(status, 0) << ReadFile(dir.path() / "out.txt") << "\n--- input ---\n" << body;
}

// Splits a delimited body into its messages: a varint length, then the bytes.
std::vector<std::string> SplitDelimited(const std::string& body) {
  std::vector<std::string> messages;
  std::size_t at = 0;
  while (at < body.size()) {
    std::uint64_t size = 0;
    int shift = 0;
    while (at < body.size()) {
      const auto byte = static_cast<unsigned char>(body[at++]);
      // Each byte carries seven bits, lowest group first, and its top bit says that another byte
      // follows. The bytes 0xAC 0x02 give 44 + (2 << 7) = 300.
      size |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      shift += 7;
      if ((byte & 0x80) == 0) break;
    }
    // A length that runs past the end is recorded as a failure, but the function goes on. substr
    // then cuts the message at the end of the body, and the outer loop stops.
    EXPECT_LE(at + size, body.size());
    messages.push_back(body.substr(at, size));
    at += size;
  }
  return messages;
}

TEST(PeerTools, ProtocDecodesEveryDelimitedMessage) {
  if (!HaveTool("protoc")) GTEST_SKIP() << "protoc is not installed";
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const auto messages = SplitDelimited(
      ScrapeBody("application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
                 "encoding=delimited"));
  // device queries, protocol queries, scrapes, up, the handler's error counter
  ASSERT_EQ(messages.size(), 5U);

  // The build passes the path of metrics.proto in this macro. protoc wants the file below its
  // import directory, so the path is split into the directory for -I and the bare file name.
  const std::filesystem::path proto(FATHOMLY_METRICS_PROTO);
  std::string decoded_all;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto in = dir.path() / ("message" + std::to_string(i) + ".bin");
    const auto out = dir.path() / ("message" + std::to_string(i) + ".txt");
    // protoc --decode reads one message without a length in front, so every message gets a file of
    // its own.
    WriteFile(in, messages[i]);
    const int status = RunShell("protoc --decode=io.prometheus.client.MetricFamily -I " +
                                proto.parent_path().string() + " " + proto.filename().string() +
                                " < " + in.string() + " > " + out.string() + " 2>&1");
    const std::string decoded = ReadFile(out);
    EXPECT_EQ(status, 0) << "message " << i << ": " << decoded;
    decoded_all += decoded;
  }
  // These are written the way protoc prints strings, with apostrophes, quotes, backslashes and
  // line breaks escaped. They are looked up in the joined output, so the order of the families
  // does not matter.
  for (const char* expected : {
           "name: \"nextdns_device_queries\"",
           "help: \"Number of queries per protocol.\\nSecond \\\\ line.\"",
           "type: GAUGE",
           "value: \"Bob\\'s \\\"phone\\\"\"",
           "value: 1234567",
           "name: \"nextdns_scrapes_total\"",
           "type: COUNTER",
           "name: \"promhttp_metric_handler_errors_total\"",
       }) {
    EXPECT_NE(decoded_all.find(expected), std::string::npos) << expected << "\n" << decoded_all;
  }
}

}  // namespace
}  // namespace fathomly::prom
