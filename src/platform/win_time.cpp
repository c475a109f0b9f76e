#include "platform/win_time.h"

#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

#include <cstdint>

namespace {
// Process-wide, unsynchronised, like the rest of the platform's test controls.
bool g_fixed = false;
SYSTEMTIME g_fixedTime = {};

bool Fill(const struct tm& t, WORD milliseconds, LPSYSTEMTIME time) {
    if (t.tm_year + 1900 < 0 || t.tm_year + 1900 > 0xFFFF) return false;
    time->wYear = static_cast<WORD>(t.tm_year + 1900);
    time->wMonth = static_cast<WORD>(t.tm_mon + 1);
    time->wDayOfWeek = static_cast<WORD>(t.tm_wday);
    time->wDay = static_cast<WORD>(t.tm_mday);
    time->wHour = static_cast<WORD>(t.tm_hour);
    time->wMinute = static_cast<WORD>(t.tm_min);
    time->wSecond = static_cast<WORD>(t.tm_sec);
    time->wMilliseconds = milliseconds;
    return true;
}

// SOURCE_DATE_EPOCH, when it holds a decimal number of seconds since
// 1970-01-01 00:00:00 UTC (digits only, as `date +%s` prints them): that
// instant in UTC, so that every run writes the same time. Anything else is
// ignored.
bool SourceDateEpoch(LPSYSTEMTIME time) {
    const char* text = getenv("SOURCE_DATE_EPOCH");
    if (!text || !*text) return false;
    uint64_t seconds = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        seconds = seconds * 10 + static_cast<uint64_t>(*p - '0');
        if (seconds > (uint64_t{1} << 40)) return false;  // some 35,000 years: keeps the sums small
    }
    // The civil date of a day count, computed here rather than by gmtime,
    // so that a 32-bit time_t does not cut the range short.
    const uint64_t days = seconds / 86400;
    const uint64_t daySeconds = seconds % 86400;
    const uint64_t z = days + 719468;  // days since 0000-03-01
    const uint64_t era = z / 146097;
    const uint64_t dayOfEra = z - era * 146097;
    const uint64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const uint64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const uint64_t shifted = (5 * dayOfYear + 2) / 153;  // months from March
    const uint64_t day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    const uint64_t month = shifted < 10 ? shifted + 3 : shifted - 9;
    const uint64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    if (year > 0xFFFF) return false;
    struct tm utc = {};
    utc.tm_year = static_cast<int>(year) - 1900;
    utc.tm_mon = static_cast<int>(month) - 1;
    utc.tm_mday = static_cast<int>(day);
    utc.tm_wday = static_cast<int>((days + 4) % 7);  // 1970-01-01 was a Thursday
    utc.tm_hour = static_cast<int>(daySeconds / 3600);
    utc.tm_min = static_cast<int>(daySeconds / 60 % 60);
    utc.tm_sec = static_cast<int>(daySeconds % 60);
    return Fill(utc, 0, time);
}
}  // namespace

void GetLocalTime(LPSYSTEMTIME time) {
    if (!time) return;
    if (g_fixed) {
        *time = g_fixedTime;
        return;
    }
    if (SourceDateEpoch(time)) return;
    struct timeval now = {};
    gettimeofday(&now, nullptr);
    struct tm local = {};
    time_t seconds = now.tv_sec;
    localtime_r(&seconds, &local);
    Fill(local, static_cast<WORD>(now.tv_usec / 1000), time);
}

void SetFixedLocalTime(const SYSTEMTIME* time) {
    g_fixed = time != nullptr;
    if (time) g_fixedTime = *time;
}
