/*
 * Turns two path macros, fixed at compile time, into paths.
 */
#include <filesystem>

#include "support/fixtures.hpp"

namespace vorn::test {

fs::path build_dir() { return VORN_TEST_BINARY_DIR; }
fs::path source_dir() { return VORN_SOURCE_DIR; }

}  // namespace vorn::test
