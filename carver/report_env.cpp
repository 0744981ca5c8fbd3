// Texts of the carve report's environment block: the running system, the
// compiler and runtime the program was built with, and the build date.
#include <sys/utsname.h>

#include <cstdio>
#include <cstring>

#include "carver/carver.h"
#include "engine/fs/dir.h"

// Size of each text buffer. In get_os_name, "%.56s (%.12s %.24s)" is at most 56+2+12+1+24+1 = 96
// bytes plus its zero, which fits.
enum { ENV_TEXT_SIZE = 100 };

// These are static, so each getter returns a pointer that stays valid and is rewritten by its next
// call.
static char os_text[ENV_TEXT_SIZE];
static char compiler_text[ENV_TEXT_SIZE];
static char build_date_text[ENV_TEXT_SIZE];

// PRETTY_NAME of an os-release file, without its quotes; false when absent.
static bool read_pretty_name(const char *path, char *out, size_t size) {
  FILE *file = fopen(path, "r");
  if (file == nullptr)
    return false;
  char line[256];
  bool found = false;
  // An empty PRETTY_NAME value does not count, so reading goes on to a later non-empty one.
  while (!found && fgets(line, sizeof(line), file) != nullptr) {
    if (strncmp(line, "PRETTY_NAME=", 12) != 0)
      continue;
    char *value = line + 12;
    value[strcspn(value, "\r\n")] = '\0';
    size_t len = strlen(value);
    // Only a matching pair of quotes is stripped: 'abc' becomes abc, while a lone leading quote is
    // kept.
    if (len >= 2 && (value[0] == '"' || value[0] == '\'') && value[len - 1] == value[0]) {
      value[len - 1] = '\0';
      value++;
    }
    if (*value != '\0' && size > 0) {
      // A longer name is cut to fit, at a character's start.
      const size_t keep = utf8_cut(value, size - 1);
      memcpy(out, value, keep);
      out[keep] = '\0';
      found = true;
    }
  }
  fclose(file);
  return found;
}

const char *get_os_name(void) {
  char pretty[ENV_TEXT_SIZE];
  // /etc/os-release wins, and /usr/lib/os-release is read only when the first gives no usable
  // name.
  const bool have_pretty = read_pretty_name("/etc/os-release", pretty, sizeof(pretty)) ||
                           read_pretty_name("/usr/lib/os-release", pretty, sizeof(pretty));
  struct utsname uts;
  const bool have_uname = uname(&uts) == 0;
  if (have_pretty && have_uname)
    snprintf(os_text, sizeof(os_text), "%.56s (%.12s %.24s)", pretty, uts.sysname, uts.release);
  else if (have_pretty)
    snprintf(os_text, sizeof(os_text), "%s", pretty);
  else if (have_uname)
    snprintf(os_text, sizeof(os_text), "%.12s %.64s", uts.sysname, uts.release);
  else
    snprintf(os_text, sizeof(os_text), "Linux");
  return os_text;
}

const char *get_compiler_name(void) {
  char compiler[40];
  char runtime[40];
#if defined(__clang__)
  snprintf(compiler, sizeof(compiler), "Clang %d.%d", __clang_major__, __clang_minor__);
#elif defined(__GNUC__)
  snprintf(compiler, sizeof(compiler), "GCC %d.%d", __GNUC__, __GNUC_MINOR__);
#else
  snprintf(compiler, sizeof(compiler), "unknown compiler");
#endif
#if defined(_LIBCPP_VERSION)
  // Before version 16 the number is MMmpp, from 16 on MMmmpp.
  if (_LIBCPP_VERSION >= 160000)
    snprintf(runtime, sizeof(runtime), "libc++ %d.%d", _LIBCPP_VERSION / 10000, _LIBCPP_VERSION / 100 % 100);
  else
    snprintf(runtime, sizeof(runtime), "libc++ %d.%d", _LIBCPP_VERSION / 1000, _LIBCPP_VERSION / 100 % 10);
#elif defined(_GLIBCXX_RELEASE)
  snprintf(runtime, sizeof(runtime), "libstdc++ %d", _GLIBCXX_RELEASE);
#else
  snprintf(runtime, sizeof(runtime), "unknown runtime");
#endif
#if defined(__GLIBC__)
  // When built against glibc, its major and minor numbers from the header macros are added.
  snprintf(compiler_text, sizeof(compiler_text), "%s, %s, glibc %d.%d", compiler, runtime, __GLIBC__, __GLIBC_MINOR__);
#else
  snprintf(compiler_text, sizeof(compiler_text), "%s, %s", compiler, runtime);
#endif
  return compiler_text;
}

const char *get_build_date(void) {
  // __DATE__ and __TIME__ are fixed when this file is compiled, so the text gives this file's
  // build time, which may differ from other files'.
  snprintf(build_date_text, sizeof(build_date_text), "%s %s", __DATE__, __TIME__);
  return build_date_text;
}
