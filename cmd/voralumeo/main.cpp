#include <string>
#include <vector>

#include "start.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return lumeo::cli::Start(args);
}
