// The result list of a deep scan: one node per file kept, with the file's
// name, size and disk runs, saved later on demand.
#pragma once

#include "carver/carver.h"

// One deep-scan result. The list is linear: a head node whose record is a
// scratch record, then the results in the order the files were kept.
struct unformat_file {
  file_recovery *record;  // the node's own copy: name, size, extension, kind and runs
  unformat_file *prev;
  unformat_file *next;
  u32 flags;  // UNFORMAT_SELECTED = chosen by the user
};

enum { UNFORMAT_SELECTED = 2 };

// A node holding a copy of the record and of its runs.
unformat_file *new_unformat_file(const file_recovery *rec);
void list_append_tail(unformat_file *head, unformat_file *node);
int unformat_list_count(const unformat_file *head);
int unformat_list_count_selected(const unformat_file *head);
// Frees every node, its record and the record's runs, then the head and its
// scratch record.
int unformat_list_free(unformat_file *head);
