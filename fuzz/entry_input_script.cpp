// The input script reader on fuzzer bytes, with the checks that hold for every script: a bad
// one names a line that exists and a reason; a good one gives events sorted by frame with
// valid arguments, and writing them back as lines and reading those gives the same events.
#include "fuzz/fuzz_entries.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "console/run/runtime/input_script.h"
#include "console/win/keys.h"

namespace {

bool same_event(const INPUT_SCRIPT &a, size_t i, const INPUT_SCRIPT &b, size_t j) {
    const INPUT_EVENT &x = a.events[i], &y = b.events[j];
    if (x.frame != y.frame || x.kind != y.kind) return false;
    if (x.kind == INPUT_TYPE)
        return x.length == y.length && memcmp(a.text + x.text, b.text + y.text, x.length) == 0;
    bool pad = x.kind == INPUT_PAD_DOWN || x.kind == INPUT_PAD_UP || x.kind == INPUT_PAD_AXIS;
    return x.a == y.a && ((x.kind != INPUT_MOUSE && !pad) || (x.b == y.b && x.c == y.c));
}

} // namespace

int fuzz_input_script(const uint8_t *data, size_t size) {
    // Both start zeroed, so the frees at the end also hold when a failed check skips the second
    // parse and again was never filled.
    INPUT_SCRIPT script = {}, again = {};
    uint32_t line = 0;
    char message[160];
    int r = parse_input_script((const char *)data, size, &script, &line, message, sizeof message);
    if (r != 0) {
        size_t lines = 1;
        for (size_t i = 0; i < size; i++) lines += data[i] == '\n';
        int bad = line < 1 || line > lines || !message[0] || script.events;
        free_input_script(&script);
        return bad ? 1 : 0;
    }
    std::string written;
    int result = 0;
    for (size_t i = 0; i < script.count && !result; i++) {
        const INPUT_EVENT &e = script.events[i];
        // Frames count from 1 and may repeat; only a step back fails. The chain stops at the first
        // broken rule, so the code returned names that one.
        if (e.frame < 1 || e.frame > INPUT_LAST_FRAME || (i && e.frame < script.events[i - 1].frame))
            result = 2;
        else if ((e.kind == INPUT_DOWN || e.kind == INPUT_UP) && !key_name(e.a))
            result = 3;
        else if (e.kind == INPUT_MOUSE && !(e.a == INPUT_OUTSIDE && e.b == INPUT_OUTSIDE && !e.c) &&
                 (e.a < 0 || e.a >= 640 || e.b < 0 || e.b >= 480 || e.c < 0 || e.c > 1))
            result = 4;
        else if (e.kind == INPUT_TYPE && (e.length == 0 || e.text + e.length > script.text_size))
            result = 5;
        else if ((e.kind == INPUT_PAD_DOWN || e.kind == INPUT_PAD_UP) &&
                 (e.a < 1 || e.a > 4 || e.b < 0 || e.b >= 12))
            result = 8;
        else if (e.kind == INPUT_PAD_AXIS &&
                 (e.a < 1 || e.a > 4 || e.b < 0 || e.b >= 6 || e.c < -32768 || e.c > 32767))
            result = 9;
        if (result) break;
        // Four output characters per byte of text plus 80 for the rest of the line: a length of 5
        // gives 100.
        std::string out(16 + 4 * size_t(e.length) + 64, '\0');
        size_t n = format_input_line(out.data(), out.size(), e.frame, e.kind, e.a, e.b, e.c,
                                     script.text + e.text, e.length);
        written.append(out.data(), n);
    }
    if (!result) {
        // A count mismatch sets the result, which keeps the loop below from indexing past the
        // events of again.
        if (parse_input_script(written.data(), written.size(), &again, &line, message,
                               sizeof message) != 0 ||
            again.count != script.count)
            result = 6;
        for (size_t i = 0; i < script.count && !result; i++)
            if (!same_event(script, i, again, i)) result = 7;
    }
    free_input_script(&script);
    free_input_script(&again);
    return result;
}
