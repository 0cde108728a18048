// Time stamps in UTC as the ban file and the moderation log write them:
// "2026-12-17T11:40:05Z" (ISO 8601, seconds).
//
// Threading: pure functions.
#pragma once

#include <cstdint>
#include <string>

namespace orv::server {

// Seconds since 1970-01-01T00:00:00Z, on the system's clock.
using UnixSeconds = std::int64_t;
UnixSeconds UnixNow();

std::string FormatUtc(UnixSeconds when);
// The exact form FormatUtc writes; false for anything else (or an impossible date).
bool ParseUtc(const std::string& text, UnixSeconds* when);

}  // namespace orv::server
