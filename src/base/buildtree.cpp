// Where this build is, for the build's own test and bench executables only:
// they run from their folders inside the build tree, away from the program,
// and find the files it ships where the build put them. The program and
// what it ships are not linked with this file, so they carry no path of the
// machine they were built on and never look into a build tree.

#ifndef BEXLUNE_BUILD_DIR
#error "BEXLUNE_BUILD_DIR is set by the build"
#endif

extern "C" const char* bexlune_build_dir() { return BEXLUNE_BUILD_DIR; }
extern "C" const char* bexlune_built_dir() { return BEXLUNE_BUILT_DIR; }
