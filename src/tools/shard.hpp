// Splitting a .pln file into shards and merging the shards' result files.
#pragma once

#include <string>
#include <vector>

namespace pelorin {

// Name of shard k (from 1) of `input` (ends in .pln): "<stem>.shard007.pln".
std::string shard_name(const std::string& input, int k);

// Writes up to `shards` shard files of `input`: each holds the input's header
// with _NumberOfPatterns set to its own count and a consecutive run of the
// patterns that a run of the input would index, in order. Returns the number of
// shards written; on failure returns 0 and sets error.
int split_input(const std::string& input, int shards, std::string& error);

// Writes the result file of `input` from the result files of its shards, the
// patterns renumbered, so that it matches a single run's file byte for byte.
// Returns false and sets error when a shard or its result is missing or short.
bool merge_results(const std::string& input, std::string& error);

}  // namespace pelorin
