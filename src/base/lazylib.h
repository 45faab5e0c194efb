#pragma once
// Shared libraries bound on first use. The program does not name the client
// libraries of the databases, SSH, HTTP, TLS and the Secret Service among
// the libraries loaded at its start: it links small stand-ins instead (made
// at build time from each library's list of functions, see
// cmake/lazylib.py), one entry for each function of the library. An entry
// jumps through its slot; the first call of any of them opens the library
// with dlopen and fills every slot from it. So the first window starts
// without them, and a connection, a sign-in or a secret loads what it uses.
//
// A library that cannot be opened when an entry is called ends the program
// with a message naming it. Code that starts work with one of these
// libraries (opening a session, a tunnel, a request) calls Require first,
// which reports the failure as an error instead.

#include <atomic>
#include <string_view>

#include "base/error.h"

namespace bexlune::lazylib {

// One library bound on first use (made by the generated stand-ins, with
// constant initialisation: an entry may be called before any constructor).
struct Library {
  const char* Soname;   // what dlopen opens, e.g. "libpq.so.5"
  const char* Names;    // the functions, each ended by NUL, in slot order
  void** Slots;         // their addresses once bound
  unsigned Count;
  std::atomic<int> State;  // 0 not tried yet, 1 bound, 2 failed
  void* Handle;
  char Why[256];  // why it could not be bound, once failed
};

// A library is named by its soname ("libpq.so.5") or by the name it is
// linked by ("libpq").

// Opens the library (its stand-ins') and binds every entry, once; later
// calls answer at once. An error names the library and says why it could
// not be opened. Ok when name is not one of the libraries bound on first
// use (the program's start bound it).
Status Require(std::string_view name);

// Whether name is bound on first use in this program and already bound.
// False for a library that is not bound on first use.
bool Bound(std::string_view name);

// Whether name is one of the libraries this program binds on first use.
bool Lazy(std::string_view name);

}  // namespace bexlune::lazylib

// The stand-ins' way in: binds lib (aborting with a message when it cannot
// be opened or lacks the function) and answers the address of its function
// at index.
extern "C" void* bexlune_lazylib_bind(bexlune::lazylib::Library* lib, unsigned index);
