// The built-in table: one row per built-in number with its name, result kind and argument
// kinds. The compiler checks calls against it; the machine sizes its dispatch table by it and
// the BUILTIN_ numbers that the routines are installed under come from it.
#pragma once
#include <cstdint>

// Adding a built-in: append one ROW with the next number (numbers are stored in .run files,
// so rows are never renumbered or removed), then write its routine and install it with
// set_builtin(BUILTIN_NAME, routine) in the unit that owns its state (machine-only built-ins
// go into MACHINE_BUILTINS in console/run/vm/builtins.cpp). docs/language.md describes it.
//
// Result kinds: 'I' integer function, 'S' string function, 'P' procedure. Argument kinds, one
// per argument up to the maximum: 'I' integer value, 'S' string value, 'i' and 's' an integer
// or string variable passed by address. When minimum and maximum differ, the compiler pushes
// the argument count after the arguments.
// clang-format off
#define CONSOLE_BUILTINS(ROW)                                                  \
/*  number NAME                  name                   result min max kinds */ \
    ROW( 0, LEN,                 "len",                 'I', 1,  1,  "S")      \
    ROW( 1, DUP,                 "dup$",                'S', 2,  2,  "SI")     \
    ROW( 2, CHR,                 "chr$",                'S', 1, 32,  "IIIIIIIIIIIIIIIIIIIIIIIIIIIIIIII") \
    ROW( 3, ASC,                 "asc",                 'I', 1,  2,  "SI")     \
    ROW( 4, STR,                 "str$",                'S', 1,  1,  "I")      \
    ROW( 5, VAL,                 "val",                 'I', 1,  1,  "S")      \
    ROW( 6, LEFT,                "left$",               'S', 2,  2,  "SI")     \
    ROW( 7, RIGHT,               "right$",              'S', 2,  2,  "SI")     \
    ROW( 8, MID,                 "mid$",                'S', 3,  3,  "SII")    \
    ROW( 9, POS,                 "pos",                 'I', 2,  2,  "SS")     \
    ROW(10, NOW,                 "now$",                'S', 0,  0,  "")       \
    ROW(11, WEEKDAY,             "weekday",             'I', 1,  1,  "S")      \
    ROW(12, NB_DAYS_SINCE_1901,  "nb_days_since_1901",  'I', 1,  1,  "S")      \
    ROW(13, ADD_DATE,            "add_date$",           'S', 2,  2,  "SI")     \
    ROW(14, RANDOM,              "random",              'I', 2,  2,  "II")     \
    ROW(15, ABS,                 "abs",                 'I', 1,  1,  "I")      \
    ROW(16, SCREEN,              "screen",              'P', 2,  2,  "II")     \
    ROW(17, FONT,                "font",                'P', 2,  2,  "II")     \
    ROW(18, DEFINE_FONT,         "define_font",         'P', 2,  4,  "IIII")   \
    ROW(19, SCROLL,              "scroll",              'P', 3,  3,  "III")    \
    ROW(20, BLIT,                "blit",                'P', 6,  6,  "IIIIII") \
    ROW(21, FILL,                "fill",                'P', 5,  5,  "IIIII")  \
    ROW(22, AT,                  "at",                  'P', 2,  2,  "II")     \
    ROW(23, NL,                  "nl",                  'P', 0,  0,  "")       \
    ROW(24, INK,                 "ink",                 'P', 1,  1,  "I")      \
    ROW(25, PAPER,               "paper",               'P', 1,  1,  "I")      \
    ROW(26, PRINT,               "print",               'P', 1,  1,  "S")      \
    ROW(27, SYNC,                "sync",                'P', 0,  0,  "")       \
    ROW(28, ASYNC,               "async",               'I', 0,  0,  "")       \
    ROW(29, SLEEP,               "sleep",               'P', 1,  1,  "I")      \
    ROW(30, MOUSE,               "mouse",               'P', 3,  3,  "iii")    \
    ROW(31, DEFINE_COLOR,        "define_color",        'P', 4,  4,  "IIII")   \
    ROW(32, SPRITE_ON,           "sprite_on",           'P', 2,  2,  "II")     \
    ROW(33, SPRITE_POS,          "sprite_pos",          'P', 3,  3,  "III")    \
    ROW(34, SPRITE_IMAGE,        "sprite_image",        'P', 2,  3,  "III")    \
    ROW(35, SPRITE_COLOR,        "sprite_color",        'P', 2,  2,  "II")     \
    ROW(36, SPRITE_ZOOM,         "sprite_zoom",         'P', 3,  3,  "III")    \
    ROW(37, SPRITE_COLLISION,    "sprite_collision",    'I', 1,  1,  "I")      \
    ROW(38, VOLUME,              "volume",              'P', 2,  2,  "II")     \
    ROW(39, WAVE,                "wave",                'P', 2,  2,  "II")     \
    ROW(40, ADSR,                "adsr",                'P', 6,  6,  "IIIIII") \
    ROW(41, FREQ,                "freq",                'P', 2,  2,  "II")     \
    ROW(42, DURATION,            "duration",            'P', 2,  2,  "II")     \
    ROW(43, PLAY,                "play",                'P', 1,  1,  "I")      \
    ROW(44, NOTE,                "note",                'I', 1,  1,  "I")      \
    ROW(45, MIDI,                "midi",                'P', 3,  3,  "III")    \
    ROW(46, SONG,                "song",                'P', 2,  2,  "II")     \
    ROW(47, PULSE,               "pulse",               'P', 2,  2,  "II")     \
    ROW(48, HARD_SYNC,           "hard_sync",           'P', 2,  2,  "II")     \
    ROW(49, RING_MOD,            "ring_mod",            'P', 2,  2,  "II")     \
    ROW(50, FILTER,              "filter",              'P', 3,  4,  "IIII")   \
    ROW(51, PEEK,                "peek",                'I', 1,  1,  "I")      \
    ROW(52, POKE,                "poke",                'P', 2,  2,  "II")     \
    ROW(53, BOT_MESSAGE_ARRIVED, "bot_message_arrived", 'I', 0,  0,  "")       \
    ROW(54, BOT_MESSAGE,         "bot_message",         'P', 1,  1,  "s")      \
    ROW(55, BOT_EVENT,           "bot_event",           'P', 1,  1,  "S")      \
    ROW(56, JUSTIFY,             "justify",             'P', 1,  1,  "I")      \
    ROW(57, SIN,                 "sin",                 'I', 2,  2,  "II")     \
    ROW(58, COS,                 "cos",                 'I', 2,  2,  "II")     \
    ROW(59, ATAN2,               "atan2",               'I', 2,  2,  "II")     \
    ROW(60, SQRT,                "sqrt",                'I', 2,  2,  "II")     \
    ROW(61, KEY,                 "key",                 'I', 1,  1,  "I")      \
    ROW(62, KEY_HIT,             "key_hit",             'I', 1,  1,  "I")      \
    ROW(63, INKEY,               "inkey$",              'S', 0,  0,  "")       \
    ROW(64, PLOT,                "plot",                'P', 3,  3,  "III")    \
    ROW(65, POINT,               "point",               'I', 2,  2,  "II")     \
    ROW(66, LINE,                "line",                'P', 5,  5,  "IIIII")  \
    ROW(67, RECT,                "rect",                'P', 5,  5,  "IIIII")  \
    ROW(68, BOX,                 "box",                 'P', 5,  5,  "IIIII")  \
    ROW(69, CIRCLE,              "circle",              'P', 4,  4,  "IIII")   \
    ROW(70, DISC,                "disc",                'P', 4,  4,  "IIII")   \
    ROW(71, DRAW_IMAGE,          "draw_image",          'P', 3,  4,  "IIII")   \
    ROW(72, STORE,               "store",               'P', 2,  2,  "II")     \
    ROW(73, STORED,              "stored",              'I', 1,  1,  "I")      \
    ROW(74, MAP_GET,             "map_get",             'I', 3,  3,  "III")    \
    ROW(75, MAP_SET,             "map_set",             'P', 4,  4,  "IIII")   \
    ROW(76, DRAW_MAP,            "draw_map",            'P', 8,  9,  "IIIIIIIII") \
    ROW(77, INSTRUMENT,          "instrument",          'P', 2,  2,  "II")     \
    ROW(78, MUSIC,               "music",               'P', 1,  1,  "I")      \
    ROW(79, PAD,                 "pad",                 'I', 2,  2,  "II")     \
    ROW(80, PAD_AXIS,            "pad_axis",            'I', 2,  2,  "II")
// clang-format on

// Built-in numbers (the operand of CALL_BUILTIN): BUILTIN_LEN, BUILTIN_DUP, ...
enum BUILTIN_NUMBER {
#define BUILTIN_NUMBER_ROW(number, NAME, name, result, minimum, maximum, kinds)                    \
    BUILTIN_##NAME = number,
    CONSOLE_BUILTINS(BUILTIN_NUMBER_ROW)
#undef BUILTIN_NUMBER_ROW
};

struct BUILTIN_SIGNATURE {
    uint16_t number;
    const char *name;
    char result;
    uint8_t minimum_arguments;
    uint8_t maximum_arguments;
    const char *argument_kinds; // maximum_arguments kinds
};

constexpr BUILTIN_SIGNATURE BUILTIN_SIGNATURES[] = {
#define BUILTIN_SIGNATURE_ROW(number, NAME, name, result, minimum, maximum, kinds)                 \
    {number, name, result, minimum, maximum, kinds},
    CONSOLE_BUILTINS(BUILTIN_SIGNATURE_ROW)
#undef BUILTIN_SIGNATURE_ROW
};

constexpr int BUILTIN_COUNT = sizeof BUILTIN_SIGNATURES / sizeof BUILTIN_SIGNATURES[0];

// Rows are numbered 0, 1, 2, ... without gaps, each with one kind per argument it may take.
constexpr bool builtin_rows_well_formed() {
    for (int i = 0; i < BUILTIN_COUNT; i++) {
        const BUILTIN_SIGNATURE &b = BUILTIN_SIGNATURES[i];
        int kinds = 0;
        while (b.argument_kinds[kinds]) kinds++;
        if (b.number != i || kinds != b.maximum_arguments ||
            b.minimum_arguments > b.maximum_arguments)
            return false;
    }
    return true;
}
static_assert(builtin_rows_well_formed(),
              "built-in rows: numbered in order, one kind per argument");
static_assert(BUILTIN_COUNT >= 61 && BUILTIN_SQRT == 60,
              "built-ins 0 to 60 are stored in .run files");
