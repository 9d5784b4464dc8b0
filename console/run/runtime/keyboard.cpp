// The key built-ins: key(k), key_hit(k) and inkey$(), which read the snapshot that the last
// frame hand-over took, so that an application sees one answer for a whole frame.
#include "console/run/runtime/input.h"
#include "console/run/runtime/state.h"
#include "console/run/runtime/runtime.h"
#include "console/run/vm/machine.h"
#include "console/win/keys.h"

namespace {

KEY_SNAPSHOT snapshot; // VM thread

// key and key_hit: the argument k (0..255, else -5) is replaced by table[k].
int key_state(const uint8_t *table) {
    int r = stack_needs(1);
    if (r) return r;
    int32_t k = stack_int(0);
    if (k < 0 || k >= KEY_CODE_COUNT) return RUN_BAD_ARGUMENT;
    stack_entry(0) = {table[k], 0};
    return 0;
}

int builtin_key() {
    return key_state(snapshot.held);
}

int builtin_key_hit() {
    return key_state(snapshot.hit);
}

int builtin_inkey() {
    if (machine.stack_count >= STACK_SIZE) return RUN_EXPRESSION_TOO_COMPLEX;
    if (snapshot.typed_count == 0) return stack_push(0, 0);
    char c = char(snapshot.typed[snapshot.typed_first]);
    int error = 0;
    uint32_t reference = new_string(&c, 1, &error);
    if (error) return error;
    snapshot_next_typed(&snapshot);
    return stack_push(reference, 1);
}

} // namespace

KEY_SNAPSHOT *key_snapshot() {
    return &snapshot;
}

void keyboard_reset() {
    snapshot_reset(&snapshot);
}

void keyboard_take(const KEY_TAKEN *taken) {
    snapshot_update(&snapshot, taken);
}

void install_keyboard() {
    add_state_record("keys", &snapshot, sizeof snapshot);
    set_builtin(BUILTIN_KEY, builtin_key);
    set_builtin(BUILTIN_KEY_HIT, builtin_key_hit);
    set_builtin(BUILTIN_INKEY, builtin_inkey);
}
