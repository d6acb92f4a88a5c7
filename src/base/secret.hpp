#pragma once
// Clearing memory that held a password, passphrase or credential text before it
// is released, so that secrets do not linger in freed buffers.

#include <string>

namespace vorn::secret {

// Overwrites the whole buffer of the string (its capacity, not only its size)
// with zeros and empties it.
void clear(std::string& text);

// A string that clears its buffer when it is destroyed, assigned or moved from.
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string value) : value_(std::move(value)) {}
  SecretString(const SecretString&) = default;
  SecretString(SecretString&& other) noexcept : value_(std::move(other.value_)) { clear(other.value_); }
  SecretString& operator=(const SecretString& other) {
    if (this != &other) {
      clear(value_);
      value_ = other.value_;
    }
    return *this;
  }
  SecretString& operator=(SecretString&& other) noexcept {
    if (this != &other) {
      clear(value_);
      value_ = std::move(other.value_);
      clear(other.value_);
    }
    return *this;
  }
  ~SecretString() { clear(value_); }

  const std::string& view() const { return value_; }
  bool empty() const { return value_.empty(); }
  bool operator==(const SecretString& other) const { return value_ == other.value_; }

 private:
  std::string value_;
};

}  // namespace vorn::secret
