// Leak checking in the interface tests: fontconfig keeps the patterns it
// matched for Qt's font fallback until the process ends.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
