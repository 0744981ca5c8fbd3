// One line per file-system recogniser: FS_DESCRIPTOR(key) names the constant
// fs_desc_<key> that its source ends in. The order is the order of fs_table.
// (no include guard: included once per expansion)
