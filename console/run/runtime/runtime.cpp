// Registration of the runtime services with the machine, and the stack helpers that the
// built-in bodies of every runtime unit share.
#include "console/run/runtime/runtime.h"
#include "console/run/vm/machine.h"
#include <cstring>

void install_runtime() {
    install_video();
    install_drawing();
    install_text();
    install_sprites();
    install_frame();
    install_datetime();
    install_bot();
    install_error_screen();
    install_input();
    install_sound();
}

int take_arguments(uint32_t n, int32_t *out) {
    int r = stack_needs(n);
    if (r) return r;
    for (uint32_t i = 0; i < n; i++) out[i] = stack_int(n - 1 - i);
    stack_drop(n);
    return 0;
}

int take_counted_arguments(uint32_t min, uint32_t max, int32_t *out) {
    int r = stack_needs(1);
    if (r) return r;
    int32_t count = stack_int(0);
    if (count < int32_t(min) || count > int32_t(max)) return RUN_BAD_ARGUMENT;
    r = stack_needs(uint32_t(count) + 1);
    if (r) return r;
    for (uint32_t i = 0; i < max; i++) out[i] = 0;
    for (int32_t i = 0; i < count; i++) out[i] = stack_int(uint32_t(count - i));
    stack_drop(uint32_t(count) + 1);
    return 0;
}

int take_string_argument(const uint8_t **bytes, uint32_t *length) {
    int r = stack_needs(1);
    if (r) return r;
    uint32_t reference = stack_entry(0).value;
    r = check_string(reference, length);
    if (r) return r;
    stack_drop(1);
    *bytes = *length ? string_bytes(reference) : nullptr;
    return 0;
}

void leave_result(uint32_t n, uint32_t value, uint32_t heap) {
    stack_drop(n - 1);
    stack_entry(0).value = value;
    stack_entry(0).heap = heap;
}

uint32_t new_string(const char *bytes, uint32_t length, int *error) {
    *error = 0;
    if (length == 0) return 0;
    uint32_t reference = alloc_string(length);
    if (reference == 0) {
        *error = RUN_OUT_OF_STRING_SPACE;
        return 0;
    }
    std::memcpy(machine.memory + reference + 4, bytes, length);
    return reference;
}
