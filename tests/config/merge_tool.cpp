// Runs the config.toml update on standard input for tests written in other languages:
//   config_merge_tool <relay API base> < config.toml
// Exit status 0 with the new text on standard output, 3 when the file is left alone, 4 when the
// update is refused (the user's text and the parser's finding on standard error).
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "config/config_toml.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <relay API base> < config.toml\n", argv[0]);
    return 2;
  }
  std::cin >> std::noskipws;
  const std::string in((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  tw::TomlReading refusal;
  const auto update = tw::updateConfigToml(in, argv[1], refusal);
  if (!update) {
    std::cerr << update.error().message << "\n" << tw::describeMergeRefusal(refusal) << "\n";
    return 4;
  }
  if (!*update) return 3;
  std::cout << **update;
  return std::cout.good() ? 0 : 1;
}
