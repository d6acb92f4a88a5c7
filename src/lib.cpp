#include "lib.hpp"

#include <cstdio>
#include <filesystem>
#include <variant>

#include "app_dirs.hpp"
#include "logging.hpp"
#include "platform/single_instance.hpp"

namespace vorn {
namespace {

std::string program_path() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("vorn") : exe.string();
}

std::string working_folder() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

}  // namespace

int run(const std::vector<std::string>& args, const EventLoop& loop) {
  // Single instance first: a later start opens no window and writes no log.
  auto claim = platform::claim_instance(app_dirs::runtime());
  std::unique_ptr<platform::InstanceLock> instance;
  if (claim) {
    if (auto* other = std::get_if<platform::OtherInstance>(&*claim)) {
      platform::HandOver what{{program_path()}, working_folder()};
      what.args.insert(what.args.end(), args.begin(), args.end());
      if (platform::hand_over(*other, what)) return 0;
      std::fputs("vorn: the running instance did not answer\n", stderr);
      return 1;
    }
    instance = std::move(std::get<std::unique_ptr<platform::InstanceLock>>(*claim));
  }

  logging::install(app_dirs::log());
  logging::write_record("vorn_lib::app", logging::LogLevel::info, "run started (Vorn " VORN_VERSION ")");
  if (!claim) logging::warn("single instance unavailable", {logging::LogField::kind(claim.error())});
  int code = loop(instance.get());
  if (instance) instance->stop();
  return code;
}

}  // namespace vorn
