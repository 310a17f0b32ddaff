// Which sanitizer the tests were built with. A sanitized build runs several
// times slower and keeps memory of its own (AddressSanitizer's quarantine),
// so a test's counts, bounds and memory allowances ask here. GCC names the
// sanitizer with a macro of its own, clang through __has_feature.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define BRRAP_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRRAP_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define BRRAP_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define BRRAP_THREAD_SANITIZER 1
#endif
#endif

#if defined(BRRAP_ADDRESS_SANITIZER) || defined(BRRAP_THREAD_SANITIZER)
#define BRRAP_SANITIZED 1
#endif
