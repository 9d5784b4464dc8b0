// The sound editor and the tracker (rows of the editor table): an instrument block that the
// source passes to `instrument`, and a music block it passes to `music`, edited on the models
// of sound/ and played through the synthesizer as the keys ask. The player's clock is the
// studio's frame count, so that a headless run plays as a window at 60 frames a second would.
#include "console/studio/editors.h"
#include "console/studio/sound/sound_player.h"
#include "console/studio/sound_views.h"
#include "console/studio/studio.h"

#include <algorithm>
#include <climits>
#include <unistd.h>

namespace {

constexpr uint64_t FRAME_NS = 16666667;

SOUND_PLAYER player;
SOUND_EDITOR sound;
TRACKER tracker;
int tracker_top = 0;

uint64_t studio_ns(const STUDIO &s) {
    return s.frame * FRAME_NS;
}

// A block is the editor's when the source passes it to `instrument` (as its block) or `music`,
// or when its text is the editor's own (a new block not used yet): the field legend the
// editors write. The list asks for every declaration at every frame: the names are read again
// only when the source text changed.
bool claimed(const DECLARATION &d, bool instrument) {
    static std::string text;
    static std::vector<std::string> instruments, musics;
    if (text != studio.text) {
        text = studio.text;
        instruments = names_passed(text, "instrument", 1);
        musics = names_passed(text, "music", 0);
    }
    const std::vector<std::string> &names = instrument ? instruments : musics;
    if (std::find(names.begin(), names.end(), d.name) != names.end()) return true;
    return studio.text.substr(d.start, d.end - d.start).find(INSTRUMENT_LEGEND) !=
           std::string::npos;
}

// The player on the studio's machine, started at the first frame of input (the studio's
// machine is loaded then, on the VM thread), then moved on with the frames.
void advance_player(STUDIO &s) {
    std::string error;
    if (!player.open && player_open(&player, studio_ns(s), &error) != 0)
        show_message(s, "no sound: " + error, COLOUR_WARNING);
    player_advance(&player, studio_ns(s));
}

// What an edit asks for besides the change itself.
void perform(STUDIO &s, const EDIT_ACTION &a, const INSTRUMENT &instrument) {
    if (a.changed) declaration_changed(s);
    switch (a.kind) {
    case EDIT_PLAY_NOTE:
        player_note(&player, a.voice + 1, instrument, a.note, a.length);
        break;
    case EDIT_PLAY_ROWS:
        player_play(&player, tracker.music, a.first_row, std::min(a.last_row, INT_MAX - 1), a.loop);
        break;
    case EDIT_STOP:
        player_stop(&player);
        break;
    default:
        break;
    }
}

// The keys that went down this frame, in code order.
template <typename F> void each_hit(const STUDIO_INPUT &in, F f) {
    for (int code = 1; code < 256; code++)
        if (in.hit[code] && code != 132 && code != 133) f(code); // not Shift and Control
}

// ---- the sound editor ----

bool sound_claims(const DECLARATION &d) {
    return d.kind == DECLARATION_DATA && d.bytes.size() == INSTRUMENT_BYTES &&
           instrument_check(instrument_decode(d.bytes.data())) == 0 && claimed(d, true);
}

void sound_open(STUDIO &, DECLARATION &d) {
    INSTRUMENT i = instrument_decode(d.bytes.data());
    uint8_t now[INSTRUMENT_BYTES];
    instrument_encode(sound.instrument, now);
    // Reopened after a save (the same block as saved): the history and the cursor stay.
    if (!std::equal(now, now + INSTRUMENT_BYTES, d.bytes.begin())) {
        sound = SOUND_EDITOR();
        sound.instrument = i;
    }
}

void sound_input(STUDIO &s, const STUDIO_INPUT &in) {
    advance_player(s);
    each_hit(in, [&](int code) {
        if (!(in.control && code == 'S'))
            perform(s, sound_editor_key(&sound, code, in.shift, in.control), sound.instrument);
    });
    // A press, or a drag along a slider (a little past its ends gives its ends).
    if (!in.down) sound.dragging = false;
    bool on_slider = in.x >= SLIDER_X - 8 && in.x < SLIDER_X + SLIDER_WIDTH + 8 &&
                     in.y >= FIELD_TOP - 4 && in.y < FIELD_TOP + INSTRUMENT_FIELD_COUNT * FIELD_ROW;
    if (in.down && on_slider) {
        int x = std::clamp(in.x, SLIDER_X, SLIDER_X + SLIDER_WIDTH - 1);
        sound.dragging = !in.pressed; // the press makes the drag's step of the history
        perform(s, sound_editor_press(&sound, x, in.y), sound.instrument);
        sound.dragging = true;
    } else if (in.pressed) {
        perform(s, sound_editor_press(&sound, in.x, in.y), sound.instrument);
    }
}

void sound_draw(STUDIO &s) {
    draw_sound_editor(sound, s.selected >= 0 ? edited(s).name : "");
}

std::string sound_save_text(STUDIO &, const DECLARATION &d) {
    return instrument_declaration(d.name, sound.instrument);
}

std::string sound_new(STUDIO &, const std::string &name) {
    return instrument_declaration(name, INSTRUMENT_PRESETS[0].instrument);
}

// ---- the tracker ----

bool music_claims(const DECLARATION &d) {
    MUSIC_LAYOUT layout;
    return d.kind == DECLARATION_DATA && !d.bytes.empty() &&
           music_layout(d.bytes.data(), uint32_t(d.bytes.size()), &layout) == 0 &&
           layout.size == d.bytes.size() && claimed(d, false);
}

void music_open(STUDIO &s, DECLARATION &d) {
    MUSIC m;
    music_from_bytes(d.bytes.data(), uint32_t(d.bytes.size()), &m);
    if (music_to_bytes(tracker.music) != d.bytes) {
        tracker = TRACKER();
        tracker_load(&tracker, m);
        tracker_top = 0;
    }
    // A voice's instrument comes from the source's own instrument blocks, then the presets.
    tracker.choices.clear();
    for (const DECLARATION &i : s.declarations)
        if (sound_claims(i)) tracker.choices.push_back({i.name, instrument_decode(i.bytes.data())});
    for (int k = 0; k < INSTRUMENT_PRESET_COUNT; k++)
        tracker.choices.push_back({INSTRUMENT_PRESETS[k].name, INSTRUMENT_PRESETS[k].instrument});
}

// The music as a WAV file beside the source: the recording of the program that plays it.
void write_wav(STUDIO &s) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        show_message(s, "cannot find the run program", COLOUR_WARNING);
        return;
    }
    self[n] = 0;
    const std::string &name = edited(s).name;
    size_t slash = s.path.rfind('/');
    std::string wav =
        (slash == std::string::npos ? "" : s.path.substr(0, slash + 1)) + name + ".wav";
    std::string error;
    if (write_music_wav(self, music_program(music_declaration(name, tracker.music), name),
                        wav.c_str(), &error) != 0)
        show_message(s, "no WAV file: " + error, COLOUR_WARNING);
    else
        show_message(s, "wrote " + wav);
}

void music_input(STUDIO &s, const STUDIO_INPUT &in) {
    advance_player(s);
    each_hit(in, [&](int code) {
        if (in.control && code == 'S') return;
        if (in.control && code == 'W') {
            write_wav(s);
            return;
        }
        EDIT_ACTION a = tracker_key(&tracker, code, in.shift, in.control);
        int v = a.kind == EDIT_PLAY_NOTE ? a.voice : 0;
        perform(s, a, tracker.music.instrument[v]);
    });
    if (in.pressed) tracker_press(&tracker, in.x, in.y, tracker_top);
}

void music_draw(STUDIO &s) {
    int playing[MUSIC_VOICES];
    for (int v = 0; v < MUSIC_VOICES; v++) playing[v] = player_row(player, v);
    // The rows shown follow the row the cursor's voice plays, else the cursor.
    TRACKER follow = tracker;
    if (playing[tracker.voice] >= 0) follow.row = playing[tracker.voice];
    tracker_top = tracker_top_row(follow, tracker_top);
    draw_tracker(tracker, s.selected >= 0 ? edited(s).name : "", tracker_top, playing);
}

std::string music_save_text(STUDIO &, const DECLARATION &d) {
    return music_declaration(d.name, tracker.music);
}

std::string music_new(STUDIO &, const std::string &name) {
    MUSIC m{};
    m.voices = 1;
    m.instrument[0] = INSTRUMENT_PRESETS[0].instrument;
    return music_declaration(name, m);
}

} // namespace

void sound_player_top_up(STUDIO &s) {
    if (player.open) player_advance(&player, studio_ns(s));
}

// clang-format off
const EDITOR_KIND SOUND_EDITOR_KIND = {
    "sound", sound_claims, sound_open, sound_input, sound_draw, sound_save_text, sound_new,
    "arrows field/value PgUp/PgDn presets Z..M Q..U piano"};

// T in the list (the map has M).
const EDITOR_KIND MUSIC_EDITOR_KIND = {
    "music", music_claims, music_open, music_input, music_draw, music_save_text, music_new,
    "piano keys notes Enter play L loop Space stop Ctrl+arrows instrument Ctrl+W wav", 'T'};
// clang-format on
