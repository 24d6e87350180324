// The flags Go exporters' users type by habit, on the real exporter:
// --web.listen-address (repeatable), --web.telemetry-path, --log.level and
// --log.format, each winning over the configuration file's setting.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/exporter.h"
#include "support/mock_api.h"

namespace fathomly::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr auto kExitTimeout = std::chrono::seconds(10);

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

class GoFlagsTest : public ::testing::Test {
 protected:
  // An exporter whose file asks for port file_port_, the metrics path
  // /from-file and log level info, with the given flags; served_port is
  // where it is expected to serve.
  std::unique_ptr<Exporter> Start(std::vector<std::string> args, int served_port) {
    ExporterOptions options;
    options.env = mock_.ExporterEnv();
    options.write_address_and_port = false;
    options.port = served_port;
    options.extra_yaml =
        "address: 127.0.0.1\nport: " + std::to_string(file_port_) + "\nmetricsPath: /from-file\n";
    options.args = std::move(args);
    return std::make_unique<Exporter>(options);
  }

  MockAPI mock_;
  const int file_port_ = FreePort();
};

TEST_F(GoFlagsTest, RepeatedListenAddressListensOnEachInsteadOfTheFilesPort) {
  ASSERT_TRUE(mock_.ready()) << "the mock API did not start";
  const int first = FreePort();
  const int second = FreePort();
  const std::string first_address = "127.0.0.1:" + std::to_string(first);
  const std::string second_address = "[::1]:" + std::to_string(second);
  auto exporter = Start(
      {"--web.listen-address=" + first_address, "--web.listen-address", second_address}, first);
  ASSERT_TRUE(exporter->WaitUntilServing()) << exporter->process().Stderr();
  ASSERT_TRUE(exporter->process().ListensOn(second)) << exporter->process().Stderr();
  EXPECT_FALSE(exporter->process().ListensOn(file_port_));

  EXPECT_EQ(HTTPGet("http://" + first_address + "/healthz").status, 200);
  EXPECT_EQ(HTTPGet("http://" + second_address + "/healthz").status, 200);
  // Both serve the same routes from the same exporter.
  const HTTPResponse scrape = HTTPGet("http://" + second_address + "/from-file");
  EXPECT_EQ(scrape.status, 200);
  EXPECT_THAT(scrape.body, HasSubstr("\nnextdns_up 1\n"));
  EXPECT_EQ(exporter->process().Stdout(),
            "Listening and serving fathomly on [http://" + first_address +
                "]\nListening and serving fathomly on [http://" + second_address + "]\n");

  exporter->process().Signal(SIGTERM);
  EXPECT_EQ(exporter->process().Wait(kExitTimeout), 0) << exporter->process().Stderr();
}

TEST_F(GoFlagsTest, AListenAddressThatCannotBeListenedOnEndsStartUp) {
  ASSERT_TRUE(mock_.ready()) << "the mock API did not start";
  const int free = FreePort();
  // The second address is the first's: it cannot be bound twice, and then
  // neither is kept.
  const std::string address = "127.0.0.1:" + std::to_string(free);
  auto exporter =
      Start({"--web.listen-address=" + address, "--web.listen-address=" + address}, free);
  EXPECT_EQ(exporter->process().Wait(kExitTimeout), 1);
  EXPECT_THAT(exporter->process().Stderr(), HasSubstr("address already in use"));
}

TEST_F(GoFlagsTest, TelemetryPathWinsOverTheFilesMetricsPath) {
  ASSERT_TRUE(mock_.ready()) << "the mock API did not start";
  const int port = FreePort();
  auto exporter = Start(
      {"--web.listen-address=127.0.0.1:" + std::to_string(port), "--web.telemetry-path=/from-flag"},
      port);
  ASSERT_TRUE(exporter->WaitUntilServing()) << exporter->process().Stderr();
  const HTTPResponse scrape = HTTPGet(exporter->URL("/from-flag"));
  EXPECT_EQ(scrape.status, 200);
  EXPECT_THAT(scrape.body, HasSubstr("\nnextdns_up 1\n"));
  EXPECT_EQ(HTTPGet(exporter->URL("/from-file")).status, 404);
  // The landing page links where the metrics are.
  EXPECT_THAT(HTTPGet(exporter->URL("/")).body, HasSubstr("href=\"/from-flag\""));
}

TEST_F(GoFlagsTest, LogLevelAppliesToStandardErrorAndWinsOverTheFilesLevel) {
  ASSERT_TRUE(mock_.ready()) << "the mock API did not start";
  // The file's level is info; --log.level=error silences the info lines on
  // standard error and the one line the log file gets at the stop.
  const int port = FreePort();
  auto exporter =
      Start({"--web.listen-address=127.0.0.1:" + std::to_string(port), "--log.level=error"}, port);
  ASSERT_TRUE(exporter->WaitUntilServing()) << exporter->process().Stderr();
  // A failing report still logs its error lines.
  ASSERT_TRUE(mock_.Configure(R"({"report":"status","status":500})"));
  ASSERT_EQ(HTTPGet(exporter->URL("/from-file")).status, 200);
  exporter->process().Signal(SIGTERM);
  ASSERT_EQ(exporter->process().Wait(kExitTimeout), 0) << exporter->process().Stderr();

  const std::string log = exporter->process().Stderr();
  EXPECT_THAT(log, Not(HasSubstr("level=info")));
  EXPECT_THAT(log, Not(HasSubstr("Server is running")));
  EXPECT_THAT(log, HasSubstr("level=error msg=\"error from API request [status_code 500 "));
  EXPECT_THAT(exporter->LogFile(), Not(HasSubstr("Shutting down server...")));
}

TEST_F(GoFlagsTest, WithoutLogLevelStandardErrorKeepsInfo) {
  ASSERT_TRUE(mock_.ready()) << "the mock API did not start";
  const int port = FreePort();
  auto exporter = Start({"--web.listen-address=127.0.0.1:" + std::to_string(port)}, port);
  ASSERT_TRUE(exporter->WaitUntilServing()) << exporter->process().Stderr();
  exporter->process().Signal(SIGTERM);
  ASSERT_EQ(exporter->process().Wait(kExitTimeout), 0);
  EXPECT_THAT(exporter->process().Stderr(), HasSubstr("level=info msg=\"Server is running on "));
  EXPECT_THAT(exporter->LogFile(), HasSubstr("Shutting down server..."));
}

TEST_F(GoFlagsTest, LogFormatJSONWritesOneObjectPerLineEverywhere) {
  ASSERT_TRUE(mock_.ready()) << "the mock API did not start";
  const int port = FreePort();
  auto exporter =
      Start({"--web.listen-address=127.0.0.1:" + std::to_string(port), "--log.format=json"}, port);
  ASSERT_TRUE(exporter->WaitUntilServing()) << exporter->process().Stderr();
  ASSERT_TRUE(mock_.Configure(R"({"report":"status","status":429})"));
  ASSERT_EQ(HTTPGet(exporter->URL("/from-file")).status, 200);
  exporter->process().Signal(SIGTERM);
  ASSERT_EQ(exporter->process().Wait(kExitTimeout), 0) << exporter->process().Stderr();

  // Standard error (start-up, the collector's error lines, the stop) and the
  // log file: every line an object with time, level and msg.
  const std::vector<std::string> lines = Lines(exporter->process().Stderr() + exporter->LogFile());
  bool saw_status_code = false;
  bool saw_version = false;
  for (const std::string& line : lines) {
    const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
    ASSERT_TRUE(object.is_object()) << line;
    EXPECT_TRUE(object.contains("time")) << line;
    EXPECT_TRUE(object.contains("level")) << line;
    // The collector's lines carry the API's answer in their message.
    if (object.value("msg", "").starts_with("error from API request [status_code 429 ")) {
      EXPECT_EQ(object.value("level", ""), "error");
      saw_status_code = true;
    }
    saw_version |= object.value("msg", "").starts_with("fathomly version: ");
  }
  EXPECT_TRUE(saw_status_code) << exporter->process().Stderr();
  EXPECT_TRUE(saw_version) << exporter->process().Stderr();
  EXPECT_THAT(exporter->LogFile(), HasSubstr("\"msg\":\"Shutting down server...\""));
}

TEST_F(GoFlagsTest, LogFormatLogfmtWritesKeyValueLines) {
  ASSERT_TRUE(mock_.ready()) << "the mock API did not start";
  const int port = FreePort();
  auto exporter = Start(
      {"--web.listen-address=127.0.0.1:" + std::to_string(port), "--log.format=logfmt"}, port);
  ASSERT_TRUE(exporter->WaitUntilServing()) << exporter->process().Stderr();
  exporter->process().Signal(SIGTERM);
  ASSERT_EQ(exporter->process().Wait(kExitTimeout), 0);
  for (const std::string& line : Lines(exporter->process().Stderr())) {
    EXPECT_TRUE(line.starts_with("time=\"")) << line;
    EXPECT_THAT(line, HasSubstr(" level=")) << line;
  }
}

}  // namespace
}  // namespace fathomly::testing
