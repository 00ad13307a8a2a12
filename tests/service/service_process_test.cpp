// The child-process helper that the tests of the service binary stand on,
// checked with small shell scripts.

#include "support/service_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace qorv::test {
namespace {

// The shell traps SIGINT to print "stopping" and exit with 3, so this checks that both streams are
// read apart and that the trap's own exit code comes back from waitExit.
TEST(ServiceProcessTest, SeesLinesOnBothStreamsAndTheExitAfterSigint) {
  ServiceProcess process("/bin/sh", {"-c",
                                     "trap 'echo stopping; exit 3' INT; echo ready; echo warn >&2; "
                                     "while :; do sleep 0.05; done"});
  process.start();
  ASSERT_TRUE(process.waitForLine("ready"));
  ASSERT_TRUE(process.waitForLine("warn", std::chrono::seconds(10), Stream::kErr));
  process.sendSigint();
  EXPECT_EQ(process.waitExit(), 3);
  EXPECT_EQ(process.lines(Stream::kOut), (std::vector<std::string>{"ready", "stopping"}));
  EXPECT_EQ(process.text(Stream::kErr), "warn\n");
}

TEST(ServiceProcessTest, EnvironmentIsSetAndRemovedOnTopOfTheTestsOwn) {
  ::setenv("QORV_TEST_REMOVED", "inherited", 1);
  ::setenv("QORV_TEST_KEPT", "inherited", 1);
  ServiceProcess process("/bin/sh", {"-c",
                                     "echo \"${QORV_TEST_SET-unset} ${QORV_TEST_REMOVED-unset} "
                                     "${QORV_TEST_KEPT-unset}\""});
  // A value sets a variable, std::nullopt removes one, and a variable not named keeps what the
  // test process had, so the child prints "set unset inherited".
  process.start({{"QORV_TEST_SET", "set"}, {"QORV_TEST_REMOVED", std::nullopt}});
  EXPECT_EQ(process.waitExit(), 0);
  EXPECT_EQ(process.text(Stream::kOut), "set unset inherited\n");
}

TEST(ServiceProcessTest, LineThatNeverComesIsReportedWhenTheStreamCloses) {
  ServiceProcess process("/bin/sh", {"-c", "printf 'partial'; exit 5"});
  process.start();
  // Only a complete line matches: "partial" never gets a line end, so the wait gives up once
  // standard output closes, while text() still holds the bytes and lines() holds none.
  EXPECT_FALSE(process.waitForLine("partial"));  // no line end
  EXPECT_EQ(process.waitExit(), 5);
  EXPECT_EQ(process.text(Stream::kOut), "partial");
  EXPECT_TRUE(process.lines(Stream::kOut).empty());
}

TEST(ServiceProcessTest, SignalEndingTheProcessGivesShellStyleStatus) {
  ServiceProcess process("/bin/sh", {"-c", "echo up; kill -TERM $$; sleep 5"});
  process.start();
  // A process ended by a signal reports 128 plus the signal number, as a shell does: for SIGTERM
  // (15) that is 143.
  EXPECT_EQ(process.waitExit(), 128 + SIGTERM);
}

}  // namespace
}  // namespace qorv::test
