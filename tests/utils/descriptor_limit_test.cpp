#include "utils/descriptor_limit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fathomly::utils {
namespace {

rlimit DescriptorLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  return limit;
}

// In a child process, so that this process keeps its own limit: the child
// lowers its soft limit, raises it, and exits 0 when the soft limit is the
// hard one again and the hard one is unchanged.
TEST(DescriptorLimitTest, RaisesTheSoftLimitToTheHardLimit) {
  const rlimit before = DescriptorLimit();
  if (before.rlim_max < 64) GTEST_SKIP() << "hard limit " << before.rlim_max;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit lowered = before;
    lowered.rlim_cur = 32;
    if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) ::_exit(2);
    RaiseDescriptorLimit();
    const rlimit after = DescriptorLimit();
    ::_exit(after.rlim_cur == before.rlim_max && after.rlim_max == before.rlim_max ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: could not lower the limit, 1: not raised";
}

}  // namespace
}  // namespace fathomly::utils
