#pragma once
// A minisign-format signer over OpenSSL for the updater's tests: a fresh Ed25519 key
// pair made at run time, its public-key file, and signature files, with knobs for
// crafted variants (another algorithm tag, another key id). Nothing here is a key of
// the product's.

#include <array>
#include <string>
#include <string_view>

namespace vorn::test {

class MinisignKey {
 public:
  MinisignKey();
  ~MinisignKey();
  MinisignKey(const MinisignKey&) = delete;
  MinisignKey& operator=(const MinisignKey&) = delete;

  // The .pub file's text and its base64 (the form the updater is configured with).
  std::string public_file() const;
  std::string public_key_text() const;

  struct Variant {
    std::string algorithm = "ED";  // "ED": over BLAKE2b-512; "Ed": over the data
    bool other_key_id = false;
    std::string trusted_comment = "timestamp:1700000000\tfile:vorn.tar.gz";
  };
  // The .minisig file's text and its base64 (what the manifest's "signature" holds).
  std::string signature_file(std::string_view data, const Variant& variant) const;
  std::string signature_file(std::string_view data) const { return signature_file(data, Variant{}); }
  std::string signature_text(std::string_view data, const Variant& variant) const;
  std::string signature_text(std::string_view data) const { return signature_text(data, Variant{}); }

  std::array<unsigned char, 8> key_id{};

 private:
  std::string sign_raw(std::string_view message) const;
  void* key_ = nullptr;  // EVP_PKEY
  std::array<unsigned char, 32> public_{};
  std::array<unsigned char, 32> seed_{};
};

}  // namespace vorn::test
