#pragma once
// Where the libraries write their console lines (a record that lost frames,
// a side file recovered at start). The service hands its own console here
// before it starts the libraries, so that no line waits on a stream nobody
// reads; until then (the libraries driven alone, as their tests do) lines go
// to standard output.

#include <string_view>

namespace qorv::platform {

// Takes one whole text, with its own line end. Never throws.
using LogSink = void (*)(std::string_view text) noexcept;

void setLogSink(LogSink sink) noexcept;
void logLine(std::string_view text) noexcept;

}  // namespace qorv::platform
