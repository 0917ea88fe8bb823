/*
 * Tests password hashing and comparison. Two hashes of one password must differ yet both verify.
 * The stored text must open with a fixed argon2id prefix that carries its cost parameters. Altered
 * or foreign text must be refused. SecretsEqual must compare length as well as content.
 */
#include "common/password_hash.h"

#include <gtest/gtest.h>

#include <string>

namespace ms {
namespace {

TEST(PasswordHashTest, AHashVerifiesItsPasswordOnlyAndIsSaltedEachTime) {
  std::string first, second;
  ASSERT_TRUE(HashPassword("hunter2", &first));
  ASSERT_TRUE(HashPassword("hunter2", &second));
  // rfind with start position 0 can only match at index 0, so this checks that the hash begins
  // with the prefix rather than merely containing it somewhere.
  EXPECT_EQ(0u, first.rfind("$argon2id$v=19$m=19456,t=2,p=1$", 0)) << first;
  EXPECT_EQ(std::string::npos, first.find("hunter2"));
  EXPECT_NE(first, second) << "each hash has a salt of its own";
  EXPECT_TRUE(VerifyPassword(first, "hunter2"));
  EXPECT_TRUE(VerifyPassword(second, "hunter2"));
  // The wrong passwords differ by one letter, by case, by a missing or extra character, or are
  // empty.
  for (const char* wrong : {"hunter3", "Hunter2", "hunter", "hunter22", ""}) {
    EXPECT_FALSE(VerifyPassword(first, wrong)) << wrong;
  }
}

// Stored text that is no hash of ours is refused without being run; a cost
// written into the text cannot make a check take gigabytes.
TEST(PasswordHashTest, TextThatIsNoHashOfOursIsRefused) {
  std::string good;
  ASSERT_TRUE(HashPassword("pw", &good));
  std::string costly = good;
  // Only the cost text is swapped, and the salt and hash part stay as they were. The stated memory
  // or time cost is then the only thing separating this text from a genuine hash.
  costly.replace(costly.find("m=19456"), 7, "m=4194304");
  std::string slow = good;
  slow.replace(slow.find("t=2"), 3, "t=99");
  for (const std::string& text : {std::string(), std::string("pw"), std::string("$argon2i$v=19$m=16,t=2,p=1$c2FsdHNhbHQ$aGFzaA"),
                                  costly, slow, good + std::string(300, 'A')}) {
    EXPECT_FALSE(VerifyPassword(text, "pw")) << text;
  }
}

TEST(PasswordHashTest, SecretsEqualComparesWholeContents) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case kCases[] = {
      {"secret", "secret", true}, {"secret", "secreT", false}, {"secret", "secre", false},
      {"", "", true},             {"", "x", false},            {"ab", "abc", false},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.equal, SecretsEqual(c.a, c.b)) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace ms
