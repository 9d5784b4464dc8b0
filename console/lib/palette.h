// The console's standard palette, shared by the video runtime (the screen's colours at every
// load) and the picture converter (the colours pictures are matched against).
#pragma once
#include <cstdint>

// Entry index as red | green << 8 | blue << 16: 0..15 greys, 16..207 twelve hue ramps of sixteen
// (eight steps up to the full hue, eight on towards white), 208..255 black.
constexpr uint32_t console_palette_entry(int index) {
    enum { RED = 1, GREEN = 2, BLUE = 4 };
    struct COLOUR_GROUP {
        int full; // channel mask
        int half; // channel mask, 0 for none
        int tint; // step of the other channels in the tint ramp
    };
    constexpr COLOUR_GROUP GROUPS[12] = {
        {RED, 0, 26},          {GREEN, 0, 26},      {BLUE, 0, 26},     {RED | GREEN, 0, 28},
        {GREEN | BLUE, 0, 28}, {RED | BLUE, 0, 28}, {RED, GREEN, 28},  {GREEN, BLUE, 28},
        {BLUE, RED, 28},       {GREEN, RED, 28},    {BLUE, GREEN, 28}, {RED, BLUE, 28},
    };
    if (index < 16) return uint32_t(17 * index) * 0x010101u;
    if (index >= 208) return 0;
    const COLOUR_GROUP &group = GROUPS[(index - 16) / 16];
    int j = (index - 16) % 16;
    uint32_t entry = 0;
    for (int c = 0; c < 3; c++) {
        int mask = 1 << c, value = 0;
        if (j < 8) {
            if (group.full & mask)
                value = j == 7 ? 255 : 32 * (j + 1);
            else if (group.half & mask)
                value = 16 * (j + 1);
        } else {
            int t = j - 8;
            if (group.full & mask)
                value = 255;
            else if (group.half & mask)
                value = 128 + 14 * (t + 1);
            else
                value = group.tint * (t + 1);
        }
        entry |= uint32_t(value) << (8 * c);
    }
    return entry;
}
