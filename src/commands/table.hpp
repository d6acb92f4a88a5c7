#pragma once
// The command table: each command's name, mode and wrapper. Lookup is by exact
// name: one length test, then fixed-width comparisons against the names of that
// length only, without allocating.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {
class App;
}
namespace vorn::bridge {
struct Call;
}

namespace vorn::commands {

// Where a command's body runs.
enum class Mode : std::uint8_t {
  sync,      // inside the invoke handler, on the event-loop thread, answered before it returns
  quick,     // in the wrapper's own task on a worker thread, never on the blocking pool
  blocking,  // on the blocking pool; the wrapper decodes where the call arrives and hands the body over
};

// The mode's name in the printed contract: "sync", "quick" or "blocking".
std::string_view mode_name(Mode mode);

struct Command {
  std::string name;
  Mode mode = Mode::blocking;
  // The argument keys a page sends, in parameter order. State<> keys are left
  // out: they name managed objects, not arguments.
  std::vector<std::string> keys;
  // The wrapper: decodes the call's arguments, takes the state, runs the body as
  // the mode says and answers the call. Sync and quick wrappers finish before
  // returning; a blocking wrapper returns once the body is queued.
  std::function<void(bridge::Call&, App&)> run;
};

class Table {
 public:
  static constexpr std::size_t min_name = 4;
  static constexpr std::size_t max_name = 25;

  Table() = default;
  // Names must be snake_case ASCII of 4 to 25 characters and unique; a table
  // that breaks this is a programming error and panics.
  explicit Table(std::vector<Command> commands);

  // The command of exactly that name, or null. Allocates nothing.
  const Command* find(std::string_view name) const noexcept;
  std::size_t size() const { return entries_.size(); }
  std::vector<std::string_view> names() const;

 private:
  static constexpr std::size_t words = 4;  // 32 bytes hold the longest name
  struct Entry {
    std::array<std::uint64_t, words> key;  // the name, zero-padded
    Command command;
  };
  std::vector<Entry> entries_;                    // ordered by name length
  std::array<std::uint32_t, max_name + 2> start_{};  // first entry of each length
};

// The program's commands: every subsystem's command file adds its own.
Table product_table();

}  // namespace vorn::commands
