// The program's entry and the job sequence.
#include "run/program.hpp"

#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "common/fatal_error.hpp"
#include "common/layout.hpp"
#include "common/text.hpp"
#include "crystal/build_model.hpp"
#include "input/header_reader.hpp"
#include "input/pattern_reader.hpp"
#include "output/result_file.hpp"
#include "run/banner.hpp"
#include "run/pattern_indexer.hpp"
#include "run/run_context.hpp"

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

void write_help(Console& console) {
  console.empty_line();
  console.line(" This is a program for crystal orientation deterination");
  console.line(" based on normalized scattering vectors.");
  console.line(" For a description see the Pelorin.pdf file.");
  console.empty_line();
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

void index_patterns(RunContext& ctx, std::ostream& result, FreeFormatReader& reader) {
  Console& console = ctx.console;
  const std::int64_t n = ctx.settings.numberOfPatterns;
  // Large scratch: on the heap.
  const auto indexer = std::make_unique<PatternIndexer>(
      RunTables{ctx.settings, ctx.crystal, ctx.reflections, ctx.angles});
  for (std::int64_t i = 1; i <= n; ++i) {
    if (i % progress_step(i, n) == 0) {
      result.flush();  // a run killed now keeps every line up to here
      check_written(console, result);
      console.control(std::string("+") + skip(12) + "Point nr : " + fmt_int(i, 10) + " -->" + fmt_int(n, 10));
    }
    if (read_pattern(reader, ctx.pattern) == ReadStatus::kEndOfData) {
      console.empty_line();
      console.line(" Error: cannot read pattern no " + free_int(i));
      console.empty_line();
      console.pause();
      break;
    }
    const ResultLine line = indexer->index(i, ctx.pattern);
    write_result_line(result, line);
    if (line.fit.solved)
      accumulate_statistics(ctx.stats, ctx.settings.printStatistics, line.all, line.fit.used,
                            line.fit.fit);
    else
      count_unsolved(ctx.stats);
    check_written(console, result);
    ctx.stats.patternsDone = i;
  }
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

int run_job(const std::string& rawName, Console& console) {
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
  reset_statistics(ctx->stats);
  const float cpuStart = cpu_seconds();
  print_banner(console);

  const std::string resultName = result_file_name(name);
  std::ofstream result;
  if (!std::filesystem::is_directory(resultName, ec))
    result.open(resultName, std::ios::binary | std::ios::trunc);
  if (!result.is_open()) fail("Error: Cannot open " + resultName + ".");
  // Every pause from here on first flushes the result file; the guard forgets
  // it again however the job ends.
  struct KeepFlushed {
    Console& c;
    ~KeepFlushed() { c.keep_flushed(nullptr); }
  } guard{console};
  console.keep_flushed(&result, resultName);
  write_result_header(result, name);
  result.flush();  // a full disk shows here, before any pattern is indexed
  check_written(console, result);

  try {
    index_patterns(*ctx, result, reader);
  } catch (const FatalError&) {
    // The error pauses on its way out: the lines computed must be on disk by
    // then, or the user is told so before the error itself (unless the error
    // is that very write failure).
    console.keep_flushed(nullptr);
    if (result && !result.flush()) console.line(" " + cannot_write(resultName));
    throw;
  }

  const float cpuEnd = cpu_seconds();
  input.close();
  result.close();
  check_written(console, result);
  console.control(std::string("+") + skip(60));
  console.line(" Results saved in file : " + resultName);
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

int run_program(const std::vector<std::string>& args, std::istream& in, std::ostream& out) {
  Console console(out, in);
  int status = 0;
  try {
    if (args.empty()) {
      print_banner(console);
      console.text(" Enter filename : ");
      std::string name;
      if (!read_name_reply(console, name)) {
        console.line("");  // the prompt left the line open
        fail("Error: cannot read the file name.");
      }
      status = run_job(name, console);
    } else if (args.size() == 1) {
      std::string name = args[0];
      if (name.size() > kNameCapacity) name.resize(kNameCapacity);
      const std::string word = trim(name);
      if (word == "-h" || word == "--help" || word == "-help" || word == "help" || word == "h") {
        write_help(console);
      } else {
        status = run_job(name, console);
      }
    } else {
      write_usage(console);
      status = 1;
    }
  } catch (const FatalError& error) {
    // The files of the job are closed by now, so the lines written are on disk.
    show_fatal_error(console, error);
    status = 1;
  }
  console.finish();
  return status;
}

}  // namespace pelorin
