// Date, time and random built-ins: the date text scanner against the C library's sscanf, the
// calendar answers against std::chrono, the checks and error codes, now$ and random ranges.
#include <chrono>
#include <ctime>
#include <gtest/gtest.h>

#include "tests/run/runtime/program.h"

namespace {

class DateTest : public ::testing::Test {
  protected:
    void TearDown() override { release_machine(); }
};

int32_t global(int i) {
    return machine_word(machine.data_end + 4 * uint32_t(i));
}

// A string variable is a word holding a reference, and these words follow the integer variables.
// The reference leads to a length word with the bytes 4 further on; reference 0 stands for the
// empty string.
std::string global_string(int i) {
    uint32_t reference = uint32_t(machine_word(machine.integer_variable_end + 4 * uint32_t(i)));
    if (reference == 0) return "";
    uint32_t n = uint32_t(machine_word(reference));
    return std::string(reinterpret_cast<const char *>(machine.memory + reference + 4), n);
}

TEST(DateScan, AgreesWithSscanf) {
    // Widths and signs matter here. In "+2000/-1/+1" the sign uses one of the four places, so %4d
    // reads +200, the next 0 is not a slash, and one field is counted.
    const char *texts[] = {
        "2000/01/01",
        " 2000/ 1/ 1",
        "+2000/-1/+1",
        "20001/01/01",
        "2000-01-01",
        "2000/01",
        "",
        "  -12/3/4 5:6:7",
        "2000/01/01 23:59:59",
        "2000/01/0123:59:59",
        "2000/01/01\t\n 1:2:3",
        "1/2/3 4:5:",
        "99999/1/1 1:1:1",
        "+/1/1",
        "- 5/1/1",
        "2000/+-1/1",
        "2000//01/01",
        "2000/ 01 /01",
        "2000/001/01",
        "2024/03/09 07:05:00xyz",
        "\v2000/\f1/\r2 \v3:4:5",
        "2000/1/1 -1:-5:+9",
        "12345",
        "1234/5678/9 0:0:0",
    };
    for (const char *t : texts) {
        int want[6] = {0}, got[6] = {0};
        int n = std::sscanf(t, "%4d/%2d/%2d %2d:%2d:%2d", &want[0], &want[1], &want[2], &want[3],
                            &want[4], &want[5]);
        // sscanf gives EOF, a negative number, when the text ends before the first field, as with
        // "". The scanner reports 0 fields there.
        if (n < 0) n = 0;
        int m =
            scan_date_text(reinterpret_cast<const uint8_t *>(t), uint32_t(std::strlen(t)), got, 6);
        EXPECT_EQ(m, n) << '"' << t << '"';
        for (int i = 0; i < n && i < m; i++) EXPECT_EQ(got[i], want[i]) << t << " field " << i;
    }
    // A zero byte ends the text; the length bounds it as well.
    const uint8_t cut[] = {'2', '0', '0', '0', '/', '1', 0, '/', '1'};
    int f[3];
    EXPECT_EQ(scan_date_text(cut, sizeof cut, f, 3), 2);
    // Length 9 cuts the text to "2000/12/3", so three fields are still found but the day is 3, not
    // 31.
    EXPECT_EQ(scan_date_text(reinterpret_cast<const uint8_t *>("2000/12/31"), 9, f, 3), 3);
    EXPECT_EQ(f[2], 3);
}

// Result 1 is a normal end and -5 a bad argument, for which value is ignored. Fields may be short,
// but the text may not: "2000/1/1" fails with 8 characters and passes once padded to 11. The day
// count 36159 is 99 * 365 plus 24 leap days, 1904 to 1996.
TEST_F(DateTest, CheckedCases) {
    struct {
        const char *call;
        int result, value;
    } cases[] = {
        {"weekday(\"2000/01/01\")", 1, 6},
        {"weekday(\"1901/01/01\")", 1, 2},
        {"weekday(\"2000/01/01 and then some text\")", 1, 6},
        {"weekday(\"9999/12/31\")", 1, 5},
        {"weekday(\"1900/12/31\")", -5, 0},
        {"weekday(\"2001/02/29\")", -5, 0},
        {"weekday(\"2000/1/1\")", -5, 0},
        {"weekday(\"2000/1/1   \")", 1, 6},
        {"weekday(\"\")", -5, 0},
        {"weekday(\"2000-01-01\")", -5, 0},
        {"weekday(\"2000/13/01\")", -5, 0},
        {"weekday(\"2000/00/10\")", -5, 0},
        {"nb_days_since_1901(\"2000/01/01\")", 1, 36159},
        {"nb_days_since_1901(\"1901/01/01\")", 1, 0},
        {"nb_days_since_1901(\"1901/01/1\")", -5, 0},
        {"random(1, 1)", 1, 1},
        {"random(-5, -5)", 1, -5},
        {"random(6, 1)", -5, 0},
    };
    for (auto &c : cases) {
        std::string source = std::string("var v;\nproc main() { v = ") + c.call + "; }\n";
        EXPECT_EQ(run_source(source), c.result) << c.call;
        if (c.result == 1) {
            EXPECT_EQ(global(0), c.value) << c.call;
        }
        // TearDown runs once per test, not per case, so each loaded program is released here
        // before the next.
        release_machine();
    }
}

// Days since 1901-01-01 and ISO weekday (1 Monday) by std::chrono.
int chrono_days(int y, int m, int d) {
    using namespace std::chrono;
    return (sys_days(year(y) / month(unsigned(m)) / day(unsigned(d))) -
            sys_days(year(1901) / January / 1))
        .count();
}
int chrono_weekday(int y, int m, int d) {
    using namespace std::chrono;
    // The ISO encoding numbers Sunday 7, where the C encoding would give 0.
    return int(weekday(sys_days(year(y) / month(unsigned(m)) / day(unsigned(d)))).iso_encoding());
}

TEST_F(DateTest, CalendarAgreesWithChrono) {
    std::vector<std::array<int, 3>> dates;
    // The fixed seed gives the same dates on every run. The shift by 8 drops the generator's weak
    // low bits and leaves a value below 2^24, so the conversion to int is never negative.
    uint32_t seed = 12345;
    for (int i = 0; i < 60; i++) {
        seed = seed * 1103515245 + 12345;
        // The remainder is 0 to 8098, giving the years 1901 to 9999.
        int y = 1901 + int(seed >> 8) % 8099;
        seed = seed * 1103515245 + 12345;
        int m = 1 + int(seed >> 8) % 12;
        seed = seed * 1103515245 + 12345;
        // Stopping at 28 keeps the day valid in every month; leap days and the calendar's last day
        // are added by hand below.
        int d = 1 + int(seed >> 8) % 28;
        dates.push_back({y, m, d});
    }
    dates.push_back({2000, 2, 29});
    dates.push_back({1904, 2, 29});
    dates.push_back({9999, 12, 31});
    // All 63 dates go into one program, which must stay within the arrays of 99 declared below.
    std::string body;
    for (size_t i = 0; i < dates.size(); i++) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "d[%zu] = nb_days_since_1901(\"%04d/%02d/%02d\");"
                      " w[%zu] = weekday(\"%04d/%02d/%02d\");\n",
                      i, dates[i][0], dates[i][1], dates[i][2], i, dates[i][0], dates[i][1],
                      dates[i][2]);
        body += line;
    }
    ASSERT_EQ(run_source("var d[99], w[99];\nproc main() {\n" + body + "}\n"), 1);
    for (size_t i = 0; i < dates.size(); i++) {
        auto [y, m, d] = dates[i];
        EXPECT_EQ(global(int(i)), chrono_days(y, m, d)) << y << "/" << m << "/" << d;
        // An array declared as d[99] takes 100 words, indexes 0 to 99, so w starts at global 100.
        EXPECT_EQ(global(100 + int(i)), chrono_weekday(y, m, d)) << y << "/" << m << "/" << d;
    }
}

// Short fields are accepted if the whole text is long enough: "2024/3/9 7:5:0 padded.." passes,
// while "2000/02/28 23:59:5", with 18 characters, fails. Adding 366 days to 2024/03/09 gives
// 2025/03/10, because that year's leap day is already past and 365 days make the full year.
TEST_F(DateTest, AddDate) {
    struct {
        const char *text;
        int seconds;
        int result;
        const char *want;
    } cases[] = {
        {"2000/02/28 23:59:59", 1, 1, "2000/02/29 00:00:00"},
        {"2000/02/28 23:59:59", -86400, 1, "2000/02/27 23:59:59"},
        {"1999/12/31 23:59:59", 1, 1, "2000/01/01 00:00:00"},
        {"2024/03/09 07:05:00", 86400 * 366, 1, "2025/03/10 07:05:00"},
        {"2024/03/09 07:05:00 trailing", 0, 1, "2024/03/09 07:05:00"},
        {"2024/3/9 7:5:0 padded..", 60, 1, "2024/03/09 07:06:00"},
        {"2000/02/28 24:00:00", 1, -5, ""},
        {"2000/02/28 23:60:00", 1, -5, ""},
        {"2000/02/28 23:00:60", 1, -5, ""},
        {"2000/02/28 -1:00:00", 1, -5, ""},
        {"2000/02/30 00:00:00", 1, -5, ""},
        {"2000/02/28 23:59", 1, -5, ""},
        {"2000/02/28 23:59:5", 1, -5, ""},
        {"", 1, -5, ""},
        // The extremes of n (results by Python's datetime).
        {"2000/01/01 00:00:00", 2147483647, 1, "2068/01/19 03:14:07"},
        {"2000/01/01 00:00:00", -2147483647, 1, "1931/12/13 20:45:53"},
        // Results beyond the calendar's years stop at its first and last second.
        {"9999/12/31 23:59:59", 1, 1, "9999/12/31 23:59:59"},
        {"1901/01/01 00:00:00", -1, 1, "1901/01/01 00:00:00"},
    };
    for (auto &c : cases) {
        std::string source = std::string("var s$;\nproc main() { s$ = add_date$(\"") + c.text +
                             "\", " + std::to_string(c.seconds) + "); }\n";
        EXPECT_EQ(run_source(source), c.result) << c.text;
        // After an error s$ was never assigned, so want is compared only when the program ended
        // normally.
        if (c.result == 1) {
            EXPECT_EQ(global_string(0), c.want) << c.text;
        }
        release_machine();
    }
}

TEST_F(DateTest, NowIsTheLocalTime) {
    // The clock may move on while the program compiles and runs, so any second from before to
    // after, both included, is accepted.
    std::time_t before = std::time(nullptr);
    ASSERT_EQ(run_source("var s$;\nproc main() { s$ = now$(); }\n"), 1);
    std::time_t after = std::time(nullptr);
    std::string now = global_string(0);
    ASSERT_EQ(now.size(), 19u);
    std::tm t{};
    bool matches = false;
    for (std::time_t at = before; at <= after; at++) {
        localtime_r(&at, &t);
        char want[32];
        std::strftime(want, sizeof want, "%Y/%m/%d %H:%M:%S", &t);
        matches = matches || now == want;
    }
    EXPECT_TRUE(matches) << now;
}

TEST_F(DateTest, RandomRanges) {
    // v - 1 maps the draws 1 to 6 onto n[0] to n[5]. The last call spans all 2^32 values, a count
    // that does not fit in 32 bits, and passes if the program still ends with 1.
    ASSERT_EQ(run_source("var n[6], i, v, bad;\nproc main() {\n"
                         " for (i = 0; i < 3000; i++) { v = random(1, 6);"
                         " if (v < 1 || v > 6) bad++; else n[v - 1]++; }\n"
                         " v = random(0x80000000, 2147483647); }\n"),
              1);
    // n[6] fills globals 0 to 6, then come i at 7, v at 8 and bad at 9.
    EXPECT_EQ(global(9), 0); // bad
    for (int k = 0; k < 6; k++) {
        // For uniform draws the standard deviation is about 20, so a margin of 150 practically
        // never fails by chance.
        EXPECT_GT(global(k), 350) << k + 1; // 500 expected each
        EXPECT_LT(global(k), 650) << k + 1;
    }
    // The full range: many draws cover both signs.
    int negative = 0;
    for (int i = 0; i < 200; i++) negative += random_between(INT32_MIN, INT32_MAX) < 0;
    // About 100 of 200 are expected, with a deviation near 7, so these limits are also wide.
    EXPECT_GT(negative, 50);
    EXPECT_LT(negative, 150);
    // A range across zero, with both ends allowed; only the bounds are checked, not that each of
    // the six values turns up.
    for (int i = 0; i < 200; i++) {
        int32_t v = random_between(-3, 2);
        EXPECT_GE(v, -3);
        EXPECT_LE(v, 2);
    }
}

} // namespace
