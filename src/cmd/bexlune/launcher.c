/* Bexlune's executable: opens the program (libbexlune-program.so, see
   main.cpp) and runs it. The module is opened with RTLD_LOCAL, so the
   libraries it brings (the database clients, SSH, curl, SDL and the rest)
   stay out of the process's global scope: the symbols of a library opened
   later, the GL driver that the first window loads with its tens of
   thousands of relocations above all, are looked up in this executable and
   the C library before their own, not in every library of the program.
   This file links the C library alone and starts no thread, so the
   program's start-up keeps the order main.cpp gives it. */

#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "base/program_files.h"
#include "cmd/bexlune/program.h"

int main(int argc, char** argv) {
  char places[PROGRAM_FILE_PLACES][PATH_MAX];
  char why[PROGRAM_FILE_PLACES][512];
  /* BEXLUNE_PROGRAM_MODULE: where the build put it. */
  int n = programFilePlaces(BEXLUNE_PROGRAM_FILE, BEXLUNE_PROGRAM_MODULE, places);
  for (int i = 0; i < n; i++) {
    if (access(places[i], F_OK) != 0) {
      snprintf(why[i], sizeof why[i], "%s", strerror(errno));
      continue;
    }
    void* program = dlopen(places[i], RTLD_NOW | RTLD_LOCAL);
    if (program == NULL) {
      const char* e = dlerror();
      snprintf(why[i], sizeof why[i], "%s", e != NULL ? e : "cannot be opened");
      continue;
    }
    /* Kept open: the program's static objects end with the process. */
    BexluneProgramEntry entry = (BexluneProgramEntry)dlsym(program, BEXLUNE_PROGRAM_ENTRY);
    if (entry == NULL) {
      snprintf(why[i], sizeof why[i], "no function %s", BEXLUNE_PROGRAM_ENTRY);
      continue;
    }
    return entry(argc, argv);
  }
  fprintf(stderr, "bexlune: the program (%s) cannot be opened; tried:\n", BEXLUNE_PROGRAM_FILE);
  for (int i = 0; i < n; i++) fprintf(stderr, "  %s: %s\n", places[i], why[i]);
  return 127;
}
