/*
 * Ties the update engine to the application: picks the manifest endpoint and key, starts the
 * checker, runs an install and swaps the process for the new program. An install takes the ready
 * package, flags the crash records, installs, then marks a restart target and ends the event loop.
 * finish() later reads that target and replaces the process with it. The target is shared by
 * request(), requested() and finish() under one lock.
 */
#include "app/updates.hpp"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "app/app.hpp"
#include "app/context/context.hpp"
#include "app/crash.hpp"
#include "base/logging.hpp"
#include "bridge/hub.hpp"
#include "git/github/hosts.hpp"
#include "git/run/net_ops.hpp"
#include "platform/spawn.hpp"
#include "update/layout.hpp"
#include "update/linux_facility.hpp"

namespace vorn {
namespace {

constexpr logging::Module log_module{"src/update"};

std::mutex& restart_lock() {
  static std::mutex m;
  return m;
}
std::optional<std::filesystem::path>& restart_target() {
  static std::optional<std::filesystem::path> target;
  return target;
}

// Each interval the service names replaces its own default; one left out keeps the value Schedule
// starts with.
update::Schedule schedule_in_force() {
  update::Schedule schedule;
  if (auto service = github::hosts::current().updates) {
    if (service->first_ms) schedule.first = std::chrono::milliseconds(*service->first_ms);
    if (service->every_ms) schedule.every = std::chrono::milliseconds(*service->every_ms);
  }
  return schedule;
}

}  // namespace

std::shared_ptr<update::Updates> make_updates(App& app) {
  // Both callbacks hold `app` by reference, so it must outlive whatever keeps this host.
  update::Host host{
      [&app](const nlohmann::ordered_json& payload) { return app.hub().emit("update-state", payload); },
      [&app](std::function<void()> task) {
        app.runtime().spawn_blocking([task = std::move(task)](Runtime::Start) { task(); });
      },
  };
  std::shared_ptr<update::Facility> facility;
  update::FacilityConfig config;
  // Endpoint and key come from the same source, never one from each; a service in the hosts
  // settings wins over the built-in pair.
  if (auto service = github::hosts::current().updates) {
    config.endpoint = service->manifest;
    config.public_key = service->key;
  } else if (auto built = context::updater(); built.configured()) {
    config.endpoint = built.endpoint;
    config.public_key = built.public_key;
  }
  if (!config.endpoint.empty()) facility = std::make_shared<update::LinuxFacility>(std::move(config));
  return std::make_shared<update::Updates>(std::move(host), std::move(facility));
}

void start_updates(App&, update::Updates& updates) {
  if (!updates.enabled()) return;
  updates.start_checker(schedule_in_force());
  try {
    // Detached, so nothing joins it. If the thread cannot be created, std::system_error is
    // swallowed and the clean-up is skipped for this run.
    std::thread([] {
      if (auto layout = update::running_layout()) update::clean_layout(*layout);
    }).detach();
  } catch (const std::system_error&) {
  }
}

Status install_update(App& app, update::Updates& updates, git::NetOps& net) {
  if (!updates.enabled()) return std::unexpected(CommandError::refused(ErrorCode::updatesOff));
  // Tested before take_package(), so a refusal here leaves the package where it is.
  if (!net.snapshot().empty()) return std::unexpected(CommandError(ErrorKind::repoBusy));
  auto taken = updates.take_package();
  if (!taken) return std::unexpected(taken.error());

  crash::installing_update = true;
  const auto folder = crash::folder();
  // Remembered because the failure path writes the marker back only if this call removed it.
  const bool removed = folder && crash::log_marker_removal(*folder);

  auto installed = updates.facility().install(taken->answer, taken->package);
  if (installed) {
    taken->package.clear();
    // clear() alone keeps the capacity; this asks for the memory back before the restart.
    taken->package.shrink_to_fit();
    auto layout = update::running_layout();
    restart::request(app, layout ? layout->root / "current" / "vorn" : std::filesystem::path("/proc/self/exe"));
    return {};
  }

  crash::installing_update = false;
  if (removed && folder) {
    std::lock_guard lock(crash::marker_lock);
    // An exiting process must not get a new running marker. The hook flag is read after the write,
    // so if the hook has run by then, the marker just written is taken away again.
    if (!crash::exiting.load()) {
      crash::write_running_marker(*folder, crash::now_ms());
      if (crash::hook_ran.load()) (void)crash::remove_running_marker(*folder);
    }
  }
  logging::warn(log_module, "update install failed", {logging::LogField::text_of(update::failure_reason(installed.error()))});
  updates.install_failed(taken->release);
  return std::unexpected(CommandError(ErrorKind::updateFailed));
}

namespace restart {

void request(App& app, std::filesystem::path program) {
  {
    // The inner scope frees the lock before app.exit(): the mutex is not recursive, so a
    // requested() call made from within the exit would otherwise deadlock.
    std::lock_guard g(restart_lock());
    restart_target() = std::move(program);
  }
  app.exit(exit_code);
}

bool requested() {
  std::lock_guard g(restart_lock());
  return restart_target().has_value();
}

int finish(const std::vector<std::string>& args, int code) {
  std::optional<std::filesystem::path> program;
  {
    std::lock_guard g(restart_lock());
    program = restart_target();
  }
  if (!program) return code;
  // A successful exec discards this process's memory without running exit handlers, so output
  // still in the buffers would be lost.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::vector<std::string> argv{program->string()};
  argv.insert(argv.end(), args.begin(), args.end());
  // The new version's files were written moments ago; a child spawned meanwhile may
  // still hold one open for writing until its own exec.
  const std::error_code error = platform::replace_process(argv, std::chrono::seconds(5));
  // Reached only on failure, since a successful replacement does not return.
  logging::warn(log_module, "restart failed", {logging::LogField::io(error)});
  return 1;
}

}  // namespace restart
}  // namespace vorn
