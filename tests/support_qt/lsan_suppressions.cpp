// Leak checking in the interface tests: fontconfig keeps the patterns it
// matched for Qt's font fallback until the process ends, and on an X
// display the toolkit's D-Bus connection keeps its buffer.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }
