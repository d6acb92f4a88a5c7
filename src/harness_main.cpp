// vorn-harness: the back end with its set-up, driven by JSON lines on standard
// input instead of windows (test tooling; see bridge/harness.hpp).

#include <pthread.h>

#include <string>
#include <vector>

#include "program/lib.hpp"

int main(int argc, char** argv) {
  pthread_setname_np(pthread_self(), "main");
  vorn::end_process(vorn::run_harness(std::vector<std::string>(argv + 1, argv + argc)));
}
