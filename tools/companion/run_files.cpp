// What every export and picture of a run starts from: its .pln and result file, and the
// options that place the patterns on a map.
#include "companion/run_files.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "output/result_file.hpp"

namespace pelorin {

bool finite_number(const std::string& text, double& value) {
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return !text.empty() && end == text.c_str() + text.size() && std::isfinite(value);
}

bool take_map_option(const std::vector<std::string>& args, std::size_t& i, MapOptions& options,
                     std::string& problem) {
  const std::string& a = args[i];
  if (a == "--xy-from-label") {
    options.xyFromLabel = true;
    return true;
  }
  if (a != "--grid" && a != "--step") return false;
  if (i + 1 >= args.size()) {
    problem = a + " needs a value";
    return true;
  }
  const std::string& value = args[++i];
  double v = 0.0;
  if (a == "--grid") {
    if (!finite_number(value, v) || v < 1 || v != std::floor(v) || v > 1e9)
      problem = "--grid " + value + ": the number of columns must be a whole number of at least 1";
    options.columns = static_cast<int>(v);
  } else {
    if (!finite_number(value, v) || v <= 0)
      problem = "--step " + value + ": the step must be positive";
    options.step = v;
  }
  return true;
}

void take_input_name(const std::string& arg, std::string& pln, std::string& problem) {
  if (!arg.empty() && arg[0] == '-')
    problem = "unknown option " + arg;
  else if (pln.empty())
    pln = arg;
  else
    problem = "more than one input file (" + pln + ", " + arg + ")";
}

bool take_run_option(const std::vector<std::string>& args, std::size_t& i, RunFiles& files,
                     std::string& problem) {
  const std::string& a = args[i];
  if (a == "--allow-stale") {
    files.allowStale = true;
    return true;
  }
  if (a != "--result") return false;
  if (i + 1 >= args.size()) {
    problem = a + " needs a value";
    return true;
  }
  files.res = args[++i];
  files.resultGiven = true;
  return true;
}

void name_run_files(const std::string& pln, RunFiles& files) {
  files.pln = pln;
  if (!files.resultGiven) files.res = result_file_name(pln);
}

bool open_run_files(RunFiles& files, std::string& error) {
  namespace fs = std::filesystem;
  files.plnIn.open(files.pln, std::ios::binary);
  files.resIn.open(files.res, std::ios::binary);
  if (!files.plnIn || fs::is_directory(files.pln)) {
    error = "cannot open " + files.pln;
    return false;
  }
  if (!files.resIn || fs::is_directory(files.res)) {
    error = "cannot open " + files.res +
            (files.resultGiven ? std::string()
                               : " (run pelorin " + files.pln + " first, or give --result)");
    return false;
  }
  return true;
}

bool replaces_run_file(const std::string& output, const RunFiles& files) {
  std::error_code ec;
  return std::filesystem::equivalent(output, files.pln, ec) ||
         std::filesystem::equivalent(output, files.res, ec);
}

std::string stale_result(const RunFiles& files) {
  namespace fs = std::filesystem;
  if (files.allowStale) return "";
  std::error_code plnError, resError;
  const auto plnTime = fs::last_write_time(files.pln, plnError);
  const auto resTime = fs::last_write_time(files.res, resError);
  if (plnError || resError || plnTime <= resTime) return "";
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3g",
                std::chrono::duration<double>(plnTime - resTime).count());
  return files.pln + " was changed " + seconds + " s after its result " + files.res +
         " was written, so the result may hold another crystal's or other patterns' "
         "orientations: run pelorin " +
         files.pln +
         " again, or give --allow-stale when only comments or labels changed or the two "
         "files were copied in the wrong order";
}

bool read_run_files(RunFiles& files, ExportInput& input, std::string& error) {
  return read_export_input(files.plnIn, files.pln, files.resIn, files.res, input, error);
}

}  // namespace pelorin
