#pragma once
// Whether the test and the service it starts run under a memory or thread
// sanitizer. The sanitizers keep freed memory in quarantine and shadow what
// was touched: under them the resident set grows by design, so checks of
// memory coming back only hold in a plain build.

namespace qorv::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif

}  // namespace qorv::test
