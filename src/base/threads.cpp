#include "base/threads.hpp"

#include <pthread.h>

namespace vorn::threads {
namespace {
thread_local std::optional<std::string> own_name;
}

void name_this_thread(std::string_view name) {
  own_name = std::string(name);
  std::string cut(name.substr(0, 15));
  pthread_setname_np(pthread_self(), cut.c_str());
}

std::optional<std::string> this_thread_name() { return own_name; }

}  // namespace vorn::threads
