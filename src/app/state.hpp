#pragma once
// The managed state registry: one shared instance per type, registered once at
// start-up and kept for the whole run. Registering a type again keeps the first
// instance. Commands receive objects by type (State<T> parameters); other code
// looks them up with try_get<T>(), which tolerates absence.

#include <memory>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace vorn {

class StateRegistry {
 public:
  // False (and the new object dropped) when an object of type T is registered already.
  template <class T>
  bool manage(std::shared_ptr<T> object) {
    return put(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(object)));
  }
  template <class T, class... Args>
  bool emplace(Args&&... args) {
    return manage(std::make_shared<T>(std::forward<Args>(args)...));
  }

  // The registered object of type T, or null.
  template <class T>
  std::shared_ptr<T> try_get() const {
    return std::static_pointer_cast<T>(find(std::type_index(typeid(T))));
  }
  template <class T>
  bool has() const {
    return find(std::type_index(typeid(T))) != nullptr;
  }

  // The types in the order they were first registered.
  std::vector<std::type_index> order() const;

 private:
  bool put(std::type_index type, std::shared_ptr<void> object);
  std::shared_ptr<void> find(std::type_index type) const;

  mutable std::shared_mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
  std::vector<std::type_index> order_;
};

}  // namespace vorn
