// The results no list shows: recycle-bin records and folders, and the zone
// streams Windows adds to downloaded files. The results page leaves them
// out, and the found counts do not count them.
#pragma once

#include <string_view>

// Whether a result of this path (or name) is left out of the lists.
bool result_name_hidden(std::string_view path);
