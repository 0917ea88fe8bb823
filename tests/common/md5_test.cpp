/*
 * Checks Md5 against fixed digests. A helper turns the 16-byte digest into lowercase hex, so each
 * case compares two plain strings, and a failure prints the input's length rather than the input
 * itself.
 */
#include "common/md5.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace ms {
namespace {

std::string Md5Hex(const std::string& text) {
  std::uint8_t digest[16];
  Md5(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), digest);
  std::string out;
  // Holds two hex digits plus the NUL that snprintf writes. "%02x" keeps a leading zero, so byte
  // 0x0a gives "0a" and every digest comes out 32 characters long.
  char two[3];
  for (std::uint8_t b : digest) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

// The RFC 1321 test suite, and inputs on both sides of the one- and two-block
// padding boundaries (55/56 and 63/64 bytes), values from Python's hashlib.
TEST(Md5, TestSuite) {
  struct Case {
    std::string in;
    const char* want;
  };
  const Case kCases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {std::string(55, 'x'), "04364420e25c512fd958a70738aa8f72"},
      {std::string(56, 'x'), "668a72d5ba17f08e62dabcafad6db14b"},
      {std::string(63, 'x'), "7dc2ca208106a2f703567bdff99d8981"},
      {std::string(64, 'x'), "c1bb4f81d892b2d57947682aeb252456"},
  };
  // Length alone identifies the failing case, because the padding-edge inputs are long runs of one
  // letter that would be unreadable in a message.
  for (const Case& c : kCases) EXPECT_EQ(c.want, Md5Hex(c.in)) << c.in.size() << " bytes";
}

}  // namespace
}  // namespace ms
