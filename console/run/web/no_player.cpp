// Built without emscripten: the program carries no web player page.
#include "console/run/web/export.h"

const char *web_player_page(size_t *size) {
    *size = 0;
    return nullptr;
}
