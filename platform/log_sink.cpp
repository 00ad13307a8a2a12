/*
 * Keeps one process-wide log sink in an atomic function pointer that starts at a standard-output
 * writer, so setLogSink and logLine can run on different threads without a lock.
 */
#include "platform/log_sink.h"

#include <atomic>
#include <cstdio>

namespace qorv::platform {

namespace {

void writeToStandardOutput(std::string_view text) noexcept {
  // Flushes after each text so a line shows at once even when standard output is buffered into a
  // pipe.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// A line logged while setLogSink runs goes whole to either the old or the new sink.
std::atomic<LogSink> sink{writeToStandardOutput};

}  // namespace

void setLogSink(LogSink chosen) noexcept { sink.store(chosen); }

// The sink is loaded once per call, so one line never splits between two sinks.
void logLine(std::string_view text) noexcept { sink.load()(text); }

}  // namespace qorv::platform
