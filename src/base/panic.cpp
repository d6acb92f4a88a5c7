/*
 * Ends the process on a fatal error. Both raise functions build an Info and pass it to the
 * installed hook through run_hook, which then aborts. The default hook logs the place, then prints
 * the full message to standard error.
 */
#include "base/panic.hpp"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/logging.hpp"

namespace vorn::panic {

namespace {

std::atomic<Hook> installed{&default_hook};

std::string location_text(const std::source_location& where) {
  if (where.line() == 0) return "unknown";
  return std::string(where.file_name()) + ':' + std::to_string(where.line()) + ':' + std::to_string(where.column());
}

std::string thread_name() {
  // Linux limits thread names to 16 bytes, terminator included.
  char name[16] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0') return "<unnamed>";
  return name;
}

[[noreturn]] void run_hook(const Info& info) {
  installed.load()(info);
  // Reached when the hook returns.
  std::abort();
}

}  // namespace

// Null restores the default hook.
Hook set_hook(Hook hook) { return installed.exchange(hook ? hook : &default_hook); }

void default_hook(const Info& info) {
  // Logging again on this thread could deadlock on the logger's mutex.
  if (!logging::in_logger()) {
    std::string line = "panic at " + location_text(info.location) + " on " + thread_name();
    logging::error(logging::modules::app, line);
  }
  report(info);
}

void report(const Info& info) {
  std::string text = "thread '" + thread_name() + "' panicked at " + location_text(info.location) + ":\n" +
                     std::string(info.message) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void raise(std::string_view fixed_message, std::source_location where) {
  run_hook(Info{fixed_message, true, where});
}

void raise_exception(std::exception_ptr error, std::source_location where) {
  // Stays for a null pointer or a non-standard exception.
  std::string text = "unknown exception";
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
  }
  run_hook(Info{text, false, where});
}

}  // namespace vorn::panic
