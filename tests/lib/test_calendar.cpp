// Calendar tests: every day of the range against std::chrono's civil calendar, add_seconds
// on fixed and random cases, the clamping at both ends of the range, and the assertions.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "console/lib/calendar.h"

namespace chr = std::chrono;

namespace {

// Nothing is validated here, so tests can build impossible records such as 1900/02/29. All fields
// but the year are narrowed to uint8_t, which limits them to 0 to 255.
DATE_TIME make(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    DATE_TIME r;
    r.year = year;
    r.month = static_cast<uint8_t>(month);
    r.day = static_cast<uint8_t>(day);
    r.hour = static_cast<uint8_t>(hour);
    r.minute = static_cast<uint8_t>(minute);
    r.second = static_cast<uint8_t>(second);
    return r;
}

// Comparing this text checks all six fields at once, and a failure prints both dates in full.
std::string text(const DATE_TIME &r) {
    char buf[64];
    snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", static_cast<int>(r.year), r.month,
             r.day, r.hour, r.minute, r.second);
    return buf;
}

// The floor rounds towards earlier days, also before 1970 where the count is negative. The
// remainder t - day is therefore always from 0 to 86399 seconds; truncation towards zero would
// give negative times of day for those years.
std::string text(const chr::sys_seconds &t) {
    chr::sys_days day = chr::floor<chr::days>(t);
    chr::year_month_day ymd(day);
    chr::hh_mm_ss<chr::seconds> hms(t - day);
    return text(make(static_cast<int>(ymd.year()), static_cast<int>(unsigned(ymd.month())),
                     static_cast<int>(unsigned(ymd.day())), static_cast<int>(hms.hours().count()),
                     static_cast<int>(hms.minutes().count()),
                     static_cast<int>(hms.seconds().count())));
}

const chr::sys_days FIRST_DAY = chr::sys_days(chr::year(1901) / 1 / 1);
const chr::sys_days LAST_DAY = chr::sys_days(chr::year(9999) / 12 / 31);

} // namespace

TEST(Calendar, EveryDayAgreesWithChrono) {
    // This record is never rebuilt inside the loop, so an error in any single step would carry on
    // into the days after it. Its odd time of day shows whether add_days disturbs the time.
    DATE_TIME stepped = make(1901, 1, 1, 13, 14, 15);
    for (chr::sys_days d = FIRST_DAY; d <= LAST_DAY; d += chr::days(1)) {
        chr::year_month_day ymd(d);
        int y = static_cast<int>(ymd.year());
        int m = static_cast<int>(unsigned(ymd.month()));
        int day = static_cast<int>(unsigned(ymd.day()));
        int n = static_cast<int>((d - FIRST_DAY).count());
        ASSERT_EQ(is_valid_date(day, m, y), 1) << y << "/" << m << "/" << day;
        ASSERT_EQ(days_since_1901(day, m, y), n) << y << "/" << m << "/" << day;
        // The ISO numbering runs from Monday as 1 to Sunday as 7.
        ASSERT_EQ(day_of_week(day, m, y), static_cast<int>(chr::weekday(d).iso_encoding()));
        ASSERT_EQ(is_leap_year(y), ymd.year().is_leap() ? 1 : 0);
        // Month lengths need checking only once a month. The days just outside the month, 0 and
        // length + 1, must both be invalid; for February 2000 these are 0 and 30.
        if (day == 1) {
            int length = static_cast<int>(unsigned((ymd.year() / ymd.month() / chr::last).day()));
            ASSERT_EQ(days_in_month(m, y), length);
            ASSERT_EQ(is_valid_date(length + 1, m, y), 0);
            ASSERT_EQ(is_valid_date(0, m, y), 0);
        }
        // Day by day forward, and the whole distance back and forth in one jump each.
        ASSERT_EQ(stepped.year, y);
        ASSERT_EQ(stepped.month, m);
        ASSERT_EQ(stepped.day, day);
        DATE_TIME jump = make(1901, 1, 1, 1, 2, 3);
        add_days(&jump, n);
        ASSERT_TRUE(jump.year == y && jump.month == m && jump.day == day && jump.hour == 1 &&
                    jump.minute == 2 && jump.second == 3)
            << text(jump) << " for day " << n;
        add_days(&jump, -n);
        ASSERT_TRUE(jump.year == 1901 && jump.month == 1 && jump.day == 1) << text(jump);
        // The step comes after the checks, so stepped equals d at the top of each pass. The last
        // pass steps from 9999/12/31, which the check below the loop relies on.
        add_days(&stepped, 1);
        ASSERT_EQ(stepped.hour, 13);
    }
    // The step past the last day stays on it.
    EXPECT_EQ(text(stepped), "9999/12/31 13:14:15");
}

TEST(Calendar, SpecialDates) {
    struct CASE {
        int day, month, year, valid;
    };
    // Dates in 1900 and 10000 fail because of the year alone. 2100/02/29 is inside the range but
    // fails because a century year is a leap year only when divisible by 400.
    const CASE cases[] = {
        {29, 2, 1900, 0},  {29, 2, 2000, 1}, {29, 2, 2100, 0},  {29, 2, 1904, 1},
        {31, 12, 1900, 0}, {1, 1, 10000, 0}, {1, 0, 2000, 0},   {1, 13, 2000, 0},
        {-1, 1, 2000, 0},  {31, 4, 2000, 0}, {31, 12, 9999, 1}, {1, 1, 1901, 1},
    };
    for (const CASE &c : cases)
        EXPECT_EQ(is_valid_date(c.day, c.month, c.year), c.valid)
            << c.year << "/" << c.month << "/" << c.day;
    EXPECT_EQ(is_leap_year(1904), 1);
    // is_leap_year answers for 1900 although that year is below the valid range, whereas
    // days_in_month asserts on it.
    EXPECT_EQ(is_leap_year(1900), 0);
    EXPECT_EQ(is_leap_year(2100), 0);
    EXPECT_EQ(is_leap_year(2000), 1);
    EXPECT_EQ(days_since_1901(1, 1, 1901), 0);
    EXPECT_EQ(days_since_1901(31, 12, 1901), 364);
    // The 99 years from 1901 to 1999 give 99 * 365 = 36135 days, plus 24 leap days from 1904 to
    // 1996.
    EXPECT_EQ(days_since_1901(1, 1, 2000), 36159);
    EXPECT_EQ(day_of_week(1, 1, 1901), 2);
    EXPECT_EQ(day_of_week(6, 1, 1901), 7);
    EXPECT_EQ(day_of_week(1, 1, 2000), 6);
}

TEST(Calendar, AddSecondsTable) {
    struct CASE {
        DATE_TIME from;
        int32_t s;
        const char *want;
    };
    // In the last row, 255 hours, 255 minutes and 255 seconds are 933555 seconds: 10 days and
    // 69555 seconds, or 19:19:15 on the 11th. The row from 2038 starts 2^31 - 1 seconds after the
    // 1970 epoch, so INT32_MIN lands one second before it.
    const CASE cases[] = {
        {make(2000, 2, 28, 23, 59, 59), 1, "2000/02/29 00:00:00"},
        // 2000/03/01 is only 365 days before 2001/03/01; 366 days back is the leap day.
        {make(2001, 3, 1), -86400 * 366, "2000/02/29 00:00:00"},
        {make(2001, 3, 1), -86400 * 365, "2000/03/01 00:00:00"},
        {make(2000, 2, 28, 23, 59, 59), -86400, "2000/02/27 23:59:59"},
        {make(2000, 1, 1), -1, "1999/12/31 23:59:59"},
        {make(1999, 12, 31, 23, 59, 59), 1, "2000/01/01 00:00:00"},
        {make(2024, 3, 9, 7, 5, 0), 0, "2024/03/09 07:05:00"},
        {make(2024, 3, 9, 7, 5, 0), -25 * 3600, "2024/03/08 06:05:00"},
        {make(2100, 2, 28, 12), 12 * 3600, "2100/03/01 00:00:00"},
        {make(1901, 1, 1), INT32_MAX, "1969/01/19 03:14:07"},
        {make(2038, 1, 19, 3, 14, 7), INT32_MIN, "1969/12/31 23:59:59"},
        // Clamped at both ends of the range.
        {make(1901, 1, 1), -1, "1901/01/01 00:00:00"},
        {make(1901, 1, 2, 5), INT32_MIN, "1901/01/01 00:00:00"},
        {make(9999, 12, 31, 23, 59, 59), 1, "9999/12/31 23:59:59"},
        {make(9990, 6, 1), INT32_MAX, "9999/12/31 23:59:59"},
        // Time fields beyond their ranges count as that much time.
        {make(2000, 1, 1, 24, 0, 0), 0, "2000/01/02 00:00:00"},
        {make(2000, 1, 1, 255, 255, 255), 0, "2000/01/11 19:19:15"},
    };
    for (const CASE &c : cases) {
        // add_seconds changes its record in place, so it works on a copy and the message can still
        // show the start.
        DATE_TIME r = c.from;
        add_seconds(&r, c.s);
        EXPECT_EQ(text(r), c.want) << text(c.from) << " + " << c.s;
    }
}

TEST(Calendar, AddSecondsAgreesWithChrono) {
    // The fixed seed gives the same sequence in each run, so a failing case can be repeated.
    std::mt19937 rng(2024);
    const chr::sys_seconds first = FIRST_DAY;
    // 86399 seconds take the last day to 23:59:59, the latest moment a record can hold.
    const chr::sys_seconds last = chr::sys_seconds(LAST_DAY) + chr::seconds(86399);
    const int64_t span = (last - first).count();
    for (int i = 0; i < 200000; ++i) {
        // Start near the ends of the range now and then, so that clamping is exercised too.
        int64_t offset = static_cast<int64_t>(rng() % 3 == 0 ? rng() % 200000000u
                                                             : (uint64_t(rng()) << 32 | rng()) %
                                                                   uint64_t(span + 1));
        // Mirroring keeps the offset within 0 to span and moves about half the starts towards the
        // far end. The short offsets stay below 200000000 seconds, a little over six years, while
        // a shift can cover about 68 years, so both clamps are reached.
        if (rng() % 2 == 0) offset = span - offset;
        chr::sys_seconds t = first + chr::seconds(offset);
        // The cast turns the 32 random bits into a shift of either sign over the whole int32_t
        // range.
        int32_t s = static_cast<int32_t>(rng());
        chr::sys_days day = chr::floor<chr::days>(t);
        chr::year_month_day ymd(day);
        chr::hh_mm_ss<chr::seconds> hms(t - day);
        DATE_TIME r =
            make(static_cast<int>(ymd.year()), static_cast<int>(unsigned(ymd.month())),
                 static_cast<int>(unsigned(ymd.day())), static_cast<int>(hms.hours().count()),
                 static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
        // This confirms that the starting record is right before add_seconds is judged by it.
        ASSERT_EQ(text(r), text(t));
        // The expected time is worked out in chrono seconds, which are wider than 32 bits, so it
        // can pass either end of the range before it is clamped.
        chr::sys_seconds want = t + chr::seconds(s);
        if (want < first) want = first;
        if (want > last) want = last;
        add_seconds(&r, s);
        ASSERT_EQ(text(r), text(want)) << text(t) << " + " << s;
    }
}

TEST(Calendar, AddDaysClampsAndKeepsTime) {
    DATE_TIME r = make(1901, 3, 1, 7, 8, 9);
    // March 1 is only 59 days after the first day, so 100 days back passes the start. Clamping by
    // days keeps 07:08:09, whereas add_seconds clamps to the first or last second of the range.
    add_days(&r, -100);
    EXPECT_EQ(text(r), "1901/01/01 07:08:09");
    r = make(9999, 12, 1, 1, 2, 3);
    // The day number is already in the millions here, so adding INT32_MAX to it would not fit in
    // 32 bits; the result must still be the last day.
    add_days(&r, INT32_MAX);
    EXPECT_EQ(text(r), "9999/12/31 01:02:03");
    r = make(5000, 6, 15);
    add_days(&r, INT32_MIN);
    EXPECT_EQ(text(r), "1901/01/01 00:00:00");
    // An invalid record is left as it is.
    r = make(1900, 2, 29, 1, 1, 1);
    add_days(&r, 1);
    EXPECT_EQ(text(r), "1900/02/29 01:01:01");
    add_seconds(&r, 86400);
    EXPECT_EQ(text(r), "1900/02/29 01:01:01");
}

TEST(Calendar, LocalTimeMatchesSystemClock) {
    time_t before = time(nullptr);
    DATE_TIME r;
    local_time(&r);
    time_t after = time(nullptr);
    struct tm a, b;
    ASSERT_NE(localtime_r(&before, &a), nullptr);
    ASSERT_NE(localtime_r(&after, &b), nullptr);
    ASSERT_EQ(is_valid_date(r.day, r.month, r.year), 1);
    EXPECT_LE(r.hour, 23);
    EXPECT_LE(r.minute, 59);
    EXPECT_LE(r.second, 59);
    // The reading lies between the two clock samples taken around it.
    auto key = [](int y, int mo, int d, int h, int mi, int s) {
        // Each factor is larger than the highest value of the field added after it, such as 13 for
        // months and 32 for days, so comparing keys compares times in order. Seconds get 61
        // because tm_sec may be 60 in a leap second.
        return ((((int64_t(y) * 13 + mo) * 32 + d) * 24 + h) * 60 + mi) * 61 + s;
    };
    int64_t k = key(r.year, r.month, r.day, r.hour, r.minute, r.second);
    // tm_year counts from 1900 and tm_mon from 0, hence the additions. Equality is allowed because
    // all three readings can fall within the same second.
    EXPECT_LE(key(a.tm_year + 1900, a.tm_mon + 1, a.tm_mday, a.tm_hour, a.tm_min, a.tm_sec), k);
    EXPECT_GE(key(b.tm_year + 1900, b.tm_mon + 1, b.tm_mday, b.tm_hour, b.tm_min, b.tm_sec), k);
}

// The expected messages are regular expressions, so the literal parentheses are escaped. Year 1900
// is used twice to show that the lower bound is enforced by the month and the date checks alike.
TEST(CalendarDeath, Assertions) {
    EXPECT_DEATH(days_in_month(13, 2000),
                 "Assertion failed: month >= 1 && month <= 12 && year >= 1901 && year <= 9999");
    EXPECT_DEATH(days_in_month(2, 1900), "year >= 1901 && year <= 9999, file .*calendar");
    EXPECT_DEATH(days_since_1901(29, 2, 2001),
                 "Assertion failed: is_valid_date \\(day, month, year\\)");
    EXPECT_DEATH(day_of_week(1, 1, 1900), "is_valid_date \\(day, month, year\\)");
}
