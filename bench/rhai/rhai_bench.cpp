// Evaluates one script file and prints its result; used by run.sh to time the engine.
#include <fstream>
#include <iostream>
#include <sstream>

#include "rhai/engine.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: rhai_bench <script.rhai>\n";
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::cerr << "cannot open " << argv[1] << "\n";
    return 2;
  }
  std::stringstream text;
  text << file.rdbuf();
  velto::rhai::Engine engine;
  auto result = engine.eval(text.str());
  if (!result) {
    std::cerr << result.error().description() << "\n";
    return 1;
  }
  std::cout << result.value().to_display() << "\n";
  return 0;
}
