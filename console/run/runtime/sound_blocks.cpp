// Instrument and music blocks: decoding, checks, and the built-ins `instrument` and `music`.
// An instrument is applied through the same voice operations as the calls it stands for, in
// their order; a music block applies its instruments and starts its songs in one tick.
#include "console/run/runtime/sound_blocks.h"
#include "console/run/runtime/music.h"
#include "console/run/runtime/runtime.h"
#include "console/run/runtime/sound.h"
#include "console/run/vm/machine.h"

namespace {

// Reading byte by byte puts no alignment demand on p, which matters because fields such as release
// sit at odd offsets (9). Bytes 0x34, 0x12 give 0x1234 on any host.
uint16_t le16(const uint8_t *p) {
    return uint16_t(p[0] | p[1] << 8);
}

void put_le16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

int builtin_instrument() {
    int32_t a[2];
    // A nonzero result from take_arguments becomes the built-in's own result, and the voices are
    // left alone.
    int r = take_arguments(2, a);
    return r ? r : sound_instrument(a[0], a[1]);
}

int builtin_music() {
    int32_t a[1];
    int r = take_arguments(1, a);
    return r ? r : sound_music(a[0]);
}

} // namespace

INSTRUMENT instrument_decode(const uint8_t *b) {
    INSTRUMENT i;
    i.waveform = b[0];
    i.volume = b[1];
    i.pulse = le16(b + 2);
    i.attack = le16(b + 4);
    i.decay = le16(b + 6);
    i.sustain = b[8];
    i.release = le16(b + 9);
    i.pause = le16(b + 11);
    i.filter = b[13];
    i.cutoff = le16(b + 14);
    // The cast restores the sign: a stored byte of 206 becomes -50.
    i.resonance = int8_t(b[16]);
    i.sync = le16(b + 17);
    i.ring = le16(b + 19);
    return i;
}

void instrument_encode(const INSTRUMENT &i, uint8_t *b) {
    b[0] = i.waveform;
    b[1] = i.volume;
    put_le16(b + 2, i.pulse);
    put_le16(b + 4, i.attack);
    put_le16(b + 6, i.decay);
    b[8] = i.sustain;
    put_le16(b + 9, i.release);
    put_le16(b + 11, i.pause);
    b[13] = i.filter;
    put_le16(b + 14, i.cutoff);
    b[16] = uint8_t(i.resonance);
    put_le16(b + 17, i.sync);
    put_le16(b + 19, i.ring);
}

int instrument_check(const INSTRUMENT &i) {
    // Only these three fields can hold a value out of range; the others accept whatever fits their
    // width.
    if (i.waveform > WAVE_SINE || i.filter > FILTER_BAND_STOP || i.resonance < -50 ||
        i.resonance > 50)
        return RUN_BAD_ARGUMENT;
    return 0;
}

int music_layout(const uint8_t *bytes, uint32_t size, MUSIC_LAYOUT *layout) {
    if (size < 1) return RUN_INDEX_OUT_OF_RANGE;
    layout->voices = bytes[0];
    if (layout->voices < 1 || layout->voices > MUSIC_VOICES) return RUN_BAD_ARGUMENT;
    uint32_t at = 1;
    for (int v = 0; v < layout->voices; v++) {
        // Every advance of at follows a check that enough bytes remain, so at never exceeds size
        // and this unsigned subtraction cannot wrap.
        if (size - at < INSTRUMENT_BYTES) return RUN_INDEX_OUT_OF_RANGE;
        int r = instrument_check(instrument_decode(bytes + at));
        if (r) return r;
        layout->instrument[v] = at;
        at += INSTRUMENT_BYTES;
        layout->song[v] = at;
        uint32_t pairs = 0;
        for (;;) {
            if (size - at < 2) return RUN_INDEX_OUT_OF_RANGE;
            // The end pair is stepped over but not counted. With one voice and two notes, the
            // instrument lies at 1, the song at 22, the end pair at 26, pairs is 2 and size 28.
            bool end = bytes[at] >= SONG_END_NOTE || bytes[at + 1] == 0;
            at += 2;
            if (end) break;
            pairs++;
        }
        layout->pairs[v] = pairs;
    }
    layout->size = at;
    return 0;
}

// The results of these calls are dropped, so the caller must have run instrument_check and made
// sure v is 1..4.
void instrument_apply(int v, const INSTRUMENT &i) {
    sound_wave(v, i.waveform);
    sound_volume(v, i.volume);
    sound_pulse(v, i.pulse);
    sound_adsr(v, i.attack, i.decay, i.sustain, i.release, i.pause);
    sound_filter(v, i.filter, i.cutoff, i.resonance);
    sound_hard_sync(v, i.sync);
    sound_ring_mod(v, i.ring);
}

int sound_instrument(int32_t v, int32_t address) {
    if (v < 1 || v > VOICE_COUNT) return RUN_BAD_ARGUMENT;
    uint32_t at = uint32_t(address);
    if (!machine.memory || !memory_range_ok(at, INSTRUMENT_BYTES)) return RUN_INDEX_OUT_OF_RANGE;
    // Works on a decoded copy, so a bad value is found before the first voice setting changes.
    INSTRUMENT i = instrument_decode(machine.memory + at);
    if (int r = instrument_check(i)) return r;
    instrument_apply(v, i);
    return 0;
}

int sound_music(int32_t address) {
    if (!machine.memory) return RUN_INDEX_OUT_OF_RANGE;
    // Address 0 is taken as the stop request, so a block placed there cannot be played.
    if (address == 0) {
        music_stop_all();
        return 0;
    }
    uint32_t at = uint32_t(address);
    if (!memory_range_ok(at, 1)) return RUN_INDEX_OUT_OF_RANGE;
    MUSIC_LAYOUT layout;
    // The block carries no length, so the rest of memory is the bound. All voices are checked
    // here, before any is touched.
    if (int r = music_layout(machine.memory + at, MACHINE_MEMORY_SIZE - at, &layout)) return r;
    // No instruction runs in between: every voice starts at the tick of this call.
    for (int v = 0; v < layout.voices; v++)
        instrument_apply(v + 1, instrument_decode(machine.memory + at + layout.instrument[v]));
    // Songs start only after every instrument is set. Layout offsets count from the block's first
    // byte, hence the added at, and voice numbers start at 1.
    for (int v = 0; v < layout.voices; v++) music_song(v + 1, int32_t(at + layout.song[v]));
    return 0;
}

void install_sound_blocks() {
    set_builtin(BUILTIN_INSTRUMENT, builtin_instrument);
    set_builtin(BUILTIN_MUSIC, builtin_music);
}
