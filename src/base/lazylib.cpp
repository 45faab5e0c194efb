#include "base/lazylib.h"

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Every library's stand-ins put a pointer to their Library in this
// section; the linker marks its bounds. Weak: a program that binds
// nothing on first use has no such section.
extern "C" {
extern bexlune::lazylib::Library* const __start_bexlune_lazylib[] __attribute__((weak));
extern bexlune::lazylib::Library* const __stop_bexlune_lazylib[] __attribute__((weak));
}

namespace bexlune::lazylib {

namespace {

// Constant-initialised: an entry can be called from another library's
// initialiser, before this file's constructors would have run. Recursive:
// a library's initialiser, run by the dlopen below, may call the entries
// of another library bound on first use.
pthread_mutex_t binding = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

struct Held {
  Held() { pthread_mutex_lock(&binding); }
  ~Held() { pthread_mutex_unlock(&binding); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
};

// The library named by its soname ("libpq.so.5") or by the name it is
// linked by ("libpq").
Library* find(std::string_view name) {
  for (Library* const* p = __start_bexlune_lazylib; p != nullptr && p < __stop_bexlune_lazylib; p++) {
    std::string_view so = (*p)->Soname;
    if (so == name || (so.starts_with(name) && so.substr(name.size()).starts_with(".so."))) return *p;
  }
  return nullptr;
}

// Opens lib and fills its slots; a function the library lacks (one a newer
// version of it had when the program was built) keeps an empty slot, and
// only a call of it fails. Answers the reason when the library cannot be
// opened.
const char* bind(Library* lib) {
  if (lib->State.load(std::memory_order_acquire) == 1) return nullptr;
  Held held;
  char* why = lib->Why;
  if (int s = lib->State.load(std::memory_order_relaxed); s != 0) return s == 1 ? nullptr : why;
  // Local: the library's functions are reached through the slots only.
  void* h = dlopen(lib->Soname, RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    const char* e = dlerror();
    std::snprintf(why, sizeof lib->Why, "%s", e != nullptr ? e : "cannot be opened");
    lib->State.store(2, std::memory_order_release);
    return why;
  }
  const char* name = lib->Names;
  for (unsigned i = 0; i < lib->Count; i++, name += std::strlen(name) + 1) {
    void* f = dlsym(h, name);
    // Written whole: a stand-in that reads a slot sees nothing or the address.
    __atomic_store_n(&lib->Slots[i], f, __ATOMIC_RELEASE);
  }
  lib->Handle = h;
  lib->State.store(1, std::memory_order_release);
  return nullptr;
}

[[noreturn]] void die(const char* text) {
  // No allocation or stdio buffering: the process may be anywhere.
  (void)!write(2, text, std::strlen(text));
  std::abort();
}

}  // namespace

Status Require(std::string_view name) {
  Library* lib = find(name);
  if (lib == nullptr) return Ok();
  if (const char* why = bind(lib)) return Fail(Errorf("{} cannot be loaded: {}", lib->Soname, why));
  return Ok();
}

bool Bound(std::string_view name) {
  Library* lib = find(name);
  return lib != nullptr && lib->State.load(std::memory_order_acquire) == 1;
}

bool Lazy(std::string_view name) { return find(name) != nullptr; }

}  // namespace bexlune::lazylib

extern "C" void* bexlune_lazylib_bind(bexlune::lazylib::Library* lib, unsigned index) {
  char text[1024];
  if (const char* why = bexlune::lazylib::bind(lib)) {
    std::snprintf(text, sizeof text, "bexlune: %s cannot be loaded: %s\n", lib->Soname, why);
    bexlune::lazylib::die(text);
  }
  void* f = index < lib->Count ? __atomic_load_n(&lib->Slots[index], __ATOMIC_ACQUIRE) : nullptr;
  if (f == nullptr) {
    const char* name = lib->Names;
    for (unsigned i = 0; i < index && i < lib->Count; i++) name += std::strlen(name) + 1;
    std::snprintf(text, sizeof text, "bexlune: %s has no function %s\n", lib->Soname, name);
    bexlune::lazylib::die(text);
  }
  return f;
}
