// A small JSON value for the Debug Adapter Protocol: parse a message, build a reply, write it.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct JSON {
    enum KIND { NUL, BOOL, NUMBER, STRING, ARRAY, OBJECT } kind = NUL;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<JSON> items;
    std::vector<std::pair<std::string, JSON>> members; // in insertion order

    JSON() = default;
    JSON(bool b) : kind(BOOL), boolean(b) {}
    JSON(int n) : kind(NUMBER), number(n) {}
    JSON(long long n) : kind(NUMBER), number(double(n)) {}
    JSON(uint64_t n) : kind(NUMBER), number(double(n)) {}
    JSON(double n) : kind(NUMBER), number(n) {}
    JSON(const char *s) : kind(STRING), text(s) {}
    JSON(const std::string &s) : kind(STRING), text(s) {}
    static JSON object() {
        JSON j;
        j.kind = OBJECT;
        return j;
    }
    static JSON array() {
        JSON j;
        j.kind = ARRAY;
        return j;
    }
    // Member access: a missing member reads as null; set adds or replaces.
    const JSON &operator[](const std::string &key) const;
    JSON &set(const std::string &key, JSON value);
    void push(JSON value) { items.push_back(std::move(value)); }
    std::string str(const std::string &fallback = "") const { return kind == STRING ? text : fallback; }
    long long integer(long long fallback = 0) const { return kind == NUMBER ? (long long)number : fallback; }
    bool truth(bool fallback = false) const { return kind == BOOL ? boolean : fallback; }
};

// Parses text: true with *out set, false for malformed JSON.
bool parse_json(const std::string &text, JSON *out);
std::string write_json(const JSON &value);
