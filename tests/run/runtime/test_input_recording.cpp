// The input recording under a debugger's log: a frame taken anew after a rewind (the frame
// number set back, as a restored snapshot sets it) takes back the lines written from that frame
// on, so that the recording is the run's one way through its frames; a replayed frame writes
// nothing.
#include <gtest/gtest.h>

#include "console/run/runtime/input.h"
#include "console/run/runtime/state.h"
#include "console/win/keys.h"
#include "console/win/layer.h"
#include "tests/run/runtime/program.h"
#include "tests/support/files.h"
#include "tests/support/scratch.h"

namespace {

void taken(uint32_t, const INPUT_TAKEN *) {}
bool replay(uint32_t, INPUT_TAKEN *) {
    return false; // the window's debugger: the frames after a rewind are taken anew
}

// The frame number as a snapshot keeps it.
uint32_t *frame_number() {
    for (int i = 0; i < state_part_count(); i++)
        if (std::string(state_part(i).name) == "frame number")
            return static_cast<uint32_t *>(state_part(i).data);
    return nullptr;
}

// One hand-over with key down (code > 0) or up (code < 0) before it, or none (0).
void frame_with(int key) {
    if (key) capture_key_code(key > 0 ? key : -key, SOURCE_KEYBOARD, key > 0);
    input_hand_over();
}

TEST(InputRecording, AFrameTakenAnewTakesBackTheLinesFromItOn) {
    SCRATCH scratch{"input-recording"};
    ASSERT_TRUE(load_source("proc main() { while (1) sync(); }\n"));
    std::string path = scratch.path("recorded.txt");
    FILE *f = fopen(path.c_str(), "w+");
    ASSERT_NE(f, nullptr);
    input_set_log({taken, replay, nullptr, nullptr});
    input_set_recording(f);
    uint32_t *frame = frame_number();
    ASSERT_NE(frame, nullptr);
    // Frames 1..10: a down at 3 and its up at 4, another down at 8.
    const int first[10] = {0, 0, 'a', -'a', 0, 0, 0, 'b', 0, 0};
    for (int k : first) frame_with(k);
    // Back to the end of frame 5, then on with other keys: c at 7, up at 9.
    *frame = 5;
    const int again[5] = {0, 'c', 0, -'c', 0};
    for (int k : again) frame_with(k);
    // The b of frame 8 is still held on the window's side: its up comes with frame 11.
    frame_with(-'b');
    ASSERT_EQ(input_end_recording(), 0);
    fclose(f);
    EXPECT_EQ(read_file(path), "3 down 97\n4 up 97\n7 down 99\n9 up 99\n11 up 98\n");
    input_set_log({nullptr, nullptr, nullptr, nullptr});
    release_machine();
    reset_keys();
}

} // namespace
