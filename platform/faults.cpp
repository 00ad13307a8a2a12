/*
 * Counts calls of platform functions and decides which of them answer an error code instead of
 * running. enterCall bumps the call's count, then looks first at faults queued by injectFault,
 * taking them in the order they were queued, and then at codes parsed once from QORV_SIM_FAULTS,
 * which never run out. One process-wide table, built on first use and guarded by one mutex, holds
 * the faults and the counts.
 */
#include "platform/faults.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qorv::platform {

namespace {

// remaining is how many more matching calls this fault answers; camera is a bus position or
// kAnyCamera.
struct Fault {
  std::string call;
  int32_t code;
  int remaining;
  int camera;
};

struct FaultTable {
  std::mutex mutex;
  std::vector<Fault> injected;                                  // guarded by mutex
  std::map<std::string, uint64_t, std::less<>> counts;          // guarded by mutex
  std::map<std::string, int32_t, std::less<>> fromEnvironment;  // read-only after construction

  FaultTable() { parseEnvironment(); }

  void parseEnvironment() {
    const char* text = std::getenv("QORV_SIM_FAULTS");
    if (text == nullptr) return;
    std::string entries = text;
    size_t start = 0;
    // start may reach entries.size(), so an empty entry after a trailing comma is seen and
    // skipped. An entry needs a non-empty name before '=' and a value that parses whole. A
    // repeated name keeps its last value.
    while (start <= entries.size()) {
      size_t end = entries.find(',', start);
      if (end == std::string::npos) end = entries.size();
      std::string entry = entries.substr(start, end - start);
      size_t equals = entry.find('=');
      if (equals != std::string::npos && equals > 0) {
        std::string value = entry.substr(equals + 1);
        char* parsedEnd = nullptr;
        // Base 0 reads "0x1F" as 31 and "10" as 10, and treats a leading zero as octal, so "010"
        // gives 8.
        unsigned long code = std::strtoul(value.c_str(), &parsedEnd, 0);
        if (parsedEnd != value.c_str() && *parsedEnd == '\0')
          fromEnvironment[entry.substr(0, equals)] = static_cast<int32_t>(code);
      }
      start = end + 1;
    }
  }
};

FaultTable& table() {
  static FaultTable instance;
  return instance;
}

}  // namespace

std::optional<int32_t> enterCall(const char* call, int camera) {
  FaultTable& t = table();
  std::lock_guard lock(t.mutex);
  ++t.counts[call];
  for (auto it = t.injected.begin(); it != t.injected.end(); ++it) {
    if (it->call != call) continue;
    if (it->camera != kAnyCamera && it->camera != camera) continue;
    int32_t code = it->code;
    // The decrement comes before the test, so a fault injected with count 0 still answers once.
    if (--it->remaining <= 0) t.injected.erase(it);
    return code;
  }
  if (auto found = t.fromEnvironment.find(call); found != t.fromEnvironment.end())
    return found->second;
  return std::nullopt;
}

void injectFault(const std::string& call, int32_t code, int count, int camera) {
  FaultTable& t = table();
  std::lock_guard lock(t.mutex);
  t.injected.push_back({call, code, count, camera});
}

void clearFaults() {
  FaultTable& t = table();
  std::lock_guard lock(t.mutex);
  t.injected.clear();
}

uint64_t callCount(const std::string& call) {
  FaultTable& t = table();
  std::lock_guard lock(t.mutex);
  auto found = t.counts.find(call);
  return found == t.counts.end() ? 0 : found->second;
}

std::map<std::string, uint64_t> callCounts() {
  FaultTable& t = table();
  std::lock_guard lock(t.mutex);
  return {t.counts.begin(), t.counts.end()};
}

void resetCallCounts() {
  FaultTable& t = table();
  std::lock_guard lock(t.mutex);
  t.counts.clear();
}

}  // namespace qorv::platform
