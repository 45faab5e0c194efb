// The script runner: the program starts one ahead of each script run and
// hands it the script over its standard input; it runs that one script and
// exits.

#include <unistd.h>

#include "core/jsrun/jsrun.h"

int main() { ::_exit(bexlune::jsrun::ServeRunner(0)); }
