// The main pass's candidates as their final checks read them. A candidate's
// blocks are already on the disk, so nothing is copied: the pass notes the
// disk areas it appends to the candidate, and the candidate's stream reads
// them back from the disk, in order, through the pass's window reader. One
// file, made under the first candidate's name, stands for the pass's
// temporary output: a temporary folder where nothing can be made still ends
// the pass at its first candidate, and the file goes when the pass ends.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "engine/common/types.h"

struct block_window;

// Disk bytes [start, start + length) of a candidate, in the order appended.
struct candidate_area {
  u64 start;
  u64 length;
};

struct candidate_output {
  block_window *window = nullptr;  // reads the disk for the streams
  FILE *file = nullptr;            // the pass's output file, null before the first candidate
  std::string path;                // its name: the output name of the first candidate
  FILE *view = nullptr;            // the current candidate's stream, null between candidates
  std::vector<candidate_area> areas;  // the current candidate's bytes on the disk
  u64 length = 0;                  // their total
  u64 position = 0;                // its stream's read position
  size_t area = 0;                 // area holding `position` when below `length`
  u64 area_from = 0;               // stream offset where that area starts
};

// The stream of the candidate whose output name is `name`, reading the disk
// through `window`. The first candidate of the pass creates the output file
// under its name, with the retries of open_output_retry; null (errno set)
// when that fails. The stream reads, seeks and ends where the candidate's
// own bytes do; closing it ends the candidate's turn.
FILE *candidate_output_open(candidate_output *out, block_window *window, const char *name);
// Appends the disk bytes [offset, offset + length) to the current
// candidate: 0, or EBADF between candidates.
int candidate_output_add(candidate_output *out, u64 offset, u64 length);
// Closes a stream still open and deletes the output file.
void candidate_output_free(candidate_output *out);
