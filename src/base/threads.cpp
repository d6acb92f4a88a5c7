#include "base/threads.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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

void lower_this_thread() {
  // Linux keeps the nice value per thread, and a child takes its starter's.
  const id_t self = id_t(::gettid());
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, self);
  if (errno == 0) (void)::setpriority(PRIO_PROCESS, self, std::min(now + 10, 19));
}

}  // namespace vorn::threads
