// The program's entry and the job sequence.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "console/console.hpp"

namespace pelorin {

// The whole program for the given arguments (without the program's own name);
// returns the exit status: 0 for a normal end and the help text, 1 for errors.
// `err`, when given, receives the system's reason and what to do when a file
// cannot be written (standard error; the console's lines stay as they are).
int run_program(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                std::ostream* err = nullptr);

// pelorin-parallel: the same program with the patterns indexed on several
// threads. An optional second argument gives their number (1 to kMaxJobs;
// by default the machine's cores); "--result-dir DIR", anywhere, writes the
// result file into DIR instead of beside the input.
constexpr int kMaxJobs = 1024;
int run_parallel_program(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                         std::ostream* err = nullptr);

// One job on the input file `name`, its patterns indexed on `threads` threads;
// returns the exit status. The console and the result file do not depend on
// the number of threads. The result file goes into resultFolder when it is
// given, beside the input otherwise.
int run_job(const std::string& name, Console& console, int threads = 1,
            const std::string& resultFolder = "");

// The file name as typed at the prompt: blanks and empty lines before it are
// skipped; it ends at a blank, comma, slash or the line end unless enclosed in
// apostrophes or quotation marks. False when the input ends first.
bool read_name_reply(Console& console, std::string& name);

// The progress line and the flush of the result file come at patterns divisible
// by this step, for pattern i of a run of n: patterns 1-9 always, then every
// 10th, 100th or 1000th depending on the run size.
std::int64_t progress_step(std::int64_t i, std::int64_t n);

}  // namespace pelorin
