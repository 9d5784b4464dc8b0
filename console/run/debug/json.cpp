// JSON parsing by recursive descent over the text, and writing with the escapes JSON requires;
// strings are kept as the bytes they are (UTF-8 passes through).
#include "console/run/debug/json.h"
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Returned by reference for a missing member, so it has to outlive each lookup; a local would
// leave the caller a dangling reference.
const JSON NULL_VALUE;

// `at` is the next unread byte and never passes the end of `s`; `s` is only a reference, so the
// text must outlive the reader. `depth` counts the parse_value calls now open.
struct READER {
    const std::string &s;
    size_t at;
    int depth;
};

void skip_space(READER &r) {
    while (r.at < r.s.size() && (r.s[r.at] == ' ' || r.s[r.at] == '\t' || r.s[r.at] == '\n' ||
                                 r.s[r.at] == '\r'))
        r.at++;
}

// Appends code point c in one to four bytes, six bits in each byte after the first: 0x20AC gives
// E2 82 AC.
void put_utf8(std::string &out, uint32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | c >> 6);
        out += char(0x80 | (c & 63));
    } else if (c < 0x10000) {
        out += char(0xE0 | c >> 12);
        out += char(0x80 | (c >> 6 & 63));
        out += char(0x80 | (c & 63));
    } else {
        out += char(0xF0 | c >> 18);
        out += char(0x80 | (c >> 12 & 63));
        out += char(0x80 | (c >> 6 & 63));
        out += char(0x80 | (c & 63));
    }
}

// Reads exactly four hex digits. On a bad digit `at` has already moved past it, which does no harm
// because every caller then gives up the parse.
bool hex4(READER &r, uint32_t *v) {
    if (r.at + 4 > r.s.size()) return false;
    *v = 0;
    for (int i = 0; i < 4; i++) {
        char c = r.s[r.at++];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return false;
        *v = *v * 16 + uint32_t(d);
    }
    return true;
}

// Appends to *out without clearing it, so callers pass an empty string. False when the text ends
// before the closing quote.
bool parse_string(READER &r, std::string *out) {
    if (r.at >= r.s.size() || r.s[r.at] != '"') return false;
    r.at++;
    while (r.at < r.s.size()) {
        char c = r.s[r.at++];
        if (c == '"') return true;
        // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and be
        // refused as control characters.
        if ((unsigned char)c < 32) return false;
        if (c != '\\') {
            *out += c;
            continue;
        }
        if (r.at >= r.s.size()) return false;
        char e = r.s[r.at++];
        switch (e) {
        case '"': *out += '"'; break;
        case '\\': *out += '\\'; break;
        case '/': *out += '/'; break;
        case 'b': *out += '\b'; break;
        case 'f': *out += '\f'; break;
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        case 't': *out += '\t'; break;
        case 'u': {
            uint32_t v;
            if (!hex4(r, &v)) return false;
            if (v >= 0xD800 && v < 0xDC00 && r.s.compare(r.at, 2, "\\u") == 0) {
                r.at += 2;
                uint32_t low;
                if (!hex4(r, &low) || low < 0xDC00 || low >= 0xE000) return false;
                v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
            }
            put_utf8(*out, v);
            break;
        }
        default:
            return false;
        }
    }
    return false;
}

// Nesting is limited to 64 open values, which bounds the recursion on the stack. `depth` is
// lowered only at the end: a return before that fails the whole parse, so the count no longer
// matters. On false *out may be partly filled.
bool parse_value(READER &r, JSON *out) {
    if (++r.depth > 64) return false;
    skip_space(r);
    if (r.at >= r.s.size()) return false;
    char c = r.s[r.at];
    bool ok = true;
    if (c == '{') {
        *out = JSON::object();
        r.at++;
        skip_space(r);
        if (r.at < r.s.size() && r.s[r.at] == '}') {
            r.at++;
        } else {
            for (;;) {
                skip_space(r);
                std::string key;
                JSON value;
                if (!parse_string(r, &key)) return false;
                skip_space(r);
                if (r.at >= r.s.size() || r.s[r.at++] != ':') return false;
                if (!parse_value(r, &value)) return false;
                // A repeated key keeps its first position and takes the last value.
                out->set(key, std::move(value));
                skip_space(r);
                if (r.at >= r.s.size()) return false;
                if (r.s[r.at] == ',') {
                    // Another member must follow: after a trailing comma parse_string finds '}'
                    // instead of a quote and fails.
                    r.at++;
                    continue;
                }
                if (r.s[r.at++] != '}') return false;
                break;
            }
        }
    } else if (c == '[') {
        *out = JSON::array();
        r.at++;
        skip_space(r);
        if (r.at < r.s.size() && r.s[r.at] == ']') {
            r.at++;
        } else {
            for (;;) {
                JSON value;
                if (!parse_value(r, &value)) return false;
                out->push(std::move(value));
                skip_space(r);
                if (r.at >= r.s.size()) return false;
                if (r.s[r.at] == ',') {
                    r.at++;
                    continue;
                }
                if (r.s[r.at++] != ']') return false;
                break;
            }
        }
    } else if (c == '"') {
        std::string text;
        ok = parse_string(r, &text);
        *out = JSON(text);
    } else if (r.s.compare(r.at, 4, "true") == 0) {
        *out = JSON(true);
        r.at += 4;
    } else if (r.s.compare(r.at, 5, "false") == 0) {
        *out = JSON(false);
        r.at += 5;
    } else if (r.s.compare(r.at, 4, "null") == 0) {
        *out = JSON();
        r.at += 4;
    } else {
        // strtod finds its own end, which c_str's closing zero guarantees. Its "inf" and "nan",
        // and overflows such as 1e999, are refused by the isfinite test.
        const char *start = r.s.c_str() + r.at;
        char *end = nullptr;
        double v = strtod(start, &end);
        if (end == start || !std::isfinite(v)) return false;
        r.at += size_t(end - start);
        *out = JSON(v);
    }
    r.depth--;
    return ok;
}

void write_string(std::string &out, const std::string &s) {
    out += '"';
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 32) {
            char buffer[8];
            snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        } else {
            out += char(c);
        }
    }
    out += '"';
}

void write_value(std::string &out, const JSON &v) {
    switch (v.kind) {
    case JSON::NUL: out += "null"; break;
    case JSON::BOOL: out += v.boolean ? "true" : "false"; break;
    case JSON::NUMBER: {
        char buffer[40];
        // Whole numbers are written without fraction or exponent, and below 1e18 the cast cannot
        // overflow long long. Others get 17 digits, enough to read back the same double: 0.1
        // becomes 0.10000000000000001.
        if (v.number == std::floor(v.number) && std::fabs(v.number) < 1e18)
            snprintf(buffer, sizeof buffer, "%lld", (long long)v.number);
        else
            snprintf(buffer, sizeof buffer, "%.17g", v.number);
        out += buffer;
        break;
    }
    case JSON::STRING: write_string(out, v.text); break;
    case JSON::ARRAY:
        out += '[';
        for (size_t i = 0; i < v.items.size(); i++) {
            if (i) out += ',';
            write_value(out, v.items[i]);
        }
        out += ']';
        break;
    case JSON::OBJECT:
        out += '{';
        for (size_t i = 0; i < v.members.size(); i++) {
            if (i) out += ',';
            write_string(out, v.members[i].first);
            out += ':';
            write_value(out, v.members[i].second);
        }
        out += '}';
        break;
    }
}

} // namespace

// A value that is no object normally has no members and gives null too, so lookups can be chained
// without checking each level. The reference may dangle once members are added.
const JSON &JSON::operator[](const std::string &key) const {
    for (const auto &m : members)
        if (m.first == key) return m.second;
    return NULL_VALUE;
}

JSON &JSON::set(const std::string &key, JSON value) {
    // A default-constructed null becomes an object with its first member.
    kind = OBJECT;
    for (auto &m : members)
        if (m.first == key) {
            m.second = std::move(value);
            return *this;
        }
    members.emplace_back(key, std::move(value));
    return *this;
}

// The text must hold one value and nothing but white space after it: "{} x" is refused, though
// *out is already set by then.
bool parse_json(const std::string &text, JSON *out) {
    READER r{text, 0, 0};
    if (!parse_value(r, out)) return false;
    skip_space(r);
    return r.at == text.size();
}

// The result has no line breaks: none are put between values, and those inside strings are
// escaped.
std::string write_json(const JSON &value) {
    std::string out;
    write_value(out, value);
    return out;
}
