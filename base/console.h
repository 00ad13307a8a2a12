#pragma once
// The service's console: every line for standard output or standard error
// goes through here, so that a stream nobody reads never holds up a request,
// a record or the shutdown.
//
// A line is written at once when its stream can take it; otherwise it waits
// in a bounded queue that a thread of the stream's own writes out as the
// stream drains. Lines keep the order in which they were given, across
// threads. A line that finds the queue full is dropped, and where the dropped
// lines were, the stream later shows one line with their count:
//   "[Console] <n> lines dropped: standard output could not take them"
// (or "standard error").

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace qorv::console {

// The most bytes of lines that may wait for one stream.
inline constexpr size_t kQueueBytes = size_t{64} * 1024;

// Each text is written whole, as given (with its own line ends). Never throws.
void out(std::string_view text) noexcept;
void err(std::string_view text) noexcept;

// Text a client chose (a file name, an error naming it) as it may stand
// inside a line: control characters become \n, \r, \t or \xNN, so that a
// client can neither end a line nor forge the next. Everything else is kept.
std::string clientText(std::string_view text);

// Waits until every text given so far has been written (or lost to a failed
// write), or until `timeout` has passed; false in the latter case.
bool drain(std::chrono::milliseconds timeout);

}  // namespace qorv::console
