#pragma once
// The program's one road for unrecoverable internal errors: a panic runs the
// installed hook and then ends the whole process. Nothing catches a panic and
// carries on.

#include <exception>
#include <source_location>
#include <string_view>

namespace vorn::panic {

struct Info {
  // The panic's message. `fixed` is true only for a constant text (crash records
  // keep such messages and drop composed ones).
  std::string_view message;
  bool fixed = false;
  std::source_location location;
};

// Runs on the panicking thread; the process ends right after it returns.
using Hook = void (*)(const Info&);

// Installs a hook in place of the current one and returns the one it replaced,
// so the new hook can call it last. Before any install the default hook logs the
// panic line at level error and reports the panic on standard error.
Hook set_hook(Hook hook);
void default_hook(const Info& info);
// The standard report on standard error ("thread '<name>' panicked at <where>:" and the message).
void report(const Info& info);

// A panic with a constant message.
[[noreturn]] void raise(std::string_view fixed_message,
                        std::source_location where = std::source_location::current());
// A panic for an exception that escaped a body or a thread; its text is composed.
[[noreturn]] void raise_exception(std::exception_ptr error,
                                  std::source_location where = std::source_location::current());

}  // namespace vorn::panic
