/* A library the test of binding on first use cannot find (see
   lazylib_test.cpp): its stand-ins are linked, the file is not beside the
   test. */
int lazymissing_answer(void) { return 42; }
