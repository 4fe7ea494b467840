/* A small shared library that the shared-library loader tests open. */
static int g_calls = 0;

__attribute__((visibility("default"))) int ov_test_plugin_answer(void) { return 42; }

__attribute__((visibility("default"))) int ov_test_plugin_count(void) { return ++g_calls; }
