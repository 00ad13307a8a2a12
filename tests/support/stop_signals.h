#pragma once
// The signals that stop the service binary, for tests that take each in turn.

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <string>

namespace qorv::test {

struct StopSignal {
  int number;
  const char* name;
};

// Ctrl-C, a service manager's or container runtime's stop, a closed terminal.
inline constexpr StopSignal kStopSignals[] = {
    {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};

inline void PrintTo(const StopSignal& signal, std::ostream* out) { *out << signal.name; }

// Names each case of a test suite instantiated over kStopSignals.
inline std::string stopSignalName(const testing::TestParamInfo<StopSignal>& info) {
  return info.param.name;
}

}  // namespace qorv::test
