#pragma once
// The IPv4 address under which this host announces its cameras.

#include <string>
#include <vector>

namespace qorv {

// The first address, in the given order, that is not loopback (127.0.0.1,
// 127.0.1.1), link-local ("169.254"), any "172." address nor "192.168.144";
// "0.0.0.0" when every address is skipped.
std::string selectHostAddress(const std::vector<std::string>& addresses);

// selectHostAddress over the IPv4 addresses the host name resolves to;
// "0.0.0.0" when the name cannot be read or resolved.
std::string chooseHostAddress();

}  // namespace qorv
