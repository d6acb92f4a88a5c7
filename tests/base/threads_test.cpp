#include "base/threads.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>

namespace {

int own_nice() {
  errno = 0;
  const int value = ::getpriority(PRIO_PROCESS, id_t(::gettid()));
  return errno == 0 ? value : -100;
}

// What a program started from the calling thread reports as its niceness.
std::string child_nice() {
  std::string out;
  if (FILE* pipe = ::popen("/usr/bin/nice", "r")) {
    char buffer[32];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

// A lowered thread and the programs it starts run ten steps nicer (at most 19); the
// program's other threads keep their own.
TEST(Threads, ALoweredThreadAndItsChildrenYieldButNoOtherThread) {
  const int before = own_nice();
  ASSERT_NE(before, -100);
  const int lowered = std::min(before + 10, 19);
  int seen = -100;
  std::string child;
  std::thread([&] {
    vorn::threads::lower_this_thread();
    seen = own_nice();
    child = child_nice();
  }).join();
  EXPECT_EQ(seen, lowered);
  EXPECT_EQ(child, std::to_string(lowered) + "\n");
  EXPECT_EQ(own_nice(), before);
  EXPECT_EQ(child_nice(), std::to_string(before) + "\n");
}

}  // namespace
