// The fake GitHub as a program: `fake_github [--port N] [--scenario FILE]`.
// Prints "listening on http://127.0.0.1:PORT" once it accepts requests, and
// exits after POST /_fake/quit. See support/fake_github.h for what it serves.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "support/fake_github.h"

namespace {

int usage() {
  std::cerr << "usage: fake_github [--port N] [--scenario FILE]\n";
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  int port = 0;
  vantle::Json scenario = vantle::Json::object();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) {
      return usage();
    }
    const std::string value = argv[++i];
    if (arg == "--port") {
      port = std::atoi(value.c_str());
    } else if (arg == "--scenario") {
      std::ifstream file(value, std::ios::binary);
      std::stringstream text;
      text << file.rdbuf();
      scenario = vantle::Json::parse(text.str(), nullptr, false);
      if (!file || scenario.is_discarded()) {
        std::cerr << "fake_github: cannot read the scenario " << value << "\n";
        return 2;
      }
    } else {
      return usage();
    }
  }
  try {
    vantle::test::FakeGitHub fake(scenario, port);
    std::cout << "listening on " << fake.base_url() << std::endl;
    fake.wait_for_quit();
  } catch (const std::exception& e) {
    std::cerr << "fake_github: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
