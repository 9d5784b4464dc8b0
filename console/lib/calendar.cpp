// Calendar: Gregorian dates from 1901 to 9999 as used by the date built-ins, and the local
// time of the system clock. Moving a date-time never leaves that range (see add_days).
#include "console/lib/calendar.h"

#include <ctime>

#include "console/lib/check.h"

namespace {

const int FIRST_YEAR = 1901;
const int LAST_YEAR = 9999;
const int64_t SECONDS_PER_DAY = 86400;

// 1 January 1601 starts a 400-year cycle; 1901 is 300 years (72 of them leap) later.
const int64_t DAYS_1601_TO_1901 = 300 * 365 + 72;
const int64_t DAYS_PER_400_YEARS = 146097;
const int64_t DAYS_PER_100_YEARS = 36524;
const int64_t DAYS_PER_4_YEARS = 1461;

// Day number (0 for 1901-01-01) of 9999-12-31, the last day of the range.
int64_t last_day_number() {
    return days_since_1901(31, 12, LAST_YEAR);
}

// Sets the date of the record from a day number within the range.
void set_date_from_day_number(DATE_TIME *record, int64_t number) {
    int64_t d = number + DAYS_1601_TO_1901;
    int64_t cycles = d / DAYS_PER_400_YEARS;
    d %= DAYS_PER_400_YEARS;
    int64_t centuries = d / DAYS_PER_100_YEARS;
    if (centuries > 3) centuries = 3; // the last day of a 400-year cycle
    d -= centuries * DAYS_PER_100_YEARS;
    int64_t quads = d / DAYS_PER_4_YEARS;
    d %= DAYS_PER_4_YEARS;
    int64_t years = d / 365;
    if (years > 3) years = 3; // the last day of a leap year
    d -= years * 365;
    int year = static_cast<int>(1601 + 400 * cycles + 100 * centuries + 4 * quads + years);
    int month = 1;
    while (d >= days_in_month(month, year)) {
        d -= days_in_month(month, year);
        ++month;
    }
    record->year = year;
    record->month = static_cast<uint8_t>(month);
    record->day = static_cast<uint8_t>(d + 1);
}

int64_t clamp_day_number(int64_t number) {
    if (number < 0) return 0;
    int64_t last = last_day_number();
    return number > last ? last : number;
}

} // namespace

int is_leap_year(int year) {
    return ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0) ? 1 : 0;
}

int days_in_month(int month, int year) {
    LIB_ASSERT(month >= 1 && month <= 12 && year >= 1901 && year <= 9999);
    if (month == 2) return 28 + is_leap_year(year);
    int m = month > 7 ? month + 1 : month;
    return m % 2 == 1 ? 31 : 30;
}

int is_valid_date(int day, int month, int year) {
    if (year < FIRST_YEAR || year > LAST_YEAR || month < 1 || month > 12) return 0;
    return day >= 1 && day <= days_in_month(month, year) ? 1 : 0;
}

int days_since_1901(int day, int month, int year) {
    // clang-format off
    LIB_ASSERT(is_valid_date (day, month, year));
    // clang-format on
    int y1 = year - 1;
    int n = (month - 23133) * 30 + y1 / 400 + 365 * y1 - y1 / 100 + y1 / 4 + month / 2;
    if (month > 2) n -= is_leap_year(year) ? 1 : 2;
    if (month == 9 || month == 11) n += 1;
    return n - 1 + day;
}

int day_of_week(int day, int month, int year) {
    return (days_since_1901(day, month, year) + 1) % 7 + 1;
}

// Results outside 1901-01-01 .. 9999-12-31 are clamped to the nearer end of the range: the
// callers format the record as text with a four-digit year, and a date pinned at the edge is
// a better answer than one that no other calendar routine accepts. A record that does not
// hold a valid date is left unchanged (callers validate their input first).
void add_days(DATE_TIME *record, int32_t n) {
    if (!is_valid_date(record->day, record->month, record->year)) return;
    int64_t number = days_since_1901(record->day, record->month, record->year);
    set_date_from_day_number(record, clamp_day_number(number + n));
}

// Same range rule as add_days, applied to the whole date-time: a result before the range
// gives 1901/01/01 00:00:00, one after it 9999/12/31 23:59:59. Time fields beyond their usual
// ranges simply count as that many hours, minutes or seconds.
void add_seconds(DATE_TIME *record, int32_t s) {
    if (!is_valid_date(record->day, record->month, record->year)) return;
    int64_t total = days_since_1901(record->day, record->month, record->year) * SECONDS_PER_DAY +
                    record->hour * 3600 + record->minute * 60 + record->second + s;
    int64_t last = (last_day_number() + 1) * SECONDS_PER_DAY - 1;
    if (total < 0) total = 0;
    if (total > last) total = last;
    set_date_from_day_number(record, total / SECONDS_PER_DAY);
    int64_t t = total % SECONDS_PER_DAY;
    record->hour = static_cast<uint8_t>(t / 3600);
    record->minute = static_cast<uint8_t>(t / 60 % 60);
    record->second = static_cast<uint8_t>(t % 60);
}

void local_time(DATE_TIME *record) {
    time_t now = time(nullptr);
    struct tm parts;
    if (now == static_cast<time_t>(-1) || localtime_r(&now, &parts) == nullptr) {
        // No clock: report the start of the range rather than leave garbage.
        record->year = FIRST_YEAR;
        record->month = 1;
        record->day = 1;
        record->hour = 0;
        record->minute = 0;
        record->second = 0;
        return;
    }
    record->year = parts.tm_year + 1900;
    record->month = static_cast<uint8_t>(parts.tm_mon + 1);
    record->day = static_cast<uint8_t>(parts.tm_mday);
    record->hour = static_cast<uint8_t>(parts.tm_hour);
    record->minute = static_cast<uint8_t>(parts.tm_min);
    // A leap second is shown as the last ordinary second of its minute.
    record->second = static_cast<uint8_t>(parts.tm_sec > 59 ? 59 : parts.tm_sec);
}
