// Commit plans: carrying a saved plan over to the work tree's current changes. It only
// reads, so it takes no lock.

#include "ai/plan.hpp"
#include "commands/command.hpp"

namespace vorn::commands {

void add_plan_commands(TableBuilder& table) {
  table.add("rekey_plan", Mode::blocking, keys("path", "req"),
            [](std::string path, ai::RekeyRequest req) -> Result<nlohmann::ordered_json> {
              auto rekeyed = ai::rekey_plan(path, req);
              if (!rekeyed) return std::unexpected(std::move(rekeyed.error()));
              return nlohmann::ordered_json(*rekeyed);
            });
}

}  // namespace vorn::commands
