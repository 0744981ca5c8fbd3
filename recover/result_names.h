// The results no list shows: the recycle bin's index records ("$I" files,
// which only describe a recycled file), recycle-bin folders, and the zone
// streams Windows adds to downloaded files. The results page leaves them
// out, and the found counts do not count them.
#pragma once

#include <string_view>

// Whether a result of this path (or name) is left out of the lists.
bool result_name_hidden(std::string_view path);

// Whether a name (without its folder) has the form Windows gives a
// recycle-bin index record: "$I", six letters or digits, and the recycled
// file's extension if it had one. Such a name is hidden only inside a
// recycle bin, so a walk that does not know a folder's place yet cannot
// tell whether it will be listed.
bool recycle_record_name(std::string_view name);
