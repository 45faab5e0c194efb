#include <fmt/format.h>

int main() {
  fmt::print("Bexlune {}\n", BEXLUNE_VERSION);
  return 0;
}
