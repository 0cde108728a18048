/*
 * Converts between Unix seconds and the fixed UTC form "YYYY-MM-DDTHH:MM:SSZ" using integer day
 * arithmetic on the proleptic Gregorian calendar, so neither direction uses the C library's time
 * zone. FormatUtc splits seconds into whole days and a time of day, then turns the days into a
 * date. ParseUtc reads the fields and turns the date back into seconds, then keeps the result only
 * if FormatUtc reproduces the text exactly.
 */
#include "server/utc_time.h"

#include <cstdio>
#include <ctime>

namespace orv::server {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr int kFormLength = 20;  // "YYYY-MM-DDTHH:MM:SSZ"

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the previous year and any leap
  // day falls at a year's end.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<std::int64_t>(yoe) + era * 400 + (*m <= 2 ? 1 : 0);
}

}  // namespace

UnixSeconds UnixNow() { return static_cast<UnixSeconds>(std::time(nullptr)); }

std::string FormatUtc(UnixSeconds when) {
  std::int64_t days = when / kSecondsPerDay;
  std::int64_t rest = when % kSecondsPerDay;
  // Division truncates toward zero, so -1 gives days 0 and rest -1; this moves it to day -1 with
  // 86399 seconds, which formats as 1969-12-31T23:59:59Z.
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  std::int64_t year = 0;
  unsigned month = 0, day = 0;
  CivilFromDays(days, &year, &month, &day);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02d:%02d:%02dZ", static_cast<long long>(year), month, day,
                static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  return text;
}

bool ParseUtc(const std::string& text, UnixSeconds* when) {
  if (text.size() != kFormLength) return false;
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // tail catches any character after the Z; if one is read, sscanf returns 7 and the text is
  // refused.
  char tail = 0;
  if (std::sscanf(text.c_str(), "%4u-%2u-%2uT%2u:%2u:%2uZ%c", &year, &month, &day, &hour, &minute, &second,
                  &tail) != 6) {
    return false;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return false;
  const UnixSeconds seconds = DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  if (FormatUtc(seconds) != text) return false;  // 31 February and the like
  *when = seconds;
  return true;
}

}  // namespace orv::server
