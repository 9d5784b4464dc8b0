// Music on the synthesizer voices: the equal-tempered note table, `midi`, `song` and the stop
// of all songs. A song is read from machine memory one entry at a time, when each note starts,
// so an application may change notes that have not started yet.
#include "console/run/runtime/music.h"
#include "console/run/runtime/runtime.h"
#include "console/run/runtime/sound.h"
#include "console/run/vm/machine.h"

#include <cmath>

// Turns note numbers into frequency values and starts notes on the synthesizer voices, singly or
// from a list in machine memory. Both ways look up this table, so music_init_tables must run
// before them. music_midi, music_song and music_stop_all bring the synthesizer up to date before
// they change a voice and rearm it afterwards; next_song_note does neither itself.
uint16_t note_table[NOTE_COUNT];

void music_init_tables() {
    note_table[0] = 0;
    // Twelve notes double the value: note 69 gives 1845, note 81 gives 3690. Note 130 gives about
    // 62567; one note more would no longer fit 16 bits.
    for (int i = 1; i < NOTE_COUNT; i++)
        note_table[i] = uint16_t(std::trunc(std::pow(2.0, (i - 69) / 12.0) * 1845.49376));
}

namespace {

void end_song(VOICE &v, uint64_t tick) {
    v.song_playing = 0;
    v.stage = STAGE_OFF;
    v.step_tick = NO_TICK;
    v.counter_tick = tick;
}

int builtin_midi() {
    int32_t a[3];
    int r = take_arguments(3, a);
    return r ? r : music_midi(a[0], a[1], a[2]);
}

int builtin_song() {
    int32_t a[2];
    int r = take_arguments(2, a);
    return r ? r : music_song(a[0], a[1]);
}

} // namespace

void next_song_note(int number, uint64_t tick) {
    VOICE &v = voices[number];
    // The sum is made in 64 bits: an address of -1 is stored as 4294967295, and adding 2 in 32
    // bits would wrap to 1 and pass the limit.
    if (!v.song_playing || !machine.memory || uint64_t(v.song_position) + 2 >= v.song_limit) {
        end_song(v, tick);
        return;
    }
    uint32_t note = machine.memory[v.song_position];
    uint32_t length = machine.memory[v.song_position + 1];
    // A zero length ends the song, whatever the note; a rest is note 0 with a length.
    if (note >= NOTE_COUNT || length == 0) {
        end_song(v, tick);
        return;
    }
    voice_set_frequency(number, note_table[note]);
    v.duration = note_length_ticks(length);
    voice_trigger(number, tick);
    v.song_position += 2;
}

int music_midi(int32_t v, int32_t n, int32_t length) {
    if (v < 1 || v > VOICE_COUNT || n < 0 || n >= NOTE_COUNT || length < 0 || length > 255)
        return RUN_BAD_ARGUMENT;
    synth_catch_up();
    voice_set_frequency(v, note_table[n]);
    voices[v].duration = note_length_ticks(uint32_t(length));
    voice_trigger(v, synth_ticks());
    synth_rearm();
    return 0;
}

int music_song(int32_t v, int32_t address) {
    if (v < 1 || v > VOICE_COUNT) return RUN_BAD_ARGUMENT;
    synth_catch_up();
    VOICE &voice = voices[v];
    voice.song_playing = 1;
    voice.song_position = uint32_t(address);
    voice.song_limit = SONG_LIMIT;
    next_song_note(v, synth_ticks());
    synth_rearm();
    return 0;
}

void music_stop_all() {
    synth_catch_up();
    for (int v = 1; v <= VOICE_COUNT; v++) {
        voices[v].level = 0;
        end_song(voices[v], synth_ticks());
    }
    synth_rearm();
}

void install_music() {
    set_builtin(BUILTIN_MIDI, builtin_midi);
    set_builtin(BUILTIN_SONG, builtin_song);
}
