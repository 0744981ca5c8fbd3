// The main pass's temporary outputs. A candidate's blocks are written only
// so that its kind's final check can read them back, and the output goes
// when the candidate closes. Creating, filling and deleting a file of its
// own for each of tens of thousands of candidates cost the pass more than
// the carving, so one file serves every candidate of a pass in turn: each
// candidate writes it from the start and gets a stream that reads only what
// it wrote.
#pragma once

#include <cstdio>
#include <string>

#include "engine/common/types.h"

struct candidate_output {
  FILE *file = nullptr;  // the shared file, null before the first candidate
  std::string path;      // its name: the output name of the first candidate
  u64 size = 0;          // bytes in the file, the current candidate's and older ones
  FILE *view = nullptr;  // the current candidate's stream, null between candidates
  u64 length = 0;        // bytes the current candidate wrote
  u64 position = 0;      // its stream's read position
};

// The stream of the candidate whose output name is `name`. The first
// candidate of the pass creates the file under its name, with the retries of
// open_output_retry; null (errno set) when that fails. The stream reads,
// seeks and ends where the candidate's own bytes do; closing it ends the
// candidate's turn.
FILE *candidate_output_open(candidate_output *out, const char *name);
// Appends `size` bytes to the current candidate's output: 0, or the error of
// the write that failed; *written (when given) gets the bytes that went out.
int candidate_output_write(candidate_output *out, const u8 *bytes, u32 size, u32 *written);
// Closes a stream still open and deletes the shared file.
void candidate_output_free(candidate_output *out);
