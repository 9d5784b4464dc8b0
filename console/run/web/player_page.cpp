// The web player page (built by emscripten into CONSOLE_WEB_PLAYER) inside the program.
#include "console/run/web/export.h"

// The assembler copies the built page byte for byte into read-only data between two hidden
// symbols. The zero byte after the end symbol is left out of the size but ends the page for string
// readers.
asm(".section .rodata\n"
    ".balign 16\n"
    ".global console_player_page_start\n"
    ".hidden console_player_page_start\n"
    "console_player_page_start:\n"
    ".incbin \"" CONSOLE_WEB_PLAYER "\"\n"
    ".global console_player_page_end\n"
    ".hidden console_player_page_end\n"
    "console_player_page_end:\n"
    ".byte 0\n"
    ".previous\n");

extern "C" const char console_player_page_start[], console_player_page_end[];

const char *web_player_page(size_t *size) {
    *size = (size_t)(console_player_page_end - console_player_page_start);
    return console_player_page_start;
}
