#pragma once
// Thread names as the program knows them. The system keeps only 15 bytes of a
// thread's name, so the full name is kept here too, for crash records.

#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace vorn::threads {

// Names the calling thread (for the system, cut to 15 bytes, and in full for crash records).
void name_this_thread(std::string_view name);
// The calling thread's name, when the program gave it one.
std::optional<std::string> this_thread_name();

// Gives the calling thread, and every program it starts from now on, a lower share of
// the processor (ten steps of niceness, at most the lowest): for work in the
// background that nothing the user waits for needs.
void lower_this_thread();

// Starts a thread that names itself first.
template <class F>
std::thread spawn(std::string name, F&& body) {
  return std::thread([name = std::move(name), body = std::forward<F>(body)]() mutable {
    name_this_thread(name);
    body();
  });
}

}  // namespace vorn::threads
