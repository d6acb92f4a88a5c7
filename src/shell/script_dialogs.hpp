#pragma once
// A page's alert and confirm as native message boxes over its window (OK, or OK
// and Cancel); the engine's own handling stays for the other kinds.

namespace vorn::shell {

struct Window;

void answer_script_dialogs(Window& window);

}  // namespace vorn::shell
