/*
 * Appends one record, "mode id", a tab and the path, NUL-ended so paths may hold newlines.
 */
#include "git/run/index_info.hpp"

namespace vorn::git::stage {

void push_index_info(std::string& buffer, std::string_view mode, std::string_view id, std::string_view path) {
  buffer += mode;
  buffer += ' ';
  buffer += id;
  buffer += '\t';
  buffer += path;
  buffer += '\0';
}

}  // namespace vorn::git::stage
