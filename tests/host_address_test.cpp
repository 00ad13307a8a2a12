#include "discovery/host_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qorv {
namespace {

TEST(HostAddressTest, FirstAddressThatIsNotSkippedIsAnnounced) {
  struct Case {
    const char* name;
    std::vector<std::string> addresses;
    std::string expected;
  };
  const Case cases[] = {
      {"no address", {}, "0.0.0.0"},
      {"first usable address wins", {"10.1.2.3", "192.168.1.20"}, "10.1.2.3"},
      {"loopback and the host-name address", {"127.0.0.1", "127.0.1.1", "10.1.2.3"}, "10.1.2.3"},
      {"other loopback addresses count", {"127.0.0.2"}, "127.0.0.2"},
      {"link-local", {"169.254.3.3", "10.1.2.3"}, "10.1.2.3"},
      {"every 172. address", {"172.20.0.5", "172.32.0.1", "10.1.2.3"}, "10.1.2.3"},
      {"only skipped addresses", {"172.20.0.5", "169.254.3.3"}, "0.0.0.0"},
      {"192.168.144 only", {"192.168.144.20", "192.168.1.20"}, "192.168.1.20"},
      {"a prefix of the text, not of the octets", {"192.168.14.4"}, "192.168.14.4"},
      {"172 inside the address", {"10.172.0.1"}, "10.172.0.1"},
  };
  // Each case's name goes into the failure message, so a failing case is identified.
  for (const Case& c : cases) EXPECT_EQ(selectHostAddress(c.addresses), c.expected) << c.name;
}

}  // namespace
}  // namespace qorv
