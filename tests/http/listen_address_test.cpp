#include "http/listen_address.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

namespace fathomly::http {
namespace {

struct SplitCase {
  std::string_view address;
  bool ok;
  std::string_view host;  // or the error text
  std::string_view port;
};

TEST(SplitHostPortTest, AddressForms) {
  const SplitCase cases[] = {
      {":9876", true, "", "9876"},
      {"0.0.0.0:9876", true, "0.0.0.0", "9876"},
      {"localhost:0", true, "localhost", "0"},
      {"[::1]:9876", true, "::1", "9876"},
      {"[::]:80", true, "::", "80"},
      {"[fe80::1%lo]:80", true, "fe80::1%lo", "80"},
      {"host:", true, "host", ""},
      {"9876", false, "address 9876: missing port in address", ""},
      {":::9876", false, "address :::9876: too many colons in address", ""},
      {"::1:80", false, "address ::1:80: too many colons in address", ""},
      {"[::1]", false, "address [::1]: missing port in address", ""},
      {"[::1]80", false, "address [::1]80: missing port in address", ""},
      {"[::1]:80:1", false, "address [::1]:80:1: too many colons in address", ""},
      {"[::1:80", false, "address [::1:80: missing ']' in address", ""},
      {"a[b:80", false, "address a[b:80: unexpected '[' in address", ""},
      {"a]b:80", false, "address a]b:80: unexpected ']' in address", ""},
  };
  for (const SplitCase& c : cases) {
    Result<HostPort> split = SplitHostPort(c.address);
    ASSERT_EQ(split.ok(), c.ok) << c.address;
    if (c.ok) {
      EXPECT_EQ(split->host, c.host) << c.address;
      EXPECT_EQ(split->port, c.port) << c.address;
    } else {
      EXPECT_EQ(split.error().message, c.host);
    }
  }
}

// The configured host and port as the listener is given them; what it
// joins, SplitHostPort takes apart again into the same host.
TEST(JoinHostPortTest, BracketsAnIPv6LiteralOnce) {
  struct Case {
    std::string_view host;
    std::int64_t port;
    std::string_view joined;
  };
  const Case cases[] = {
      {"127.0.0.1", 9876, "127.0.0.1:9876"},
      {"localhost", 0, "localhost:0"},
      {"", 9876, ":9876"},
      {"::1", 9876, "[::1]:9876"},
      {"[::1]", 9876, "[::1]:9876"},
      {"::", 80, "[::]:80"},
      {"fe80::1%lo", 80, "[fe80::1%lo]:80"},
      {"[fe80::1%lo]", 80, "[fe80::1%lo]:80"},
  };
  for (const Case& c : cases) {
    const std::string joined = JoinHostPort(c.host, c.port);
    EXPECT_EQ(joined, c.joined) << c.host;
    Result<HostPort> split = SplitHostPort(joined);
    ASSERT_TRUE(split.ok()) << joined;
    const std::string_view bare =
        c.host.starts_with('[') ? c.host.substr(1, c.host.size() - 2) : c.host;
    EXPECT_EQ(split->host, bare) << joined;
  }
  // A host that is no address or name is still refused when it is split.
  for (const std::string_view bad : {"[::1", "::1]", "[[::1]]", "a[b"}) {
    EXPECT_FALSE(SplitHostPort(JoinHostPort(bad, 80)).ok()) << bad;
  }
}

TEST(OpenListenerTest, ListensOnIPv6LoopbackGivenWithOrWithoutBrackets) {
  boost::asio::io_context io;
  for (const std::string_view host : {"::1", "[::1]"}) {
    Result<boost::asio::ip::tcp::acceptor> acceptor =
        OpenListener(JoinHostPort(host, 0), io.get_executor());
    ASSERT_TRUE(acceptor.ok()) << host << ": " << acceptor.error().message;
    EXPECT_EQ(acceptor->local_endpoint().address().to_string(), "::1") << host;
  }
}

unsigned short PortOf(const boost::asio::ip::tcp::acceptor& acceptor) {
  return acceptor.local_endpoint().port();
}

TEST(OpenListenerTest, ListensOnLoopbackAndEveryInterface) {
  boost::asio::io_context io;
  for (const std::string_view address : {"127.0.0.1:0", "localhost:0", ":0", "0.0.0.0:0"}) {
    Result<boost::asio::ip::tcp::acceptor> acceptor = OpenListener(address, io.get_executor());
    ASSERT_TRUE(acceptor.ok()) << address << ": " << acceptor.error().message;
    EXPECT_NE(PortOf(*acceptor), 0) << address;
  }
  // Every interface includes IPv4 loopback.
  Result<boost::asio::ip::tcp::acceptor> every = OpenListener(":0", io.get_executor());
  ASSERT_TRUE(every.ok());
  boost::asio::ip::tcp::socket client(io);
  client.connect({boost::asio::ip::make_address("127.0.0.1"), PortOf(*every)});
}

TEST(OpenListenerTest, ListensOnIpv6LoopbackWhenTheSystemHasIt) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor probe(io);
  boost::system::error_code ec;
  probe.open(boost::asio::ip::tcp::v6(), ec);
  if (!ec) probe.bind({boost::asio::ip::make_address("::1"), 0}, ec);
  if (ec) GTEST_SKIP() << "no IPv6 loopback: " << ec.message();

  Result<boost::asio::ip::tcp::acceptor> acceptor = OpenListener("[::1]:0", io.get_executor());
  ASSERT_TRUE(acceptor.ok()) << acceptor.error().message;
  EXPECT_TRUE(acceptor->local_endpoint().address().is_v6());
}

TEST(OpenListenerTest, FailuresReadLikeTheSocketCallThatFailed) {
  boost::asio::io_context io;
  Result<boost::asio::ip::tcp::acceptor> taken = OpenListener("127.0.0.1:0", io.get_executor());
  ASSERT_TRUE(taken.ok());
  const std::string port = std::to_string(PortOf(*taken));

  const struct {
    std::string address;
    std::string error;
  } cases[] = {
      {"127.0.0.1:" + port, "listen tcp 127.0.0.1:" + port + ": bind: address already in use"},
      {":::9876", "listen tcp: address :::9876: too many colons in address"},
      {"127.0.0.1:65536", "listen tcp: address 65536: invalid port"},
      {"127.0.0.1:no-such-service-here",
       "listen tcp: lookup tcp/no-such-service-here: unknown port"},
      {"192.0.2.1:0", "listen tcp 192.0.2.1:0: bind: cannot assign requested address"},
  };
  for (const auto& c : cases) {
    Result<boost::asio::ip::tcp::acceptor> acceptor = OpenListener(c.address, io.get_executor());
    ASSERT_FALSE(acceptor.ok()) << c.address;
    EXPECT_EQ(acceptor.error().message, c.error);
  }
}

}  // namespace
}  // namespace fathomly::http
