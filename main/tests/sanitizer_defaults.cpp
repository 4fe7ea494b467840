// Sanitizer settings of the program's test executables, read by the sanitizer runtime at
// start (an ASAN_OPTIONS or LSAN_OPTIONS from the environment adds to them). Qt is built
// without frame pointers, so leak reports need the slow unwinder to show the Qt frames
// that the suppressions of Qt's own caches name.
extern "C" {
const char* __asan_default_options() { return "detect_leaks=1:fast_unwind_on_malloc=0"; }
const char* __lsan_default_options() { return "suppressions=" PARVELFS_LSAN_SUPPRESSIONS; }
}
