// OpenSSL's state outlives the exit handlers, so threads still ending at exit never
// meet it half freed.

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "base/openssl_state.hpp"

namespace vorn {
namespace {

TEST(OpenSslState, StillUsableAfterTheExitHandlers) {
  // A fresh process, so that this is the first initialisation of OpenSSL in it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Registered first, so it runs after any handler OpenSSL registers: once
        // OpenSSL has cleaned up, it refuses to start again.
        std::atexit([] { ::_exit(OPENSSL_init_crypto(0, nullptr) == 1 ? 7 : 8); });
        openssl_state::keep_until_exit();
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest("vorn", 4, digest, &length, EVP_sha256(), nullptr);
        std::exit(length == 32 ? 0 : 9);
      },
      ::testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace vorn
