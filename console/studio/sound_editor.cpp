// The sound editor and the tracker (rows of the editor table): an instrument block that the
// source passes to `instrument`, and a music block it passes to `music`, edited on the models
// of sound/ and played through the synthesizer as the keys ask. The player's clock is the
// studio's frame count, so that a headless run plays as a window at 60 frames a second would.
// VM thread; in the wait for each frame it also peeks at the keys the GUI thread collects.
#include "console/studio/editors.h"
#include "console/studio/sound/sound_player.h"
#include "console/studio/sound_views.h"
#include "console/studio/studio.h"

#include "console/win/keys.h"
#include "console/win/win.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <unistd.h>

namespace {

constexpr uint64_t FRAME_NS = 16666667;

SOUND_PLAYER player;
SOUND_EDITOR sound;
TRACKER tracker;
int tracker_top = 0;

// Piano keys whose note started in the wait for a frame, before the frame that takes the key
// from the collector: that frame does all else the key asks for but does not start it again.
struct EARLY_NOTES {
    uint64_t frame = UINT64_MAX; // the studio frame in whose wait they started
    uint8_t started[KEY_CODE_COUNT] = {};
};
EARLY_NOTES early;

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

// What an edit asks for besides the change itself; key is the key that asked (0: the mouse).
void perform(STUDIO &s, const EDIT_ACTION &a, const INSTRUMENT &instrument, int key = 0) {
    if (a.changed) declaration_changed(s);
    bool started = early.frame + 1 == s.frame && early.started[key];
    switch (a.kind) {
    case EDIT_PLAY_NOTE:
        if (!started) player_note(&player, a.voice + 1, instrument, a.note, a.length);
        break;
    case EDIT_PLAY_ROWS:
        player_play(&player, tracker.music, a.first_row, std::min(a.last_row, INT_MAX - 1), a.loop);
        early = EARLY_NOTES(); // they may be cut: the keys after it start their notes again
        break;
    case EDIT_STOP:
        player_stop(&player);
        early = EARLY_NOTES();
        break;
    default:
        break;
    }
}

// The keys that went down this frame, in code order.
template <typename F> void each_hit(const STUDIO_INPUT &in, F f) {
    for (int code = 1; code < 256; code++)
        if (in.hit[code] && code != KEY_SHIFT && code != KEY_CONTROL) f(code);
}

// The sound editor's keys of a frame on e: act(key, action, instrument) for each.
template <typename F> void sound_keys(SOUND_EDITOR &e, const STUDIO_INPUT &in, F act) {
    each_hit(in, [&](int code) {
        if (!(in.control && code == 'S'))
            act(code, sound_editor_key(&e, code, in.shift, in.control), e.instrument);
    });
}

// The tracker's keys of a frame on t: act(key, action, instrument of the note's voice) for
// each, wav() for Ctrl+W.
template <typename F, typename W>
void tracker_keys(TRACKER &t, const STUDIO_INPUT &in, F act, W wav) {
    each_hit(in, [&](int code) {
        if (in.control && code == 'S') return;
        if (in.control && code == 'W') {
            wav();
            return;
        }
        EDIT_ACTION a = tracker_key(&t, code, in.shift, in.control);
        act(code, a, t.music.instrument[a.kind == EDIT_PLAY_NOTE ? a.voice : 0]);
    });
}

// In the wait for the next frame: the piano keys pressed since the last hand-over start their
// notes now, each once, as the frame that takes them would start them. The open editor's own
// keys run on a copy of it, so that its voice, octave, instrument and length are the frame's,
// Control held plays none, and a key after Space or Enter (in the frame's order) is left to
// the frame.
void start_pressed_notes(STUDIO &s) {
    KEY_TAKEN seen;
    peek_keys(&seen);
    if (early.frame != s.frame) {
        early = EARLY_NOTES();
        early.frame = s.frame;
    }
    bool waiting = false;
    for (int code = 1; code < KEY_CODE_COUNT; code++)
        waiting |= seen.pressed[code] && !early.started[code] && piano_key_offset(code) >= 0;
    if (!waiting) return;
    uint8_t held[KEY_CODE_COUNT];
    for (int code = 0; code < KEY_CODE_COUNT; code++)
        held[code] = seen.down[code] | seen.pressed[code];
    STUDIO_INPUT in = {};
    in.held = held;
    in.hit = seen.pressed;
    in.control = held[KEY_CONTROL];
    in.shift = held[KEY_SHIFT];
    bool cut = false;
    auto start = [&](int key, const EDIT_ACTION &a, const INSTRUMENT &instrument) {
        cut |= a.kind == EDIT_PLAY_ROWS || a.kind == EDIT_STOP;
        if (a.kind != EDIT_PLAY_NOTE || cut || early.started[key]) return;
        player_note(&player, a.voice + 1, instrument, a.note, a.length);
        early.started[key] = 1;
    };
    if (s.kind == &SOUND_EDITOR_KIND) {
        SOUND_EDITOR copy = sound;
        sound_keys(copy, in, start);
    } else if (s.kind == &MUSIC_EDITOR_KIND) {
        TRACKER copy = tracker;
        tracker_keys(copy, in, start, [] {});
    }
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
    early = EARLY_NOTES();
    // Reopened after a save (the same block as saved): the history and the cursor stay.
    if (!std::equal(now, now + INSTRUMENT_BYTES, d.bytes.begin())) {
        sound = SOUND_EDITOR();
        sound.instrument = i;
    }
}

void sound_input(STUDIO &s, const STUDIO_INPUT &in) {
    advance_player(s);
    sound_keys(sound, in, [&](int key, const EDIT_ACTION &a, const INSTRUMENT &instrument) {
        perform(s, a, instrument, key);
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
    early = EARLY_NOTES();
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
    tracker_keys(
        tracker, in,
        [&](int key, const EDIT_ACTION &a, const INSTRUMENT &instrument) {
            perform(s, a, instrument, key);
        },
        [&] { write_wav(s); });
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
    if (!player.open) return;
    if ((s.kind == &SOUND_EDITOR_KIND || s.kind == &MUSIC_EDITOR_KIND) && editor_takes_keys(s))
        start_pressed_notes(s);
    player_advance(&player, studio_ns(s));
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
