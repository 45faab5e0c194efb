#pragma once
/* Where a file that comes with the program (a module it opens) is looked
   for, in order: beside the running executable; in ../lib/bexlune beside it,
   where an installed program keeps them; where the build put it. Plain C
   and the C library only: the program's executable includes it too. */

#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

enum { PROGRAM_FILE_PLACES = 3 };

/* Fills places with the paths to try for the file named `name`, the last
   being `built` (none when it is NULL or the first already), and answers
   how many it filled. */
static inline int programFilePlaces(const char* name, const char* built, char places[PROGRAM_FILE_PLACES][PATH_MAX]) {
  int n = 0;
  char exe[PATH_MAX];
  ssize_t k = readlink("/proc/self/exe", exe, sizeof exe - 1);
  char* slash = NULL;
  if (k > 0) {
    exe[k] = '\0';
    slash = strrchr(exe, '/');
  }
  if (slash != NULL) {
    *slash = '\0';
    if (snprintf(places[n], PATH_MAX, "%s/%s", exe, name) < PATH_MAX) n++;
    if (snprintf(places[n], PATH_MAX, "%s/../lib/bexlune/%s", exe, name) < PATH_MAX) n++;
  }
  if (built != NULL && (n == 0 || strcmp(places[0], built) != 0) && snprintf(places[n], PATH_MAX, "%s", built) < PATH_MAX)
    n++;
  return n;
}
