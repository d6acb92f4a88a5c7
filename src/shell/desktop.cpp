#include "shell/desktop.hpp"

#include <cstdio>

#include "context/context.hpp"
#include "logging.hpp"
#include "shell/shell.hpp"

namespace vorn::shell {

int run_desktop(platform::InstanceLock* instance, DesktopHooks hooks) {
  auto built = Shell::create({});
  if (!built) {
    logging::error("could not build the application", {logging::LogField::kind(built.error())});
    std::fprintf(stderr, "vorn: could not build the application: %s\n", built.error().message().c_str());
    return 1;
  }
  Shell& shell = **built;
  if (instance) {
    instance->serve([&shell, hook = hooks.on_second_start](platform::HandOver what) {
      shell.post([hook, what = std::move(what)] {
        logging::debug("second start handed over", {logging::LogField::count(std::uint32_t(what.args.size()))});
        if (hook) hook(what);
      });
    });
  }
  if (auto opened = shell.open_window(context::main_window()); !opened) {
    logging::error("could not build the application", {logging::LogField::kind(opened.error())});
    return 1;
  }
  int code = shell.run();
  // No hand-over may reach the shell once it is gone.
  if (instance) instance->stop();
  return code;
}

}  // namespace vorn::shell
