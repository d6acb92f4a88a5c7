// Resolving conflicted files: reading one as regions, writing the chosen regions
// back, taking a whole side and marking files resolved.

#include <string>

#include <nlohmann/json.hpp>

#include "commands/command.hpp"
#include "git/conflict.hpp"

namespace vorn::commands {

void add_conflict_commands(TableBuilder& table) {
  table.add("read_conflict_file", Mode::blocking, keys("path", "file"),
            [](std::string path, std::string file) { return conflict::read_conflict_file(path, file); });
}

}  // namespace vorn::commands
