#include "askpass/prompt.hpp"

#include <gtest/gtest.h>

namespace vorn::askpass::prompt {
namespace {

using K = PromptKind;
using S = std::optional<std::string>;

struct Case {
  const char* name;
  std::string text;
  S ssh_mode;
  Prompt want;
};

Prompt make(K kind, std::optional<PromptUrl> url = {}, S key_file = {}, S host = {}, S key_type = {},
            S fingerprint = {}, S text = {}) {
  return Prompt{std::move(url), std::move(key_file), std::move(host), std::move(key_type),
                std::move(fingerprint), std::move(text), kind};
}
Prompt shown(K kind, std::string text) { return make(kind, {}, {}, {}, {}, {}, std::move(text)); }

const std::string host_key_question =
    "The authenticity of host 'example.org (192.0.2.7)' can't be established.\r\n"
    "ED25519 key fingerprint is SHA256:AbCdEf0123456789.\n"
    "This key is not known by any other names.\n"
    "Are you sure you want to continue connecting (yes/no/[fingerprint])? ";

std::string long_text() {
  std::string s;
  for (int i = 0; i < 1000; ++i) s += char('a' + i % 26);
  return s;
}

TEST(PromptClassification, Table) {
  const std::string unknown = long_text();
  // 199 ASCII letters and then multi-byte characters: the cut counts characters, not bytes.
  std::string wide(199, 'x');
  wide += "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x91";
  const Case cases[] = {
      {"password with encoded user", "Password for 'https://a%40b@h': ", {},
       make(K::secret, PromptUrl{"https", "h", "a@b"})},
      {"notice wins over every form", "Password for 'https://a%40b@h': ", "none",
       shown(K::notice, "Password for 'https://a%40b@h': ")},
      {"other ssh modes change nothing", "Password for 'https://a%40b@h': ", "confirm",
       make(K::secret, PromptUrl{"https", "h", "a@b"})},
      {"username without user", "Username for 'https://github.com': ", {},
       make(K::username, PromptUrl{"https", "github.com", {}})},
      {"username without scheme", "Username for 'h': ", {}, shown(K::username, "'h': ")},
      {"username alone", "Username for ", {}, shown(K::username, "")},
      {"no closing quote", "Username for 'https://h: ", {}, shown(K::username, "'https://h: ")},
      {"port kept, path dropped", "Password for 'https://u@h:8443/org/repo.git': ", {},
       make(K::secret, PromptUrl{"https", "h:8443", "u"})},
      {"undecodable escape stays", "Password for 'https://%zz@h': ", {},
       make(K::secret, PromptUrl{"https", "h", "%zz"})},
      {"lone percent stays", "Password for 'https://a%4@h': ", {}, make(K::secret, PromptUrl{"https", "h", "a%4"})},
      {"empty user part", "Password for 'https://@h': ", {}, make(K::secret, PromptUrl{"https", "h", {}})},
      {"empty host", "Password for 'https://u@': ", {}, shown(K::secret, "'https://u@': ")},
      {"empty scheme", "Username for '://h': ", {}, shown(K::username, "'://h': ")},
      {"invalid decoded bytes replaced", "Password for 'https://%ff@h': ", {},
       make(K::secret, PromptUrl{"https", "h", "\xEF\xBF\xBD"})},
      {"truncated sequence is one replacement", "Password for 'https://%E2%82x@h': ", {},
       make(K::secret, PromptUrl{"https", "h", "\xEF\xBF\xBDx"})},
      {"quoted key file", "Enter passphrase for key 'C:/k/id': ", {}, make(K::passphrase, {}, "C:/k/id")},
      {"empty quoted key file", "Enter passphrase for key '': ", {}, make(K::passphrase, {}, "")},
      {"bare key file", "Enter passphrase for /k/id: ", {}, make(K::passphrase, {}, "/k/id")},
      {"bare key file after key", "Enter passphrase for key /k/id:  ", {}, make(K::passphrase, {}, "/k/id")},
      {"no key file", "Enter passphrase for : ", {}, shown(K::passphrase, ": ")},
      {"no key file after key", "Enter passphrase for key : ", {}, shown(K::passphrase, ": ")},
      {"host key question", host_key_question, {},
       make(K::hostKey, {}, {}, "example.org", "ED25519", "SHA256:AbCdEf0123456789")},
      {"one-line host key", "The authenticity of host 'h' can't be established.", {}, make(K::hostKey, {}, {}, "h")},
      {"short first line still searched", "The authenticity of host \nRSA key fingerprint is MD5:aa:bb...\n", {},
       make(K::hostKey, {}, {}, {}, "RSA", "MD5:aa:bb")},
      {"only the first fingerprint line", "The authenticity of host 'h'\n key fingerprint is  \nX key fingerprint is Y\n",
       {}, make(K::hostKey, {}, {}, "h")},
      {"empty host name", "The authenticity of host '' x\n", {}, make(K::hostKey)},
      {"unknown form", "Token: ", {}, shown(K::secret, "Token: ")},
      {"lower case is not recognised", "username for 'h': ", {}, shown(K::secret, "username for 'h': ")},
      {"long unknown text is cut", unknown, {}, shown(K::secret, unknown.substr(0, 200))},
      {"cut counts characters", wide + "more", {}, shown(K::secret, wide.substr(0, 199 + 2))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Prompt got = classify(c.text, c.ssh_mode);
    EXPECT_EQ(kind_name(got.kind), kind_name(c.want.kind));
    EXPECT_EQ(got.url, c.want.url);
    EXPECT_EQ(got.keyFile, c.want.keyFile);
    EXPECT_EQ(got.host, c.want.host);
    EXPECT_EQ(got.keyType, c.want.keyType);
    EXPECT_EQ(got.fingerprint, c.want.fingerprint);
    EXPECT_EQ(got.text, c.want.text);
  }
}

TEST(PromptClassification, FirstCharsCutsAfterScalarValues) {
  EXPECT_EQ(first_chars("abc", 2), "ab");
  EXPECT_EQ(first_chars("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(first_chars("ab", 200), "ab");
  EXPECT_EQ(first_chars("", 200), "");
}

}  // namespace
}  // namespace vorn::askpass::prompt
