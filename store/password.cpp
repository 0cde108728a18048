/*
 * Hashes and checks passwords in the Argon2id library's encoded form. HashPassword draws a fresh
 * salt from platform::FillRandomBytes, hashes at the fixed costs, wipes the salt, and returns the
 * encoded text. VerifyPassword first checks the prefix and the costs written in the stored text,
 * then lets argon2id_verify recompute the hash and compare. Wipe writes zeros through a volatile
 * pointer, so the compiler cannot drop those stores as dead writes.
 */
#include "store/password.h"

#include <argon2.h>

#include <cstdio>
#include <vector>

#include "platform/random_bytes.h"

namespace orv::store {
namespace {

constexpr std::string_view kEncodedPrefix = "$argon2id$";

void Wipe(void* data, std::size_t size) {
  volatile auto* p = static_cast<volatile std::uint8_t*>(data);
  for (std::size_t i = 0; i < size; ++i) p[i] = 0;
}

// True when the costs written in `encoded` stay within kMaxCostFactor times
// ours, so verifying it cannot take much longer than hashing does.
bool CostsAcceptable(const std::string& encoded) {
  unsigned version = 0, memory = 0, passes = 0, lanes = 0;
  // sscanf must fill all four fields after the fixed prefix; missing or reordered fields give
  // fewer than 4 and are refused. For example, m=4194304 exceeds 19456 × 4 = 77824, so that text
  // is refused.
  if (std::sscanf(encoded.c_str(), "$argon2id$v=%u$m=%u,t=%u,p=%u$", &version, &memory, &passes, &lanes) != 4) {
    return false;
  }
  return memory <= kArgonMemoryKiB * kMaxCostFactor && passes <= kArgonPasses * kMaxCostFactor &&
         lanes <= kArgonLanes * kMaxCostFactor;
}

}  // namespace

std::string HashPassword(std::string_view password, std::string& error) {
  error.clear();
  if (password.size() > kMaxPasswordBytes) {
    error = "password: longer than " + std::to_string(kMaxPasswordBytes) + " bytes";
    return "";
  }
  std::uint8_t salt[kSaltBytes];
  std::string why;
  if (!platform::FillRandomBytes(salt, sizeof salt, why)) {
    error = "password: no random salt: " + why;
    return "";
  }
  // The buffer is sized by argon2_encodedlen for the same costs, salt and hash lengths, and the
  // result is read back up to its terminating NUL.
  std::vector<char> encoded(argon2_encodedlen(kArgonPasses, kArgonMemoryKiB, kArgonLanes, kSaltBytes, kHashBytes,
                                              Argon2_id));
  const int rc = argon2id_hash_encoded(kArgonPasses, kArgonMemoryKiB, kArgonLanes, password.data(), password.size(),
                                       salt, sizeof salt, kHashBytes, encoded.data(), encoded.size());
  Wipe(salt, sizeof salt);
  if (rc != ARGON2_OK) {
    error = std::string("password: hashing failed: ") + argon2_error_message(rc);
    return "";
  }
  return std::string(encoded.data());
}

Verdict VerifyPassword(std::string_view password, const std::string& encoded) {
  if (password.size() > kMaxPasswordBytes) return Verdict::kMalformed;
  // A stored text shorter than the prefix also fails this comparison, so empty text counts as
  // malformed.
  if (encoded.compare(0, kEncodedPrefix.size(), kEncodedPrefix) != 0 || !CostsAcceptable(encoded)) {
    return Verdict::kMalformed;
  }
  const int rc = argon2id_verify(encoded.c_str(), password.data(), password.size());
  if (rc == ARGON2_OK) return Verdict::kMatch;
  if (rc == ARGON2_VERIFY_MISMATCH) return Verdict::kMismatch;
  // Any other return code, such as a badly encoded salt or hash, counts as malformed rather than
  // as a wrong password.
  return Verdict::kMalformed;
}

void WipeSecret(std::string& secret) {
  Wipe(secret.data(), secret.size());
  secret.clear();
}

}  // namespace orv::store
