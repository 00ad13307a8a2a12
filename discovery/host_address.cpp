/*
 * Reads the host name, resolves it through getaddrinfo to IPv4 addresses in the resolver's order,
 * and returns the first address that skipped() lets through. Each failure along the way yields an
 * empty list, and so the any-address.
 */
#include "discovery/host_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <string_view>

namespace qorv {

namespace {

constexpr std::string_view kAnyAddress = "0.0.0.0";

bool skipped(std::string_view address) {
  // The checks compare text, so "172." excludes every address whose first byte is 172.
  return address == "127.0.0.1" || address == "127.0.1.1" || address.starts_with("169.254") ||
         address.starts_with("172.") || address.starts_with("192.168.144");
}

std::vector<std::string> resolveHostName() {
  std::array<char, 256> hostName{};
  // Writing at most size-1 bytes into the zeroed array keeps the name NUL-terminated even when it
  // is truncated.
  if (::gethostname(hostName.data(), hostName.size() - 1) != 0) return {};

  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Fixing one socket type keeps each address from being listed once per socket type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(hostName.data(), nullptr, &hints, &list) != 0) return {};
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(list, &::freeaddrinfo);

  std::vector<std::string> addresses;
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
    // The 22 bytes are more than INET_ADDRSTRLEN, so any dotted quad fits.
    std::array<char, 22> text{};
    if (::inet_ntop(AF_INET, &ipv4->sin_addr, text.data(), text.size()) != nullptr)
      addresses.emplace_back(text.data());
  }
  return addresses;
}

}  // namespace

std::string selectHostAddress(const std::vector<std::string>& addresses) {
  for (const std::string& address : addresses) {
    if (!skipped(address)) return address;
  }
  return std::string(kAnyAddress);
}

std::string chooseHostAddress() { return selectHostAddress(resolveHostName()); }

}  // namespace qorv
