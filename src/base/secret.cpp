#include "base/secret.hpp"

#include <openssl/crypto.h>

namespace vorn::secret {

void clear(std::string& text) {
  // The buffer holds capacity() characters plus the terminator; the short-string
  // buffer too, so this also reaches bytes left behind by a move.
  OPENSSL_cleanse(text.data(), text.capacity());
  text.clear();
}

}  // namespace vorn::secret
