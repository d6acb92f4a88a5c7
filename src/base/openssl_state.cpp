/*
 * Sets OpenSSL up without its exit handler, keeping its state.
 */
#include "base/openssl_state.hpp"

#include <openssl/crypto.h>

namespace vorn::openssl_state {

void keep_until_exit() { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }

}  // namespace vorn::openssl_state
