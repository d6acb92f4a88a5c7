#pragma once
// vorn-harness: the back end driven by lines instead of windows (test tooling).
//
// Input, one JSON object per line:
//   {"id": 1, "cmd": "app_info", "args": {}, "window": "main"}
//     a call, as a page would send it (bridge/protocol.hpp), plus the label of the
//     window whose page makes it ("main" when left out). The harness is the
//     carrier here, so the label comes from the line.
//   {"control": "exit"}
//     an exit request, the same path as closing the last window or a termination
//     signal; answered with {"control": "exit", "prevented": <bool>}. When it goes
//     ahead, the harness stops reading and ends without waiting for calls.
// Blank lines are skipped; a line that is neither is answered with
// {"malformed": "<the line>"}.
//
// Output, one JSON object per line: every answer, event and channel message the
// pages would receive, each with "window" (the label of the page that receives
// it) put first, e.g. {"window":"main","id":1,"ok":{...}}. A page exists for
// "main" from the start and for every other label from its first call; an event
// sent to all windows is printed once per page.
//
// At the end of the input the harness waits until every call has been answered,
// then returns (exit status 0).

#include <iosfwd>

namespace vorn {
class App;
}

namespace vorn::bridge {

// Reads lines from the file descriptor (not closed here), writes lines to `out`.
// Returns the exit status: 0 at the end of the input, or the code the exit asked for.
int run_harness(App& app, int input_fd, std::ostream& out);

}  // namespace vorn::bridge
