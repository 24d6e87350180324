// The exporter as a user runs it: start-up line, health check, signals, and
// the exit status of every ending.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "support/exporter.h"
#include "support/mock_api.h"

namespace fathomly::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

constexpr auto kExitTimeout = std::chrono::seconds(10);

// Index of the text in the output, or npos; used to check the order of lines.
size_t Position(const std::string& output, const std::string& text) { return output.find(text); }

TEST(ProcessTest, StartsServesHealthAndWritesOneStdoutLine) {
  Exporter exporter;
  ASSERT_TRUE(exporter.WaitUntilServing()) << exporter.process().Stderr();

  EXPECT_EQ(exporter.process().Stdout(), "Listening and serving fathomly on [http://127.0.0.1:" +
                                             std::to_string(exporter.port()) + "]\n");
  for (const std::string method : {"GET", "POST", "DELETE"}) {
    HTTPRequestOptions options;
    options.method = method;
    const HTTPResponse health = HTTPGet(exporter.URL("/healthz"), options);
    EXPECT_EQ(health.status, 200) << method;
    EXPECT_EQ(health.Header("content-type"), "application/json");
    EXPECT_EQ(health.body, "{\"status\":\"ok\",\"message\":\"fathomly is running normally.\"}\n");
  }
  const std::string log = exporter.process().Stderr();
  EXPECT_THAT(log, HasSubstr("msg=\"fathomly version: 1.0.0\\n\""));
  EXPECT_LT(Position(log, "Server is running on 127.0.0.1:"),
            Position(log, "fathomly sucessfully setup. SetUp running."));
  EXPECT_LT(Position(log, "SetUp running."), Position(log, "msg=\"Runing  fathomly\""));
}

TEST(ProcessTest, VersionPrintsOneLineAndEndsWithStatusZero) {
  ExporterOptions options;
  options.args = {"--version"};
  Exporter exporter(options);
  EXPECT_EQ(exporter.process().Wait(kExitTimeout), 0);
  const std::string output = exporter.process().Stdout();
  ASSERT_FALSE(output.empty());
  EXPECT_EQ(output.find('\n'), output.size() - 1) << output;
  EXPECT_THAT(output.substr(0, output.size() - 1),
              MatchesRegex("fathomly, version 1\\.0\\.0 \\(revision: ([0-9a-f]+|unknown), "
                           "compiler: (g|clang)\\+\\+ [0-9]+\\.[0-9]+\\.[0-9]+\\)"));
}

class StopBySignalTest : public ::testing::TestWithParam<int> {};

TEST_P(StopBySignalTest, StopsGracefullyWithStatusZero) {
  Exporter exporter;
  ASSERT_TRUE(exporter.WaitUntilServing()) << exporter.process().Stderr();
  exporter.process().Signal(GetParam());

  EXPECT_EQ(exporter.process().Wait(kExitTimeout), 0);
  const std::string log = exporter.process().Stderr();
  EXPECT_LT(Position(log, "msg=\"Stopping Server\""),
            Position(log, "msg=\"Server gracefully stopped\""));
  EXPECT_EQ(Position(log, "Shutting down server..."), std::string::npos)
      << "the shutdown line belongs in the log file";
  EXPECT_THAT(exporter.LogFile(), HasSubstr("msg=\"Shutting down server...\""));
}

INSTANTIATE_TEST_SUITE_P(Signals, StopBySignalTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) {
                           return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

// The trust store is read on a thread of its own while the exporter starts.
// A stop signal that comes while that read still runs stops the exporter like
// any other; it must not end the process through the reading thread. The read
// is held up on a FIFO until after the signal.
TEST(ProcessTest, StopSignalWhileTheTrustStoreIsStillReadStopsGracefully) {
  const TempDir dir;
  const std::filesystem::path fifo = dir.path() / "ca.pem";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  ExporterOptions options;
  options.env["CURL_CA_BUNDLE"] = fifo.string();
  Exporter exporter(options);
  ASSERT_TRUE(exporter.WaitUntilServing()) << exporter.process().Stderr();
  exporter.process().Signal(SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  // Let the read end: a writer that opens the FIFO and closes it again gives
  // the reader an empty file. Opening fails at once while no reader holds it.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) {
      close(writer);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(exporter.process().Wait(kExitTimeout), 0) << exporter.process().Stderr();
  EXPECT_THAT(exporter.process().Stderr(), HasSubstr("msg=\"Server gracefully stopped\""));
}

TEST(ProcessTest, PortInUseEndsWithStatusOneAndMessagesInOrder) {
  // Occupy a port, then start the exporter on it.
  const int blocker = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(blocker, 1), 0);
  socklen_t length = sizeof address;
  getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length);

  ExporterOptions options;
  options.port = ntohs(address.sin_port);
  Exporter exporter(options);
  const auto status = exporter.process().Wait(kExitTimeout);
  close(blocker);

  EXPECT_EQ(status, 1);
  const std::string log = exporter.process().Stderr();
  const size_t listen_error = Position(log, "ListenAndServe Error: ");
  const size_t run_error = Position(log, "Run error: ");
  const size_t stopping = Position(log, "Stopping Server");
  ASSERT_NE(listen_error, std::string::npos) << log;
  EXPECT_LT(listen_error, run_error);
  EXPECT_LT(run_error, stopping);
  // The final error text ends the output, on a line of its own.
  EXPECT_THAT(log, ::testing::EndsWith("address already in use\n"));
}

// An IPv6 literal is taken as a user writes it, with or without brackets.
TEST(ProcessTest, ListensOnAnIPv6AddressWithOrWithoutBrackets) {
  for (const std::string address : {"::1", "[::1]"}) {
    ExporterOptions options;
    options.write_address_and_port = false;
    options.port = FreePort();
    const std::string port = std::to_string(options.port);
    options.extra_yaml = "address: \"" + address + "\"\nport: " + port + "\n";
    Exporter exporter(options);
    const std::string base = "http://[::1]:" + port;
    ASSERT_TRUE(WaitUntilServing(base + "/healthz", std::chrono::seconds(20)))
        << address << ": " << exporter.process().Stderr();
    // The answer came from the exporter started here, not from whoever else
    // may have taken the port in the meantime.
    ASSERT_TRUE(exporter.process().ListensOn(options.port)) << address;
    EXPECT_EQ(HTTPGet(base + "/healthz").status, 200) << address;
    EXPECT_EQ(exporter.process().Stdout(),
              "Listening and serving fathomly on [http://[::1]:" + port + "]\n");
  }
}

TEST(ProcessTest, AddressThatCannotBeListenedOnEndsWithStatusOne) {
  struct Case {
    std::string address;
    std::string message_end;
  };
  const Case cases[] = {
      {"[::1", "unexpected '[' in address\n"},
      {"::1]", "missing port in address\n"},
  };
  for (const Case& c : cases) {
    ExporterOptions options;
    options.extra_yaml = "address: \"" + c.address + "\"\n";
    options.write_address_and_port = false;
    Exporter exporter(options);
    EXPECT_EQ(exporter.process().Wait(kExitTimeout), 1) << c.address;
    const std::string log = exporter.process().Stderr();
    EXPECT_THAT(log, HasSubstr("ListenAndServe Error: ")) << c.address;
    EXPECT_THAT(log, ::testing::EndsWith(c.message_end)) << c.address;
  }
}

TEST(ProcessTest, AnAnswerFromAnotherProgramOnItsPortIsNotTakenForTheExporters) {
  // The mock API answers HTTP on its port; an exporter told to use that port
  // cannot bind it and ends, however well the port answers.
  MockAPI other;
  ASSERT_TRUE(other.ready());
  const std::string url = other.HTTPURL();
  ASSERT_NE(HTTPGet(url + "/healthz").status, 0);
  ExporterOptions options;
  options.port = std::stoi(url.substr(url.rfind(':') + 1));
  Exporter exporter(options);

  EXPECT_FALSE(exporter.WaitUntilServing());
  EXPECT_EQ(exporter.process().Wait(kExitTimeout), 1);
  EXPECT_THAT(exporter.process().Stderr(), ::testing::EndsWith("address already in use\n"));
}

TEST(ProcessTest, MetricsPathClashingWithAnotherRouteFailsSetUp) {
  for (const std::string path : {"/healthz", "/", "/favicon.ico", "metrics"}) {
    ExporterOptions options;
    options.extra_yaml = "metricsPath: \"" + path + "\"\n";
    Exporter exporter(options);
    EXPECT_EQ(exporter.process().Wait(kExitTimeout), 1) << path;
    EXPECT_THAT(exporter.process().Stderr(), HasSubstr("SetUp error: ")) << path;
  }
}

}  // namespace
}  // namespace fathomly::testing
