// Account passwords as Argon2id hashes in the encoded form
// ("$argon2id$v=19$m=...,t=...,p=...$SALT$HASH"), each with its own random
// salt, so the stored text never holds a password and equal passwords give
// different hashes.
//
// The password is never logged or copied here; callers wipe their own
// buffers with WipeSecret once done. Threading: any thread; no shared state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orv::store {

// Costs of a new hash: the minimum recommended for Argon2id (19 MiB, two
// passes, one lane), about 30 ms of one core, so a login on the server's
// main thread stays short while guessing from a stolen hash stays dear.
constexpr std::uint32_t kArgonMemoryKiB = 19 * 1024;
constexpr std::uint32_t kArgonPasses = 2;
constexpr std::uint32_t kArgonLanes = 1;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
// The longest password accepted, in bytes.
constexpr std::size_t kMaxPasswordBytes = 256;
// A stored hash asking for more than this many times the costs above is
// refused unchecked: a tampered row must not make a login take seconds.
constexpr std::uint32_t kMaxCostFactor = 4;

// A new encoded hash of `password`; empty with `error` set to one line (that
// never contains the password) when the password is too long, no random salt
// could be had, or hashing failed.
std::string HashPassword(std::string_view password, std::string& error);

enum class Verdict { kMatch, kMismatch, kMalformed };

// Whether `password` is the one `encoded` was made from. kMalformed when
// `encoded` is not an Argon2id hash in the encoded form, asks for costs past
// kMaxCostFactor times ours, or the password is too long. The comparison
// inside argon2id_verify takes the same time wherever the hashes differ.
Verdict VerifyPassword(std::string_view password, const std::string& encoded);

// Overwrites `secret` with zeros in a way the compiler keeps, then empties it.
void WipeSecret(std::string& secret);

}  // namespace orv::store
