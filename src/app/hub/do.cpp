/*
 * Turns the exception being handled into text and pairs it with a stack listing. PanicError joins
 * the two, and run in do.h calls it from its catch block, where the exception is still current.
 * The stack is taken there as well, after unwinding, so it shows the handler's frames and not
 * those of the throw.
 */
#include "app/hub/do.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <typeinfo>

#include <fmt/format.h>

namespace bexlune::app {

std::string StackTrace() {
  void* frames[64];
  int n = backtrace(frames, 64);
  // One malloc block holds the array and its strings, so a single free releases both. It is null
  // on failure, and the frames then print as bare addresses.
  char** names = backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; i < n; ++i) {
    std::string line = names ? names[i] : fmt::format("{}", frames[i]);
    // Demangle "binary(mangled+0x12) [0x...]" where possible.
    auto open = line.find('(');
    // In "app(_Z3foov+0x1f)" open is 3 and plus is 11, which gives "_Z3foov"; "app(+0x1f)" has no
    // name between them and stays as it is.
    auto plus = line.find('+', open == std::string::npos ? 0 : open);
    if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
      std::string mangled = line.substr(open + 1, plus - open - 1);
      int status = 0;
      char* dem = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
      if (status == 0 && dem) line = line.substr(0, open + 1) + dem + line.substr(plus);
      std::free(dem);
    }
    out += fmt::format("#{} {}\n", i, line);
  }
  std::free(names);
  if (!out.empty()) out.pop_back();
  return out;
}

std::string CurrentFault() {
  auto ep = std::current_exception();
  if (!ep) return "unknown fault";
  try {
    std::rethrow_exception(ep);
  } catch (const Error& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s ? s : "unknown fault";
  } catch (...) {
    auto* t = abi::__cxa_current_exception_type();
    if (!t) return "unknown fault";
    int status = 0;
    char* dem = abi::__cxa_demangle(t->name(), nullptr, nullptr, &status);
    std::string name = status == 0 && dem ? dem : t->name();
    std::free(dem);
    return "an exception of type " + name;
  }
}

Error PanicError(std::string_view prefix) {
  return Error(fmt::format("{} panicked: {}\n{}", prefix, CurrentFault(), StackTrace()));
}

}  // namespace bexlune::app
