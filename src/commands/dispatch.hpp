#pragma once
// The invoke handler: every call from a page arrives here through the hub.

#include "app/app.hpp"

namespace vorn::bridge {
struct Call;
}

namespace vorn::commands {

class Table;

// Finds the command by exact name (nothing is allocated before it is found).
// Unknown name: returns false and leaves the call untouched (the hub rejects it
// with "Command {} not found"). A sync command runs here and is answered before
// this returns; any other starts as a task on the runtime's workers and is
// answered when that task ends.
bool invoke_handler(const Table& table, App& app, bridge::Call& call);

// The application's dispatch over the table: invoke_handler with the table it keeps.
App::Dispatch dispatcher(Table table);

}  // namespace vorn::commands
