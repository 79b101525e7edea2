#pragma once
// Whether the tests are built with AddressSanitizer, whose allocator keeps freed memory in
// quarantine: a test that measures what a process gives back has nothing to measure there.
namespace testcommon {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

}  // namespace testcommon
