// pelorin-map: pictures of a map (IPF colours with their key, quality maps, pole figures).
#include "companion/map.hpp"
#include "companion/tool_main.hpp"

int main(int argc, char** argv) { return pelorin::tool_main(argc, argv, pelorin::run_map); }
