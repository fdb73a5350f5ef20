// urlpattern-conformance FILE...: runs files of URL pattern cases (the web-platform-tests format,
// see wpt_case.h) against web/urlpattern.
//
// Prints one line per failing case, then "N passed, M failed" as the last line. Exit status: 0 when
// every case passed, 1 when a case failed, 2 when a file could not be read.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/urlpattern-conformance/wpt_case.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: urlpattern-conformance FILE...\n";
    return 2;
  }
  long passed = 0;
  long failed = 0;
  bool unreadable = false;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto cases = in ? urlpattern_wpt::parse_cases(text.str()) : std::nullopt;
    if (!cases) {
      std::cerr << argv[i] << ": cannot read a JSON array of cases\n";
      unreadable = true;
      continue;
    }
    for (std::size_t n = 0; n < cases->size(); ++n) {
      const auto failures = urlpattern_wpt::run_case((*cases)[n]);
      if (failures.empty()) {
        ++passed;
        continue;
      }
      ++failed;
      std::cout << argv[i] << " #" << n << ": " << urlpattern_wpt::describe((*cases)[n]) << "\n";
      for (const auto& f : failures) std::cout << "    " << f << "\n";
    }
  }
  std::cout << passed << " passed, " << failed << " failed\n";
  if (unreadable) return 2;
  return failed == 0 ? 0 : 1;
}
