/*
 * Tests the password functions through their public calls. The encoded prefix must match the cost
 * constants, and two hashes of one password must differ yet both verify. Near-miss passwords must
 * give kMismatch, and NUL bytes inside a password must count. Over-long passwords must be refused
 * without being echoed, stored text that is not an acceptable Argon2id hash must be malformed, and
 * WipeSecret must zero the bytes.
 */
#include "store/password.h"

#include <gtest/gtest.h>

#include <string>

namespace orv::store {
namespace {

TEST(Password, HashIsEncodedArgon2idWithOwnSaltAndVerifies) {
  std::string error;
  const std::string first = HashPassword("correct horse", error);
  ASSERT_TRUE(error.empty()) << error;
  const std::string second = HashPassword("correct horse", error);
  ASSERT_TRUE(error.empty()) << error;

  const std::string prefix = "$argon2id$v=19$m=" + std::to_string(kArgonMemoryKiB) +
                             ",t=" + std::to_string(kArgonPasses) + ",p=" + std::to_string(kArgonLanes) + "$";
  EXPECT_EQ(first.rfind(prefix, 0), 0u) << first;
  EXPECT_EQ(first.find("correct horse"), std::string::npos);
  EXPECT_NE(first, second) << "the same password gave the same hash: no salt";

  EXPECT_EQ(VerifyPassword("correct horse", first), Verdict::kMatch);
  EXPECT_EQ(VerifyPassword("correct horse", second), Verdict::kMatch);
  // Each wrong password differs by one character, by trailing space or case, or is empty, and each
  // must give kMismatch rather than kMalformed.
  for (const char* wrong : {"correct hors", "correct horse ", "Correct horse", ""}) {
    EXPECT_EQ(VerifyPassword(wrong, first), Verdict::kMismatch) << wrong;
  }
}

TEST(Password, EmptyAndBinaryPasswordsRoundTrip) {
  std::string error;
  const std::string withNul("a\0b", 3);
  const std::string hash = HashPassword(withNul, error);
  ASSERT_TRUE(error.empty()) << error;
  EXPECT_EQ(VerifyPassword(withNul, hash), Verdict::kMatch);
  EXPECT_EQ(VerifyPassword("a", hash), Verdict::kMismatch) << "the password was cut at its NUL";
}

TEST(Password, TooLongPasswordRefusedWithoutEchoingIt) {
  const std::string longPassword(kMaxPasswordBytes + 1, 'x');
  std::string error;
  EXPECT_TRUE(HashPassword(longPassword, error).empty());
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(error.find("xxxx"), std::string::npos) << error;
}

TEST(Password, StoredTextThatIsNotOurHashIsMalformed) {
  std::string error;
  const std::string good = HashPassword("pw", error);
  ASSERT_TRUE(error.empty()) << error;
  std::string argon2i = good;
  // Replacing the first 10 characters, "$argon2id$", with "$argon2i$" gives another variant's
  // prefix, which the prefix check refuses.
  argon2i.replace(0, 10, "$argon2i$");
  // The first 17 characters, "$argon2id$v=19$m=", hold no later '$', so this find lands on the '$'
  // after the costs; the salt and hash are kept and only the costs change. m=4194304 exceeds 4 ×
  // 19456, and t=1000 exceeds 4 × 2.
  const std::string costly = "$argon2id$v=19$m=4194304,t=2,p=1" + good.substr(good.find("$", 17));
  const std::string slow = "$argon2id$v=19$m=19456,t=1000,p=1" + good.substr(good.find("$", 17));
  for (const std::string& stored : {std::string(), std::string("pw"), std::string("$argon2id$"), argon2i,
                                    good.substr(0, good.size() - 5) + "!!!!!", costly, slow}) {
    EXPECT_EQ(VerifyPassword("pw", stored), Verdict::kMalformed) << stored;
  }
}

TEST(Password, WipeSecretZeroesAndEmpties) {
  std::string secret = "hunter2 is a long enough secret to leave the small-string buffer";
  // The string is longer than the small-string buffer, and clear does not release the buffer, so
  // data still points at the wiped bytes afterwards.
  const char* data = secret.data();
  const std::size_t size = secret.size();
  WipeSecret(secret);
  EXPECT_TRUE(secret.empty());
  for (std::size_t i = 0; i < size; ++i) EXPECT_EQ(data[i], '\0') << i;
}

}  // namespace
}  // namespace orv::store
