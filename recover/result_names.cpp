// The results no list shows.
#include "recover/result_names.h"

bool result_name_hidden(std::string_view path) {
  return path.find(":Zone.Identifier") != std::string_view::npos || path.find("$I") != std::string_view::npos ||
         path.find("$RECYCLE.BIN") != std::string_view::npos;
}
