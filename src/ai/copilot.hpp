#pragma once
// Working folders of the Copilot command-line tool.

#include <filesystem>

namespace vorn::ai::copilot {

// Removes the tool's working folders ("vorn-copilot-*") in the temporary folder that
// were last written more than an hour ago. Every failure is passed over silently.
void sweep_stale_sandboxes();
void sweep_stale_sandboxes_in(const std::filesystem::path& temp_folder);

}  // namespace vorn::ai::copilot
