// Calendar: Gregorian date arithmetic for the years 1901 to 9999.
#pragma once
#include <cstdint>

struct DATE_TIME {
    int32_t year;
    uint8_t month, day, hour, minute, second;
};

int is_leap_year(int year);
int days_in_month(int month, int year);
int is_valid_date(int day, int month, int year);
int days_since_1901(int day, int month, int year);
int day_of_week(int day, int month, int year); // 1 Monday .. 7 Sunday
void add_days(DATE_TIME *record, int32_t n);
void add_seconds(DATE_TIME *record, int32_t s);
void local_time(DATE_TIME *record);
