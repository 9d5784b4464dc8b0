// The debug session's side of the run driver (VM thread).
#include "console/run/debug/run_driver.h"

bool debug_session_active() {
    return false;
}
bool debug_before_instruction() {
    return true;
}
bool debug_after_error(int) {
    return false;
}
