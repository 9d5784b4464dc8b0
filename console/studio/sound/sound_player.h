// The editors play through the console's own synthesizer: a machine with nothing to run holds
// the music block being played (songs are read from machine memory as their notes start), and
// the editor's loop advances the synthesizer with the wall clock, a little ahead of it so that
// the device never runs dry. Runs on the studio's thread, which owns the synthesizer while an
// editor is open: no application may run meanwhile.
#pragma once
#include <cstdint>
#include <string>

#include "console/studio/sound/sound_model.h"

// How far the synthesizer runs ahead of the wall clock where no device plays (headless).
constexpr uint64_t PLAYER_LEAD_NS = 40000000;
// Where a device plays, the player asks the output for its live pace (audio.h) and the device
// sets the clock: the synthesizer runs until this much sound waits (the device's queue and the
// piece being filled), so a key's note is heard after at most that and the device's own
// buffer. The studio tops the queue up at every millisecond of its wait for the next frame, so
// the queue itself must hold one pull of 512 samples (11.6 ms) beside a piece still filling
// (up to 5 ms): with less the device finds it short.
constexpr uint64_t PLAYER_QUEUE_NS = 17000000;
// Where the block being played lies in machine memory (below the songs' limit).
constexpr uint32_t PLAYER_BLOCK_ADDRESS = 0x400000;

struct SOUND_PLAYER {
    bool open = false;
    bool own_machine = false; // the player loaded the machine (none was loaded)
    uint64_t start_ns = 0;    // wall clock of start_tick
    uint64_t start_tick = 0;  // synthesizer tick
    // The music playing: rows first_row .. last_row of each voice (a row is a voice's note
    // number), again from first_row once all voices ended when loop is set.
    bool playing = false, loop = false;
    MUSIC music{};
    int first_row = 0, last_row = 0;
};

// Starts the clock on the machine that is loaded, or loads a silent one (the runtime
// installed, no VM thread) when none is: 0, or -1 with the reason in *error. The output is at
// its live pace from here until player_close (or an application's start asks for its own).
int player_open(SOUND_PLAYER *p, uint64_t now_ns, std::string *error);
void player_close(SOUND_PLAYER *p);

// Runs the synthesizer up to now_ns plus the lead, or while a device plays until
// PLAYER_QUEUE_NS of sound waits in its queue; a loop that ended starts again.
void player_advance(SOUND_PLAYER *p, uint64_t now_ns);

// Plays note (1..130) for length 64ths of a second on voice v (1..4) with the instrument, at
// once: the buffer the note starts in is completed and handed to the device now.
void player_note(SOUND_PLAYER *p, int v, const INSTRUMENT &instrument, int note, int length);

// Plays rows first .. last (each voice's notes of those numbers) of the music, all voices from
// the same instant; loop repeats them. Rows beyond a voice's notes are silent for it.
void player_play(SOUND_PLAYER *p, const MUSIC &music, int first, int last, bool loop);
// Silences everything (music(0)).
void player_stop(SOUND_PLAYER *p);
// The row voice v (0..3) plays now, or -1 when it plays none.
int player_row(const SOUND_PLAYER &p, int v);

// ---- the music as a WAV file ----

// The program that plays music declaration `name` once to its end: its -wav= recording is the
// music's WAV file. The declaration's text comes first, unchanged.
std::string music_program(const std::string &declaration, const std::string &name);
// Runs `run --headless --fast` (the program at run_path) on program with -wav=wav_path: the
// same bytes as that recording, because it is that recording. 0, or -1 with the reason.
int write_music_wav(const char *run_path, const std::string &program, const char *wav_path,
                    std::string *error);
