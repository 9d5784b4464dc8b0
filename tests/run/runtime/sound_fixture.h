// Test fixture for the sound units: a loaded application that does nothing, so that tests
// drive the voices and the ticks directly.
#pragma once
#include <gtest/gtest.h>

#include "tests/run/runtime/sound_program.h"

// A loaded application that does nothing, so that tests drive the voices and the ticks
// directly on machine memory; the recording and the output start from scratch.
class SoundFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        audio_reset();
        ASSERT_TRUE(load_sound_source("proc main() { }\n"));
    }
    void TearDown() override {
        release_machine();
        synth_sample_tap = nullptr;
        audio_reset();
    }
};
