#pragma once
// Wall-time limits of tests that catch a search or a load running away.

namespace tsl::test {

// True when this program was built with AddressSanitizer or ThreadSanitizer (GCC defines the
// macros, clang answers __has_feature).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// True under ThreadSanitizer alone, which slows the threads' hand-offs most.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitized = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kThreadSanitized = true;
#else
inline constexpr bool kThreadSanitized = false;
#endif
#else
inline constexpr bool kThreadSanitized = false;
#endif

// Instrumented code runs many times slower than the normal build, most of all where it
// allocates and frees in a tight loop (every block goes through the sanitizer's allocator and
// quarantine). A limit meant for the normal build is stretched by this factor there and only
// there; normal builds keep the limit as written.
inline constexpr double kSanitizedSlowdown = 20.0;

inline constexpr double TimeLimit(double seconds) {
    return kSanitized ? seconds * kSanitizedSlowdown : seconds;
}

} // namespace tsl::test
