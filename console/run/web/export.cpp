// The page of an exported application: the built-in player page with the application's title
// and its .run bytes in base64 put in place of the page's two placeholders.
#include "console/run/web/export.h"
#include "console/lib/whole_file.h"
#include "console/run/compiler/diagnostics.h"
#include "console/lib/file_replacement.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The marks are searched for byte for byte in the page, so their spelling must match the player
// page exactly.
const char TITLE_MARK[] = "@@CONSOLE_TITLE@@";
const char APPLICATION_MARK[] = "@@CONSOLE_APPLICATION@@";
const char POSITIONS_MARK[] = "@@CONSOLE_POSITIONS@@";

// Packs three bytes into a 24-bit number and writes it as four 6-bit digits. Missing bytes of the
// last group count as zero and their digits become '=': the two bytes 4D 61 make v = 0x4D6100,
// digits 19, 22, 4, giving "TWE=". No bytes give an empty text.
std::string base64(const uint8_t *bytes, size_t count) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((count + 2) / 3 * 4);
    for (size_t i = 0; i < count; i += 3) {
        uint32_t v = (uint32_t)bytes[i] << 16;
        if (i + 1 < count) v |= (uint32_t)bytes[i + 1] << 8;
        if (i + 2 < count) v |= bytes[i + 2];
        out += digits[v >> 18 & 63];
        out += digits[v >> 12 & 63];
        out += i + 1 < count ? digits[v >> 6 & 63] : '=';
        out += i + 2 < count ? digits[v & 63] : '=';
    }
    return out;
}

// Text as HTML element content and attribute value.
std::string escaped(const char *text) {
    std::string out;
    // One pass over the input, so the ampersands of the entities written here are not escaped
    // again.
    for (const char *p = text; *p; p++) switch (*p) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += *p;
        }
    return out;
}

// Text as a JSON string inside a script element: no markup character stays as it is.
std::string json_string(const std::string &text) {
    std::string out = "\"";
    // Unsigned, so that UTF-8 bytes from 0x80 up pass through unchanged; as signed chars they
    // would be negative and fall under the < 0x20 test.
    for (unsigned char c : text) {
        if (c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += (char)c;
        }
    }
    return out + "\"";
}

// The source places of the compiled code, so that the page names the place of a run-time
// error as run does: {"source": NAME, "map": [address, line, column, ...]} in address order.
std::string positions_of(const char *source_path, bool compiled) {
    size_t count = 0;
    // Without a fresh compile count stays 0 and the map is an empty array; the source name is
    // still given.
    const POSITION_RECORD *records = compiled ? kept_positions(&count) : nullptr;
    const char *name = strrchr(source_path, '/');
    std::string out = "{\"source\": " + json_string(name ? name + 1 : source_path) + ", \"map\": [";
    for (size_t i = 0; i < count; i++) {
        char entry[48];
        snprintf(entry, sizeof entry, "%s%d,%d,%d", i ? "," : "", (int)records[i].address,
                 records[i].position.line, records[i].position.column);
        out += entry;
    }
    return out + "]}";
}

} // namespace

std::string title_of_source(const char *source_path) {
    const char *name = strrchr(source_path, '/');
    name = name ? name + 1 : source_path;
    std::string title = name;
    size_t dot = title.rfind('.');
    if (dot != std::string::npos && dot > 0) title.erase(dot);
    return title.empty() ? "console" : title;
}

namespace {

} // namespace

char *web_page_for(const char *page, size_t page_size, const char *title, const uint8_t *run,
                   size_t run_size, const char *positions, size_t *size) {
    std::string out(page, page_size);
    const std::string marks[3] = {TITLE_MARK, APPLICATION_MARK, POSITIONS_MARK};
    const std::string values[3] = {escaped(title), base64(run, run_size), positions};
    // Each search resumes behind the text just put in, so a value that contains its own mark is
    // not expanded again without end.
    for (int m = 0; m < 3; m++)
        for (size_t at = out.find(marks[m]); at != std::string::npos;
             at = out.find(marks[m], at + values[m].size()))
            out.replace(at, marks[m].size(), values[m]);
    char *text = (char *)malloc(out.size() + 1);
    if (!text) return nullptr;
    // The copy includes the terminating zero, which *size does not count.
    memcpy(text, out.data(), out.size() + 1);
    *size = out.size();
    return text;
}

int export_html(const char *source_path, const char *run_path, const char *html_path,
                int compiled) {
    size_t page_size = 0;
    const char *page = web_player_page(&page_size);
    if (!page) {
        fprintf(stderr, "run: the web player was not built (emcc was missing when run was "
                        "built), so --export-html is not available\n");
        return -1;
    }
    std::string run;
    if (!read_whole_file(run_path, &run)) {
        fprintf(stderr, "run: cannot read %s: %s\n", run_path, strerror(errno));
        return -1;
    }
    size_t size = 0;
    char *text =
        web_page_for(page, page_size, title_of_source(source_path).c_str(), (const uint8_t *)run.data(),
                     run.size(), positions_of(source_path, compiled).c_str(), &size);
    if (!text) {
        fprintf(stderr, "run: out of memory for the page\n");
        return -1;
    }
    // An earlier page is replaced only by a whole new one.
    int ok = write_whole_file(html_path, text, size) == 0;
    int error = errno;
    free(text);
    if (!ok) {
        fprintf(stderr, "run: cannot write %s: %s\n", html_path, strerror(error));
        return -1;
    }
    return 0;
}
