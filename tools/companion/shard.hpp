// Splitting a .pln file into shards and merging the shards' result files.
#pragma once

#include <functional>
#include <string>

namespace pelorin {

// Name of shard k (from 1) of `input` (ends in .pln): "<stem>.shard007.pln".
std::string shard_name(const std::string& input, int k);

// The manifest beside `input` that a split leaves for the merge: "<stem>.shards".
std::string manifest_name(const std::string& input);

struct SplitOutcome {
  int shards = 0;   // shards written; 0 on failure
  int removed = 0;  // files of an earlier split of the same input removed first
  std::string error;
};

// Removes the shard files and shard results of an earlier split of `input`,
// then writes up to `shards` shard files (fewer when there are fewer patterns)
// and the manifest: each shard holds the input's header with _NumberOfPatterns
// set to its own count and a consecutive run of the patterns that a run of the
// input would index, in order. The input is read twice, a line at a time: the
// memory used does not grow with its size. `interrupted`, asked at every
// pattern, stops the split as a failed one stops (no shard is left).
SplitOutcome split_input(const std::string& input, int shards,
                         const std::function<bool()>& interrupted = {});

// Writes the result file of `input` from the result files of the shards its
// manifest lists, the patterns renumbered, so that it matches a single run's
// file byte for byte. Returns false, sets error (naming the shard) and writes
// nothing when the input changed since the split, or a shard's result is
// missing, incomplete, too long or not from this split. Reads and writes a line
// at a time. In Laue mode (the input's header turns it on) the spot and grain
// files are merged beside the result file, from the shards' spot and grain
// files, with the same checks.
bool merge_results(const std::string& input, std::string& error);

}  // namespace pelorin
