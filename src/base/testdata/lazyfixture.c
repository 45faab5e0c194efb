/* A small library for the test of binding on first use (lazylib_test.cpp):
   functions whose arguments fill every argument register, spill to the
   stack, or come as a variable list. */
#include <stdarg.h>

static int calls;

double lazyfixture_mix(int a, int b, int c, int d, int e, int f, int g, double x0, double x1, double x2,
                       double x3, double x4, double x5, double x6, double x7, double x8) {
  calls++;
  return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + x0 + 2 * x1 + 3 * x2 + 4 * x3 + 5 * x4 + 6 * x5 +
         7 * x6 + 8 * x7 + 9 * x8;
}

double lazyfixture_sum(int n, ...) {
  va_list ap;
  va_start(ap, n);
  double s = 0;
  for (int i = 0; i < n; i++) s += va_arg(ap, double);
  va_end(ap);
  calls++;
  return s;
}

int lazyfixture_apply(int (*f)(int), int v) {
  calls++;
  return f(v);
}

int lazyfixture_twice(int v) { return 2 * v; }

int lazyfixture_calls(void) { return calls; }
