// The instrument and music blocks of a game's source, as the sound editor and the tracker
// open them: the data declarations the source passes to `instrument` (21 bytes) and `music`
// (a whole music block), read into their models; saving one writes that declaration's new
// text alone, atomically, and reads the source again. Any thread.
#pragma once
#include <string>
#include <vector>

#include "console/lib/declaration_text.h"
#include "console/studio/sound/sound_model.h"

enum SOUND_BLOCK_KIND : int {
    SOUND_INSTRUMENT = 1,
    SOUND_MUSIC = 2,
};

struct SOUND_BLOCK {
    int kind;
    std::string name;
    DECLARATION declaration;
    INSTRUMENT instrument; // SOUND_INSTRUMENT
    MUSIC music;           // SOUND_MUSIC
};

struct SOUND_SOURCE {
    std::string path;
    std::string text; // the file as read
    std::vector<SOUND_BLOCK> blocks;
};

// Reads the file and finds its blocks: a data declaration named as the second argument of an
// `instrument` call and holding a valid instrument, or as the argument of a `music` call and
// holding exactly a valid music block. 0, or -1 with the reason.
int sound_source_load(SOUND_SOURCE *s, const char *path, std::string *error);
// The blocks of source text (sound_source_load without the file).
std::vector<SOUND_BLOCK> sound_blocks_of(const std::string &text);
// Index of the block of that name, or -1.
int sound_block_named(const SOUND_SOURCE &s, const std::string &name);

// Writes block b's new value as its declaration (the readable form of sound_model.h), every
// other byte of the file kept, then reads the file again. 0, or -1 with the reason (nothing
// is written when the file changed since it was read).
int sound_source_save_instrument(SOUND_SOURCE *s, int b, const INSTRUMENT &i, std::string *error);
int sound_source_save_music(SOUND_SOURCE *s, int b, const MUSIC &m, std::string *error);
