/*
 * Keeps the type-to-object map and the registration order in step under one reader-writer lock, so
 * lookups can run side by side while a registration shuts them out.
 */
#include "app/state.hpp"

#include <mutex>

namespace vorn {

bool StateRegistry::put(std::type_index type, std::shared_ptr<void> object) {
  if (!object) return false;
  std::unique_lock lock(mutex_);
  auto [it, inserted] = objects_.try_emplace(type, std::move(object));
  // A repeated type inserts nothing, so the order holds no duplicates.
  if (inserted) order_.push_back(type);
  return inserted;
}

std::shared_ptr<void> StateRegistry::find(std::type_index type) const {
  std::shared_lock lock(mutex_);
  auto it = objects_.find(type);
  return it == objects_.end() ? nullptr : it->second;
}

std::vector<std::type_index> StateRegistry::order() const {
  std::shared_lock lock(mutex_);
  return order_;
}

}  // namespace vorn
