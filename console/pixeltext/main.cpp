// pixeltext: turns a picture file dropped onto it into image declarations of the console
// language, written to image-conversion.txt in the current directory and shown.
#include "console/pixeltext/convert.h"
#include "console/win/process.h"
#include "console/win/viewer.h"
#include "console/win/win.h"

#include <cstdio>
#include <cstdlib>

const char *const OUTPUT_NAME = "image-conversion.txt";

int program_main(int argc, char **argv) {
    if (argc != 2) {
        message_box("error", "parameter expected", " ok ");
        return -1;
    }
    int result = convert_picture(argv[1], OUTPUT_NAME);
    if (result != CONVERT_OK) {
        message_box("error", convert_error_text(result), " ok ");
        return -1;
    }
    // Where the text went, for callers that do not see the viewer.
    char *full = realpath(OUTPUT_NAME, nullptr);
    printf("%s\n", full ? full : OUTPUT_NAME);
    fflush(stdout);
    show_text_file(full ? full : OUTPUT_NAME);
    free(full);
    return 0;
}
