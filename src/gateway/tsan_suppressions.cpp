// ThreadSanitizer's built-in suppressions for trelvo-gateway, compiled in only under TSan.
//
// cpp-httplib comes from Debian as a compiled library without TSan instrumentation. The library
// reads its function-local statics after the compiler's inline guard check, which TSan cannot
// see, so a worker thread's first read of a static another worker built looks like a race
// (memcpy by the builder, memcmp by the reader, both inside the library). Reports from calls the
// library itself makes are therefore dropped; races in the gateway's own code still count.
#if defined(__SANITIZE_THREAD__)
#define TRELVO_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TRELVO_TSAN 1
#endif
#endif

#ifdef TRELVO_TSAN
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libcpp-httplib.so\n";
}
#endif
