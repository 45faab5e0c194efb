#pragma once
/* The program as its executable opens it: a module beside the executable
   (see launcher.c) whose one exported function runs the program, as main
   would, and answers its exit status. */

#define BEXLUNE_PROGRAM_FILE "libbexlune-program.so"
#define BEXLUNE_PROGRAM_ENTRY "bexlune_main"

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*BexluneProgramEntry)(int argc, char** argv);
int bexlune_main(int argc, char** argv);

#ifdef __cplusplus
}
#endif
