#include "askpass/secret.hpp"

#include <openssl/crypto.h>

namespace vorn::askpass::secret {

void clear(std::string& text) {
  // The buffer holds capacity() characters plus the terminator; the short-string
  // buffer too, so this also reaches bytes left behind by a move.
  OPENSSL_cleanse(text.data(), text.capacity());
  text.clear();
}

}  // namespace vorn::askpass::secret
