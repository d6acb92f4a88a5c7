#include "assets/assets.hpp"

// The user interface's build is not compiled in yet: the table is empty.
namespace vorn::assets {

const Asset* find(std::string_view) { return nullptr; }
std::span<const Asset> all() { return {}; }

}  // namespace vorn::assets
