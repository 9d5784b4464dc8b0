// A source's sound blocks: the calls `instrument(v, NAME)` and `music(NAME)` name them, and a
// declaration counts when its bytes hold what the call needs. Saving goes through
// save_declaration, so a file changed elsewhere since it was read is never overwritten.
#include "console/studio/sound/sound_source.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

namespace {

// A token covers the bytes from start up to but not including end, and it must equal the word in
// full: "musical" does not match "music".
bool is_word(const std::string &s, const SOURCE_TOKEN &t, const char *word) {
    return s.compare(t.start, t.end - t.start, word) == 0 && strlen(word) == t.end - t.start;
}

bool is_char(const std::string &s, const SOURCE_TOKEN &t, char c) {
    return t.end == t.start + 1 && s[t.start] == c;
}

// Names given as the block argument of `instrument(v, NAME)` and `music(NAME)`: the name is a
// whole argument on its own.
void named_blocks(const std::string &s, std::set<std::string> *instruments,
                  std::set<std::string> *musics) {
    // All tokens are gathered first, since recognising a call means looking ahead from its name.
    std::vector<SOURCE_TOKEN> tokens;
    size_t at = 0;
    int line = 1;
    SOURCE_TOKEN t;
    while (next_source_token(s, &at, &line, &t)) tokens.push_back(t);
    // The shortest call, music ( NAME ), takes four tokens, so a later start cannot hold one.
    for (size_t k = 0; k + 3 < tokens.size(); k++) {
        if (!is_char(s, tokens[k + 1], '(')) continue;
        bool instrument = is_word(s, tokens[k], "instrument");
        if (!instrument && !is_word(s, tokens[k], "music")) continue;
        // The argument: for instrument, after the first comma at the call's own level.
        size_t j = k + 2;
        if (instrument) {
            // Commas inside nested parentheses are passed over: in instrument(f(a, b), LEAD) the
            // first comma is seen at depth 1 and the second at depth 0, which leaves LEAD as the
            // block. A depth below 0 means the call closed before any such comma, and the call is
            // skipped.
            int depth = 0;
            for (; j < tokens.size(); j++) {
                if (is_char(s, tokens[j], '(')) depth++;
                if (is_char(s, tokens[j], ')')) depth--;
                if (depth < 0 || (depth == 0 && is_char(s, tokens[j], ','))) break;
            }
            if (j >= tokens.size() || !is_char(s, tokens[j], ',')) continue;
            j++;
        }
        // The argument must be one token followed directly by the closing parenthesis, so
        // music(SONG + 1) names nothing.
        if (j + 1 >= tokens.size() || !is_char(s, tokens[j + 1], ')')) continue;
        std::string name = s.substr(tokens[j].start, tokens[j].end - tokens[j].start);
        (instrument ? instruments : musics)->insert(name);
    }
}

bool read_file(const char *path, std::string *text, std::string *error) {
    FILE *f = fopen(path, "rb");
    if (!f) {
        *error = std::string(path) + ": " + strerror(errno);
        return false;
    }
    text->clear();
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text->append(buffer, n);
    // A count of 0 from fread means either the end or an error; ferror tells them apart and must
    // be asked before the file is closed.
    bool ok = !ferror(f);
    fclose(f);
    if (!ok) *error = std::string(path) + ": cannot be read";
    return ok;
}

// Replaces the declaration of block b in the file, then loads the file again, because a new text
// of another length moves whatever follows it and the stored declarations would no longer fit.
int save(SOUND_SOURCE *s, int b, const std::string &text, std::string *error) {
    if (b < 0 || b >= int(s->blocks.size())) {
        *error = "no such block";
        return -1;
    }
    if (save_declaration(s->path.c_str(), s->text, s->blocks[size_t(b)].declaration, text, error) !=
        0)
        return -1;
    // The load assigns s->path, so it is given a copy rather than a pointer into that same string.
    // A -1 from this load comes after the new text was written.
    std::string path = s->path;
    return sound_source_load(s, path.c_str(), error);
}

} // namespace

std::vector<SOUND_BLOCK> sound_blocks_of(const std::string &text) {
    std::set<std::string> instruments, musics;
    named_blocks(text, &instruments, &musics);
    std::vector<SOUND_BLOCK> blocks;
    for (const DECLARATION &d : find_declarations(text)) {
        if (d.kind != DECLARATION_DATA) continue;
        bool instrument = instruments.count(d.name) > 0, music = musics.count(d.name) > 0;
        if (!instrument && !music) continue;
        std::vector<uint8_t> bytes;
        std::string ignored;
        // A declaration whose bytes cannot be worked out is left out of the list; it does not make
        // the load fail.
        if (!data_declaration_bytes(text, d, &bytes, &ignored)) continue;
        SOUND_BLOCK block{};
        block.name = d.name;
        block.declaration = d;
        MUSIC_LAYOUT layout;
        // The size is tested first because decoding reads INSTRUMENT_BYTES bytes. A name passed to
        // both calls is tried as an instrument first and as music only if that fails.
        if (instrument && bytes.size() == INSTRUMENT_BYTES &&
            instrument_check(instrument_decode(bytes.data())) == 0) {
            block.kind = SOUND_INSTRUMENT;
            block.instrument = instrument_decode(bytes.data());
        } else if (music && !bytes.empty() &&
                   music_layout(bytes.data(), uint32_t(bytes.size()), &layout) == 0 &&
                   layout.size == bytes.size()) {
            // The layout fills the bytes exactly. Saving replaces the whole declaration from the
            // model, so bytes beyond the music would be lost.
            block.kind = SOUND_MUSIC;
            music_from_bytes(bytes.data(), uint32_t(bytes.size()), &block.music);
        } else {
            continue;
        }
        blocks.push_back(block);
    }
    return blocks;
}

int sound_source_load(SOUND_SOURCE *s, const char *path, std::string *error) {
    std::string text;
    // Nothing in *s changes until the whole file was read, so a failed load keeps the former path,
    // text and blocks together.
    if (!read_file(path, &text, error)) return -1;
    s->path = path;
    s->text = text;
    s->blocks = sound_blocks_of(text);
    return 0;
}

int sound_block_named(const SOUND_SOURCE &s, const std::string &name) {
    for (size_t k = 0; k < s.blocks.size(); k++)
        if (s.blocks[k].name == name) return int(k);
    return -1;
}

int sound_source_save_instrument(SOUND_SOURCE *s, int b, const INSTRUMENT &i, std::string *error) {
    // The same check decides which blocks are listed, so a value that fails it would make the
    // block vanish at the reload after saving.
    if (instrument_check(i) != 0) {
        *error = "the instrument has a bad value";
        return -1;
    }
    // The name is looked up before save() tests b, hence the range test here; a bad index passes
    // an empty name and save() then reports it.
    return save(s, b,
                instrument_declaration(
                    b >= 0 && b < int(s->blocks.size()) ? s->blocks[size_t(b)].name : "", i),
                error);
}

int sound_source_save_music(SOUND_SOURCE *s, int b, const MUSIC &m, std::string *error) {
    // Tested before the loop, which uses voices to index the instruments and notes.
    if (m.voices < 1 || m.voices > MUSIC_VOICES) {
        *error = "music has 1 to 4 voices";
        return -1;
    }
    for (int v = 0; v < m.voices; v++) {
        bool ok = instrument_check(m.instrument[v]) == 0;
        // Once false, ok stays false, so one bad note refuses the whole music before anything is
        // written.
        for (const MUSIC_NOTE &n : m.notes[v]) ok = ok && n.note < SONG_END_NOTE && n.length > 0;
        if (!ok) {
            *error = "voice " + std::to_string(v + 1) + " has a bad value";
            return -1;
        }
    }
    return save(
        s, b,
        music_declaration(b >= 0 && b < int(s->blocks.size()) ? s->blocks[size_t(b)].name : "", m),
        error);
}
