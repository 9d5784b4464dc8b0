// The editors' models of instruments and music: the field table in block order, presets, and
// the readable declaration text that saving writes (it compiles to exactly the block's bytes).
#include "console/studio/sound/sound_model.h"
#include "console/run/vm/opcodes.h"

#include <algorithm>

// Rows are indexed by INSTRUMENT_FIELD, so their order must follow the enum. Each offset is the
// previous row's offset plus its size: pulse at 2 takes two bytes, so attack lies at 4, and ring
// at 19 ends the block at 21.
const INSTRUMENT_FIELD_INFO INSTRUMENT_FIELDS[INSTRUMENT_FIELD_COUNT] = {
    {"wave", 0, 5, 0, 1},        {"volume", 0, 255, 1, 1},      {"pulse", 0, 65535, 2, 2},
    {"attack", 0, 65535, 4, 2},  {"decay", 0, 65535, 6, 2},     {"sustain", 0, 255, 8, 1},
    {"release", 0, 65535, 9, 2}, {"pause", 0, 65535, 11, 2},    {"filter", 0, 4, 13, 1},
    {"cutoff", 0, 65535, 14, 2}, {"resonance", -50, 50, 16, 1}, {"sync", 0, 65535, 17, 2},
    {"ring", 0, 65535, 19, 2},
};

// Names the fields in the table's order, because instrument_line prints the bytes in that order
// below it. It must stay on one line, since the declarations put it behind a line comment.
const char INSTRUMENT_LEGEND[] =
    "wave volume pulse attack decay sustain release pause filter cutoff resonance sync ring";

// Indexed by the waveform's value, so the count has to match the wave row's range 0..5.
const char *const WAVEFORM_NAMES[6] = {"silent", "triangle", "sawtooth", "pulse", "noise", "sine"};
// Indexed by the filter's value, 0..4 in the table.
const char *const FILTER_NAMES[5] = {"none", "low-pass", "high-pass", "band-pass", "band-stop"};

// In field order: wave, volume, pulse, attack, decay, sustain, release, pause, filter, cutoff,
// resonance, sync, ring.
const INSTRUMENT_PRESET INSTRUMENT_PRESETS[] = {
    {"square lead", {3, 180, 32768, 5, 80, 160, 120, 20, 1, 8000, 10, 0, 0}},
    {"bass", {2, 220, 0, 2, 150, 140, 80, 10, 1, 1500, 30, 0, 0}},
    {"pluck", {1, 230, 0, 1, 200, 0, 50, 10, 0, 0, 0, 0, 0}},
    {"bell", {5, 200, 0, 2, 900, 60, 800, 0, 0, 0, 0, 0, 2583}},
    {"organ", {3, 160, 12000, 10, 0, 255, 60, 0, 2, 200, 0, 0, 0}},
    {"pad", {1, 170, 0, 400, 300, 200, 600, 0, 1, 5000, 20, 0, 0}},
    {"sync lead", {2, 190, 0, 5, 100, 180, 100, 10, 0, 0, 0, 3000, 0}},
    {"drum", {4, 255, 0, 0, 120, 0, 40, 20, 1, 12000, 0, 0, 0}},
    {"hi-hat", {4, 160, 0, 0, 40, 0, 20, 10, 2, 30000, 0, 0, 0}},
};
// Taken here, where the array's bound is known; the header declares it without one.
const int INSTRUMENT_PRESET_COUNT = sizeof INSTRUMENT_PRESETS / sizeof INSTRUMENT_PRESETS[0];

// Every field is widened to int, so resonance keeps its sign.
int instrument_field(const INSTRUMENT &i, int field) {
    switch (field) {
    case FIELD_WAVEFORM:
        return i.waveform;
    case FIELD_VOLUME:
        return i.volume;
    case FIELD_PULSE:
        return i.pulse;
    case FIELD_ATTACK:
        return i.attack;
    case FIELD_DECAY:
        return i.decay;
    case FIELD_SUSTAIN:
        return i.sustain;
    case FIELD_RELEASE:
        return i.release;
    case FIELD_PAUSE:
        return i.pause;
    case FIELD_FILTER:
        return i.filter;
    case FIELD_CUTOFF:
        return i.cutoff;
    case FIELD_RESONANCE:
        return i.resonance;
    case FIELD_SYNC:
        return i.sync;
    case FIELD_RING:
        return i.ring;
    // Not distinguishable from a field whose value is 0.
    default:
        return 0;
    }
}

void set_instrument_field(INSTRUMENT *i, int field, int value) {
    // Must come before the clamp, which indexes the table with field.
    if (field < 0 || field >= INSTRUMENT_FIELD_COUNT) return;
    // Clamping first keeps the narrowing casts below from wrapping: a volume of 300 becomes 255,
    // where the cast alone would give 44.
    value = std::clamp(value, INSTRUMENT_FIELDS[field].minimum, INSTRUMENT_FIELDS[field].maximum);
    switch (field) {
    case FIELD_WAVEFORM:
        i->waveform = uint8_t(value);
        break;
    case FIELD_VOLUME:
        i->volume = uint8_t(value);
        break;
    case FIELD_PULSE:
        i->pulse = uint16_t(value);
        break;
    case FIELD_ATTACK:
        i->attack = uint16_t(value);
        break;
    case FIELD_DECAY:
        i->decay = uint16_t(value);
        break;
    case FIELD_SUSTAIN:
        i->sustain = uint8_t(value);
        break;
    case FIELD_RELEASE:
        i->release = uint16_t(value);
        break;
    case FIELD_PAUSE:
        i->pause = uint16_t(value);
        break;
    case FIELD_FILTER:
        i->filter = uint8_t(value);
        break;
    case FIELD_CUTOFF:
        i->cutoff = uint16_t(value);
        break;
    case FIELD_RESONANCE:
        i->resonance = int8_t(value);
        break;
    case FIELD_SYNC:
        i->sync = uint16_t(value);
        break;
    case FIELD_RING:
        i->ring = uint16_t(value);
        break;
    }
}

namespace {


// The 21 bytes on one line, the fields two blanks apart.
std::string instrument_line(const INSTRUMENT &i) {
    // Encoded by the same call as in music_to_bytes, so text and block agree. The table's offsets
    // and sizes then pick out each field's bytes, and must match that encoding.
    uint8_t b[INSTRUMENT_BYTES];
    instrument_encode(i, b);
    std::string line = " ";
    for (const INSTRUMENT_FIELD_INFO &f : INSTRUMENT_FIELDS) {
        line += " ";
        for (int k = 0; k < f.size; k++) {
            line += ' ';
            line += std::to_string(b[f.offset + k]);
        }
    }
    return line + "\n";
}

} // namespace

std::string instrument_declaration(const std::string &name, const INSTRUMENT &i) {
    return "data " + name + " {\n  // " + INSTRUMENT_LEGEND + "\n" + instrument_line(i) + "}";
}

int music_from_bytes(const uint8_t *bytes, uint32_t size, MUSIC *music) {
    MUSIC_LAYOUT layout;
    // Returns before music is touched, so a bad block leaves the caller's music as it was.
    if (int r = music_layout(bytes, size, &layout)) return r;
    music->voices = layout.voices;
    for (int v = 0; v < MUSIC_VOICES; v++) {
        // The lists are appended to below, so notes from an earlier load have to go first. Voices
        // beyond the block's count stay empty with a default instrument.
        music->notes[v].clear();
        music->instrument[v] = INSTRUMENT{};
        if (v >= layout.voices) continue;
        music->instrument[v] = instrument_decode(bytes + layout.instrument[v]);
        for (uint32_t k = 0; k < layout.pairs[v]; k++) {
            const uint8_t *p = bytes + layout.song[v] + 2 * k;
            music->notes[v].push_back({p[0], p[1]});
        }
    }
    return 0;
}

// One voice with three notes gives 1 + 21 + 6 + 2 = 30 bytes. The voice count is not checked here
// and must not exceed MUSIC_VOICES.
std::vector<uint8_t> music_to_bytes(const MUSIC &music) {
    std::vector<uint8_t> b{uint8_t(music.voices)};
    for (int v = 0; v < music.voices; v++) {
        uint8_t block[INSTRUMENT_BYTES];
        instrument_encode(music.instrument[v], block);
        b.insert(b.end(), block, block + INSTRUMENT_BYTES);
        for (const MUSIC_NOTE &n : music.notes[v]) {
            b.push_back(n.note);
            b.push_back(n.length);
        }
        // Written for an empty list too. Notes go up to 130, so 255 cannot be mistaken for one.
        b.push_back(255);
        b.push_back(0);
    }
    return b;
}

std::string note_name(int note) {
    static const char *const NAMES[12] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                          "F#", "G-", "G#", "A-", "A#", "B-"};
    // Also keeps a negative note from indexing NAMES below its start.
    if (note <= 0 || note >= 131) return "---";
    std::string name = NAMES[note % 12];
    // Octaves start at C, and the lowest is -1: note 66 gives 66 % 12 = 6 and 66 / 12 - 1 = 4, so
    // F#4, while note 1 gives C#-1.
    name += std::to_string(note / 12 - 1);
    return name;
}

// Writes the numbers in the order music_to_bytes does, so a change to the layout must be made in
// both.
std::string music_declaration(const std::string &name, const MUSIC &music) {
    std::string t = "data " + name + " {\n  " + std::to_string(music.voices) + " // voices\n";
    for (int v = 0; v < music.voices; v++) {
        t += "  // voice " + std::to_string(v + 1) + ": " + INSTRUMENT_LEGEND + "\n";
        t += instrument_line(music.instrument[v]);
        const std::vector<MUSIC_NOTE> &notes = music.notes[v];
        // Ten notes give a line of eight and a line of two; an empty voice gives none.
        for (size_t first = 0; first < notes.size(); first += 8) {
            std::string pairs = " ", names;
            for (size_t k = first; k < std::min(notes.size(), first + 8); k++) {
                pairs += ' ';
                pairs += std::to_string(notes[k].note);
                pairs += ' ';
                pairs += std::to_string(notes[k].length);
                // This blank sets pairs two apart and the last one off from the comment: a single
                // note 60 of length 8 becomes "60 8 // C-4".
                pairs += ' ';
                if (!names.empty()) names += ' ';
                names += note_name(notes[k].note);
            }
            t += pairs + "// " + names + "\n";
        }
        t += "  255 0\n";
    }
    return t + "}";
}
