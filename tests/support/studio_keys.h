// The studio's frame input from the keys alone, as studio_drive builds it from the last
// hand-over's key snapshot (no pointer: outside every view), for tests and benchmarks that run
// an editor's frames themselves.
#pragma once
#include "console/run/runtime/input.h"
#include "console/studio/studio.h"
#include "console/win/keys.h"

inline STUDIO_INPUT studio_keys_input() {
    KEY_SNAPSHOT *keys = key_snapshot();
    STUDIO_INPUT in = {};
    in.x = in.y = -32000;
    in.held = keys->held;
    in.hit = keys->hit;
    in.control = keys->held[KEY_CONTROL];
    in.shift = keys->held[KEY_SHIFT];
    return in;
}
