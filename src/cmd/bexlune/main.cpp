#include <fmt/format.h>

#include "core/drivers/drivers.h"

int main() {
  // Before any thread starts: it also clears libpq's environment.
  bexlune::drivers::RegisterAll();
  fmt::print("Bexlune {}\n", BEXLUNE_VERSION);
  return 0;
}
