// `run --export-html`: one self-contained web page that plays an application in a browser,
// made of the web player built into the program and the application's .run bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The player page built into the program (with the placeholders for title and application),
// or null when the program was built without it (no emscripten at build time).
const char *web_player_page(size_t *size);

// The page for the application: the player with title (UTF-8, escaped here), the .run bytes
// (base64) and the source places (JSON) put in. A malloc'ed text the caller frees, or null
// when memory runs out.
char *web_page_for(const char *page, size_t page_size, const char *title, const uint8_t *run,
                   size_t run_size, const char *positions, size_t *size);

// Writes the page of the application whose .run file is run_path into html_path, titled
// after the source's file name; compiled = 1 when the source was just compiled (its position
// map is kept), 0 for a .run file given as it is. 0, or -1 with the reason on stderr.
int export_html(const char *source_path, const char *run_path, const char *html_path, int compiled);

// The title of an application after its source: the file name without its folder and its last
// extension ("console" when nothing is left).
std::string title_of_source(const char *source_path);
