/*
 * Reads files and formats numbers through string streams.
 */
#include "tests/support/text.h"

#include <fstream>
#include <sstream>

namespace testing_support {

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string scientific(double v) {
  std::ostringstream s;
  // The default precision gives six decimals: 1234.5 becomes 1.234500e+03.
  s << std::scientific << v;
  return s.str();
}

}  // namespace testing_support
