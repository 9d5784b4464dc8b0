// Reading back the console's WAV recordings in tests: the whole file, and its samples after
// checking the header against the recording format and the file's own length.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/files.h"

inline uint32_t wav_le32(const std::string &b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
           uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}

// The samples of a 44100 Hz mono 16-bit PCM file whose RIFF and data sizes match its length
// (failures are reported to the running test).
inline std::vector<int16_t> wav_samples(const std::string &path) {
    std::string b = read_file(path);
    EXPECT_GE(b.size(), 44u) << path;
    if (b.size() < 44) return {};
    EXPECT_EQ(b.substr(0, 4), "RIFF");
    EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(b.substr(36, 4), "data");
    EXPECT_EQ(wav_le32(b, 4), b.size() - 8);
    EXPECT_EQ(wav_le32(b, 16), 16u);
    EXPECT_EQ(wav_le32(b, 20), 1u | 1u << 16); // PCM, one channel
    EXPECT_EQ(wav_le32(b, 24), 44100u);
    EXPECT_EQ(wav_le32(b, 28), 88200u);
    EXPECT_EQ(wav_le32(b, 32), 2u | 16u << 16); // 2-byte blocks of 16 bits
    EXPECT_EQ(wav_le32(b, 40), b.size() - 44);
    std::vector<int16_t> s((b.size() - 44) / 2);
    if (!s.empty()) std::memcpy(s.data(), b.data() + 44, s.size() * 2);
    return s;
}
