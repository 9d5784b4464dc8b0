// Whole-file helpers of the tests: a file's bytes read or written in one call, and whether a
// name is present.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

// The bytes of a file; empty when it cannot be opened.
inline std::string read_file(const std::string &path) {
    std::string bytes;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return bytes;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    fclose(f);
    return bytes;
}

// Replaces the file with bytes; false when it could not be written in full.
inline bool write_file(const std::string &path, const std::string &bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

inline std::vector<uint8_t> read_bytes(const std::string &path) {
    std::string bytes = read_file(path);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

inline bool write_bytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    return write_file(path, std::string(bytes.begin(), bytes.end()));
}

// A dangling link counts unless follow_links asks for what it points to, so that leftovers
// are never missed.
inline bool file_exists(const std::string &path, bool follow_links = false) {
    struct stat s;
    return (follow_links ? stat(path.c_str(), &s) : lstat(path.c_str(), &s)) == 0;
}
