// The program's entry and the job sequence.
#include "run/program.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "common/fatal_error.hpp"
#include "common/layout.hpp"
#include "common/text.hpp"
#include "crystal/build_model.hpp"
#include "input/header_reader.hpp"
#include "input/pattern_reader.hpp"
#include "output/laue_file.hpp"
#include "output/result_file.hpp"
#include "run/banner.hpp"
#include "run/batch_indexer.hpp"
#include "run/grain_search.hpp"
#include "run/run_context.hpp"
#include "run/worker_pool.hpp"

namespace pelorin {

namespace {

constexpr std::size_t kNameCapacity = 1024;

float cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double user = static_cast<double>(usage.ru_utime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec) * 1e-6;
  const double system = static_cast<double>(usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_stime.tv_usec) * 1e-6;
  return static_cast<float>(user + system);
}

// The help text; pelorin-parallel adds its usage lines before the pause.
void write_help(Console& console, const std::vector<std::string>& usage = {}) {
  console.empty_line();
  console.line(" This is a program for crystal orientation deterination");
  console.line(" based on normalized scattering vectors.");
  console.line(" For a description see the Pelorin.pdf file.");
  console.empty_line();
  for (const std::string& line : usage) console.line(line);
  if (!usage.empty()) console.empty_line();
  console.pause();
}

void write_usage(Console& console) {
  console.line(" Error: Too many command line arguments.");
  console.line("        use    Pelorin");
  console.line("        or     Pelorin -h");
  console.line("        or     Pelorin filename.pln");
  console.pause();
}

// Every write to the result file is checked: the first that fails ends the job.
void check_written(Console& console, const std::ostream& result) {
  if (!result) console.fail_to_write();
}

void show_progress(RunContext& ctx, std::ostream& result, std::int64_t i) {
  const std::int64_t n = ctx.settings.numberOfPatterns;
  if (i % progress_step(i, n) != 0) return;
  result.flush();  // a run killed now keeps every line up to here
  check_written(ctx.console, result);
  ctx.console.control(std::string("+") + skip(12) + "Point nr : " + fmt_int(i, 10) + " -->" +
                      fmt_int(n, 10));
}

void write_line(RunContext& ctx, std::ostream& result, const ResultLine& line) {
  show_progress(ctx, result, line.pattern);
  write_result_line(result, line);
  if (line.fit.solved)
    accumulate_statistics(ctx.stats, ctx.settings.printStatistics, line.all, line.fit.used,
                          line.fit.fit);
  else
    count_unsolved(ctx.stats);
  check_written(ctx.console, result);
  ctx.stats.patternsDone = line.pattern;
}

// Pattern `next` could not be read: a fatal error, or the normal end of the
// data, which is reported after the last line.
void report_stop(RunContext& ctx, std::ostream& result, std::int64_t next,
                 const std::exception_ptr& badPattern) {
  show_progress(ctx, result, next);
  if (badPattern) std::rethrow_exception(badPattern);
  Console& console = ctx.console;
  console.empty_line();
  console.line(" Error: cannot read pattern no " + free_int(next));
  console.empty_line();
  console.pause();
}

// Patterns numbered first .. first + count - 1 and their lines.
struct PatternBlock {
  std::int64_t first = 1;
  std::size_t count = 0;
  std::vector<Pattern> patterns;
  std::vector<ResultLine> lines;
};

// More patterns per block cost memory; fewer cost a hand-over between threads
// more often.
constexpr std::size_t kBlockPatterns = 1024;

// Reads the patterns in order in blocks. While the indexer works on one block
// the next is read and the one before it written, so at most two blocks are
// held. A pattern that cannot be read is reported only after every line before
// it is written, with the progress records and flushes in the same places as
// a pattern-by-pattern loop: the console and the file do not show the blocks.
void index_patterns(RunContext& ctx, std::ostream& result, FreeFormatReader& reader, int threads) {
  const std::int64_t n = ctx.settings.numberOfPatterns;
  PatternBlock blocks[2];
  for (PatternBlock& block : blocks) {
    block.patterns.resize(kBlockPatterns);
    block.lines.resize(kBlockPatterns);
  }
  // Made after the blocks: however the loop ends, its threads stop before the
  // blocks they work on go.
  BatchIndexer indexer(RunTables{ctx.settings, ctx.crystal, ctx.reflections, ctx.angles}, threads);
  std::int64_t next = 1;          // the pattern to read next
  bool stopped = false;           // pattern `next` could not be read
  std::exception_ptr badPattern;  // why, when it is fatal
  const auto fill = [&](PatternBlock& block) {
    block.first = next;
    block.count = 0;
    while (!stopped && next <= n && block.count < kBlockPatterns) {
      try {
        // ctx.pattern keeps the count that an empty value repeats.
        stopped = read_pattern(reader, ctx.pattern) == ReadStatus::kEndOfData;
      } catch (const FatalError&) {
        badPattern = std::current_exception();
        stopped = true;
      }
      if (stopped) break;
      block.patterns[block.count++] = ctx.pattern;
      ++next;
    }
  };
  const auto start = [&](PatternBlock& block) {
    indexer.start(block.first, std::span(block.patterns).first(block.count),
                  std::span(block.lines).first(block.count));
  };

  fill(blocks[0]);
  start(blocks[0]);
  for (int now = 0;; now = 1 - now) {
    PatternBlock& following = blocks[1 - now];
    fill(following);
    indexer.finish();
    if (following.count > 0) start(following);
    for (std::size_t k = 0; k < blocks[now].count; ++k)
      write_line(ctx, result, blocks[now].lines[k]);
    if (following.count == 0) break;
  }

  if (stopped) report_stop(ctx, result, next, badPattern);
}

// Laue mode: blocks of patterns as above, each worker with its own grain
// search; the lines do not depend on the number of threads.
struct LaueBlock {
  std::int64_t first = 1;
  std::size_t count = 0;
  std::vector<LauePattern> patterns;
  std::vector<LaueResult> results;
};

// A file beside the result file: written and flushed with it.
struct SideFile {
  std::ofstream out;
  std::string name;

  void check(Console& console) const {
    if (out) return;
    console.report(write_failure_reason(name, errno));
    throw FatalError(cannot_write(name));
  }
};

// Laue mode's spot and grain files.
struct LaueFiles {
  SideFile spots, grains;
  int indexCount = 3;

  void flush(Console& console) {
    for (SideFile* f : {&spots, &grains}) {
      f->out.flush();
      f->check(console);
    }
  }
  void close(Console& console) {
    for (SideFile* f : {&spots, &grains}) {
      f->out.close();
      f->check(console);
    }
  }
};

void write_laue_pattern(RunContext& ctx, std::ostream& result, LaueFiles& files,
                        const LaueResult& r) {
  if (r.pattern % progress_step(r.pattern, ctx.settings.numberOfPatterns) == 0)
    files.flush(ctx.console);
  show_progress(ctx, result, r.pattern);
  if (r.leftOut > 0)
    ctx.console.line(left_out_note(r.pattern, r.leftOut, r.countAsRead - r.leftOut));
  write_laue_result_lines(result, r);
  write_spot_lines(files.spots.out, r, files.indexCount);
  write_grain_lines(files.grains.out, r);
  if (r.grains.empty()) count_unsolved(ctx.stats);
  for (const Grain& g : r.grains)
    accumulate_statistics(ctx.stats, ctx.settings.printStatistics, r.all, g.used,
                          static_cast<float>(g.rms));
  check_written(ctx.console, result);
  files.spots.check(ctx.console);
  files.grains.check(ctx.console);
  ctx.stats.patternsDone = r.pattern;
}

void index_laue_patterns(RunContext& ctx, std::ostream& result, LaueFiles& files,
                         FreeFormatReader& reader, int threads) {
  const std::int64_t n = ctx.settings.numberOfPatterns;
  const LaueReflections reflections = make_laue_reflections(ctx.crystal, ctx.settings);
  files.indexCount = reflections.explaining.indexCount;
  LaueBlock blocks[2];
  for (LaueBlock& block : blocks) {
    block.patterns.resize(kBlockPatterns);
    block.results.resize(kBlockPatterns);
  }
  const RunTables tables{ctx.settings, ctx.crystal, ctx.reflections, ctx.angles};
  WorkerPool pool(threads);
  std::vector<std::unique_ptr<GrainSearch>> searches;
  for (int t = 0; t < pool.threads(); ++t)
    searches.push_back(std::make_unique<GrainSearch>(tables, reflections));
  LauePattern current;  // keeps the count that an empty value repeats
  std::int64_t next = 1;
  bool stopped = false;
  std::exception_ptr badPattern;
  const auto fill = [&](LaueBlock& block) {
    block.first = next;
    block.count = 0;
    while (!stopped && next <= n && block.count < kBlockPatterns) {
      try {
        stopped = read_laue_pattern(reader, current, ctx.settings.maximumVectors, next) ==
                  ReadStatus::kEndOfData;
      } catch (const FatalError&) {
        badPattern = std::current_exception();
        stopped = true;
      }
      if (stopped) break;
      block.patterns[block.count++] = current;
      ++next;
    }
  };
  const auto start = [&](LaueBlock& block) {
    pool.start(block.count, [&searches, &block](int worker, std::size_t begin, std::size_t end) {
      GrainSearch& search = *searches[static_cast<std::size_t>(worker)];
      for (std::size_t k = begin; k < end; ++k)
        block.results[k] =
            search.search(block.first + static_cast<std::int64_t>(k), block.patterns[k]);
    });
  };

  fill(blocks[0]);
  start(blocks[0]);
  for (int now = 0;; now = 1 - now) {
    LaueBlock& following = blocks[1 - now];
    fill(following);
    pool.finish();
    if (following.count > 0) start(following);
    for (std::size_t k = 0; k < blocks[now].count; ++k)
      write_laue_pattern(ctx, result, files, blocks[now].results[k]);
    if (following.count == 0) break;
  }

  if (stopped) report_stop(ctx, result, next, badPattern);
}

// Opens a file the run writes, or ends the job with "Error: Cannot open NAME.";
// the system's reason and what to do go to the console's error stream first.
void open_for_writing(std::ofstream& file, const std::string& name, Console& console) {
  std::error_code ec;
  const bool folder = std::filesystem::is_directory(name, ec);
  if (!folder) file.open(name, std::ios::binary | std::ios::trunc);
  if (file.is_open()) return;
  const int reason = errno;
  const std::string cannot = "cannot write " + name + ": ";
  const std::string elsewhere =
      "write the result into another folder with pelorin-parallel --result-dir DIR";
  if (folder)
    console.report(cannot + "a folder has that name; move the folder away, or " + elsewhere);
  else if (reason == EACCES || reason == EPERM || reason == EROFS)
    console.report(cannot + std::strerror(reason) + "; its folder cannot be written: " + elsewhere +
                   ", or copy the input into a folder you can write");
  else if (reason == ENOENT)
    console.report(cannot + std::strerror(reason) + "; create its folder first");
  else
    console.report(write_failure_reason(name, reason));
  fail("Error: Cannot open " + name + ".");
}

}  // namespace

std::int64_t progress_step(std::int64_t i, std::int64_t n) {
  if (i <= 9) return 1;
  if (i <= 100 || n <= 1000) return 10;
  if (i <= 1000 || n <= 10000) return 100;
  return 1000;
}

bool read_name_reply(Console& console, std::string& name) {
  std::string line;
  for (;;) {
    if (!console.read_line(line)) return false;
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    const char c = line[start];
    std::size_t end;
    if (c == '\'' || c == '"') {
      end = line.find(c, start + 1);
      if (end == std::string::npos) end = line.size();
      name = line.substr(start + 1, end - start - 1);
    } else {
      end = line.find_first_of(" \t,/", start);
      if (end == std::string::npos) end = line.size();
      name = line.substr(start, end - start);
    }
    if (name.size() > kNameCapacity) name.resize(kNameCapacity);
    return true;
  }
}

int run_job(const std::string& rawName, Console& console, int threads,
            const std::string& resultFolder) {
  auto ctx = std::make_unique<RunContext>(console);
  set_defaults(ctx->settings, ctx->crystal);

  const std::string name = trim(rawName);
  if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".pln") != 0)
    fail("Error: Extention of filename is not .pln.");

  std::error_code ec;
  std::ifstream input;
  if (!std::filesystem::is_directory(name, ec)) input.open(name, std::ios::binary);
  if (!input.is_open()) fail("Error: Cannot open " + name + ".");
  FreeFormatReader reader(input);

  read_input_file(name, reader, console, ctx->settings, ctx->crystal);
  build_crystal_model(ctx->crystal, ctx->settings, console);
  build_reflection_table(ctx->reflections, ctx->crystal, ctx->settings);
  build_angle_table(ctx->angles, ctx->crystal);
  if (ctx->settings.completePairMatching != 0) mark_pair_assignments(ctx->angles, ctx->crystal);
  reset_statistics(ctx->stats);
  const float cpuStart = cpu_seconds();
  print_banner(console);

  std::string resultName = result_file_name(name);
  if (!resultFolder.empty())
    resultName =
        (std::filesystem::path(resultFolder) / std::filesystem::path(resultName).filename())
            .string();
  std::ofstream result;
  open_for_writing(result, resultName, console);
  // Every pause from here on first flushes the result file; the guard forgets
  // it again however the job ends.
  struct KeepFlushed {
    Console& c;
    ~KeepFlushed() { c.keep_flushed(nullptr); }
  } guard{console};
  console.keep_flushed(&result, resultName);
  LaueFiles laue;
  if (ctx->settings.laueMode) {
    write_laue_result_header(result, name);
    laue.spots.name = spot_file_name(resultName);
    open_for_writing(laue.spots.out, laue.spots.name, console);
    laue.grains.name = grain_file_name(resultName);
    open_for_writing(laue.grains.out, laue.grains.name, console);
  } else {
    write_result_header(result, name);
  }
  result.flush();  // a full disk shows here, before any pattern is indexed
  check_written(console, result);

  try {
    if (ctx->settings.laueMode) {
      write_spot_header(laue.spots.out, name, ctx->crystal.basisCount);
      write_grain_header(laue.grains.out, name);
      index_laue_patterns(*ctx, result, laue, reader, threads);
      laue.close(console);
    } else {
      index_patterns(*ctx, result, reader, threads);
    }
  } catch (const FatalError&) {
    // The error pauses on its way out: the lines computed must be on disk by
    // then, or the user is told so before the error itself (unless the error
    // is that very write failure).
    console.keep_flushed(nullptr);
    if (result && !result.flush()) {
      console.report(write_failure_reason(resultName, errno));
      console.line(" " + cannot_write(resultName));
    }
    throw;
  }

  const float cpuEnd = cpu_seconds();
  input.close();
  result.close();
  check_written(console, result);
  console.control(std::string("+") + skip(60));
  console.line(" Results saved in file : " + resultName);
  if (ctx->settings.laueMode) {
    console.line(" Spots saved in file : " + laue.spots.name);
    console.line(" Grains saved in file : " + laue.grains.name);
  }
  console.empty_line();
  if (ctx->settings.printComputationTime != 0) {
    console.control("+ CPU time :" + fmt_fix(cpuEnd - cpuStart, 10, 3) + " sec");
    console.control("");
  }
  if (ctx->settings.printStatistics != 0) report_statistics(ctx->stats, console);
  if (ctx->settings.printComputationTime != 0 || ctx->settings.printStatistics != 0)
    console.pause();
  return 0;
}

namespace {

// The jobs a machine can run at once: its cores, as the system counts them.
int default_jobs() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(std::min<unsigned>(cores, kMaxJobs));
}

// A whole number from 1 to kMaxJobs, blanks around it allowed.
bool parse_jobs(const std::string& text, int& jobs) {
  const std::string word = trim(text);
  if (word.empty() || word.size() > 4 || word.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const int value = std::stoi(word);
  if (value < 1 || value > kMaxJobs) return false;
  jobs = value;
  return true;
}

const std::vector<std::string> kParallelUsage = {
    "        use    pelorin-parallel",
    "        or     pelorin-parallel -h",
    "        or     pelorin-parallel filename.pln [jobs]",
    "        or     pelorin-parallel --result-dir DIR filename.pln [jobs]",
};

void write_parallel_usage(Console& console, const std::string& error) {
  console.line(" Error: " + error);
  for (const std::string& line : kParallelUsage) console.line(line);
  console.pause();
}

// What a run of one command is: its threads, the folder of its result file
// (empty: beside the input) and the usage its help text adds.
struct CommandSetup {
  int threads = 1;
  std::string resultFolder;
  std::vector<std::string> usage;
};

// No argument: the name is asked for; one: the help text or the input file.
int run_command(const std::vector<std::string>& args, Console& console, const CommandSetup& setup) {
  if (args.empty()) {
    print_banner(console);
    console.text(" Enter filename : ");
    std::string name;
    if (!read_name_reply(console, name)) {
      console.line("");  // the prompt left the line open
      fail("Error: cannot read the file name.");
    }
    return run_job(name, console, setup.threads, setup.resultFolder);
  }
  std::string name = args[0];
  if (name.size() > kNameCapacity) name.resize(kNameCapacity);
  const std::string word = trim(name);
  if (word == "-h" || word == "--help" || word == "-help" || word == "help" || word == "h") {
    write_help(console, setup.usage);
    return 0;
  }
  return run_job(name, console, setup.threads, setup.resultFolder);
}

// The console of one run of a program: `body` gives the exit status, or ends
// with a fatal error that is shown here.
template <typename Body>
int run_on_console(std::istream& in, std::ostream& out, std::ostream* err, Body body) {
  Console console(out, in, err);
  int status = 0;
  try {
    status = body(console);
  } catch (const FatalError& error) {
    // The files of the job are closed by now, so the lines written are on disk.
    show_fatal_error(console, error);
    status = 1;
  }
  console.finish();
  return status;
}

}  // namespace

int run_program(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                std::ostream* err) {
  return run_on_console(in, out, err, [&](Console& console) {
    if (args.size() <= 1) return run_command(args, console, CommandSetup{});
    write_usage(console);
    return 1;
  });
}

int run_parallel_program(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                         std::ostream* err) {
  return run_on_console(in, out, err, [&](Console& console) {
    CommandSetup setup{default_jobs(), "", kParallelUsage};
    // The result folder's option may stand anywhere; the rest keep their places.
    std::vector<std::string> rest;
    for (std::size_t k = 0; k < args.size(); ++k) {
      if (args[k] != "--result-dir") {
        rest.push_back(args[k]);
        continue;
      }
      if (k + 1 == args.size() || trim(args[k + 1]).empty()) {
        write_parallel_usage(console, "--result-dir needs a folder.");
        return 1;
      }
      setup.resultFolder = args[++k];
    }
    if (rest.size() > 2) {
      write_parallel_usage(console, "Too many command line arguments.");
      return 1;
    }
    if (rest.size() == 2 && !parse_jobs(rest[1], setup.threads)) {
      write_parallel_usage(console, "The number of jobs must be a whole number from 1 to " +
                                        std::to_string(kMaxJobs) + ".");
      return 1;
    }
    return run_command({rest.begin(), rest.begin() + std::min<std::size_t>(rest.size(), 1)},
                       console, setup);
  });
}

}  // namespace pelorin
