// Sanitizer settings of the program's test executables, read by the sanitizer runtime at
// start (an ASAN_OPTIONS or LSAN_OPTIONS from the environment adds to them). Allocations
// are recorded with the fast unwinder: the slow one, which walks through Qt's frames (Qt is
// built without frame pointers), made every allocation of the sanitized program cost a
// full unwind and a window run take two and a half times as long. Qt's own caches are
// suppressed by the libraries that allocate them (lsan.supp).
extern "C" {
const char* __asan_default_options() { return "detect_leaks=1"; }
const char* __lsan_default_options() { return "suppressions=" PARVELFS_LSAN_SUPPRESSIONS; }
}
