// pelorin-export: a result file with its crystal and pattern labels as CSV, .ang or .ctf.
#include "companion/export.hpp"
#include "companion/tool_main.hpp"

int main(int argc, char** argv) { return pelorin::tool_main(argc, argv, pelorin::run_export); }
