#include <algorithm>
#include <string_view>
#include <vector>

#include "app/arguments.h"
#include "app/supervisor.h"

int main(int argc, char** argv) {
  // argv[0] is the program's name, when there is one.
  handleArguments(std::vector<std::string_view>(argv + std::min(argc, 1), argv + argc));
  boardwatchMain();
}
