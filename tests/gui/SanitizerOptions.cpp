// Leak checking in the window tests leaves thread-local storage out of its roots. The
// audio library loaded for event sounds keeps dynamic thread-local storage whose ranges
// the leak checker of g++ 12 misreads at exit, where it then crashes instead of
// checking; heap, stacks and globals are still scanned.
extern "C" const char* __lsan_default_options() {
    return "use_tls=0";
}

// Without thread-local roots, the C library's per-thread message buffer of a failed
// dlopen (the secret-service and audio back ends probe for optional libraries) would
// read as a leak.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:_dlerror_run\n";
}
