// Records the stack of every C++ throw on the throwing thread, so a guard that
// catches the exception far up can still log where it came from. The hook sits
// in front of the runtime's __cxa_throw and hands over to it unchanged.
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <typeinfo>

namespace tobrin::core {
namespace {
constexpr int kMaxFrames = 64;
thread_local void* t_frames[kMaxFrames];
thread_local int t_count = 0;
}  // namespace

std::string last_throw_stack() {
  if (t_count <= 0) return {};
  char** names = ::backtrace_symbols(t_frames, t_count);
  std::string out;
  for (int i = 0; i < t_count; ++i) {
    if (names != nullptr) {
      out += names[i];
    } else {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%p", t_frames[i]);
      out += buf;
    }
    out += '\n';
  }
  std::free(names);
  return out;
}

}  // namespace tobrin::core

extern "C" {
using CxaThrow = void (*)(void*, std::type_info*, void (*)(void*));

[[noreturn]] void __cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
  using namespace tobrin::core;
  t_count = ::backtrace(t_frames, kMaxFrames);
  static CxaThrow real = reinterpret_cast<CxaThrow>(::dlsym(RTLD_NEXT, "__cxa_throw"));
  if (real == nullptr) std::abort();
  real(object, type, destroy);
  __builtin_unreachable();
}
}
