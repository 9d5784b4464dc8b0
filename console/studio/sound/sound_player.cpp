// The editors' player: a machine loaded from an empty program holds the block, the voices are
// set and started by the synthesizer's own operations, and the synthesizer's tick counter is
// moved on as the machine's instruction loop would move it.
#include "console/studio/sound/sound_player.h"
#include "console/lib/work_folder.h"
#include "console/run/compiler/compiler.h"
#include "console/run/runtime/audio.h"
#include "console/run/runtime/music.h"
#include "console/run/runtime/runtime.h"
#include "console/run/runtime/sound.h"
#include "console/run/vm/machine.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// Ticks of the synthesizer for n nanoseconds of wall clock.
uint64_t ticks_of(uint64_t ns) {
    return ns / 1000 * TICKS_PER_SECOND / 1000000;
}

// The machine holding the block: an empty program compiled from a scratch folder.
int load_empty_machine(std::string *error) {
    char folder[] = "/tmp/sound-player-XXXXXX";
    if (!mkdtemp(folder)) {
        *error = std::string("no scratch folder: ") + strerror(errno);
        return -1;
    }
    std::string path = std::string(folder) + "/player.txt";
    FILE *f = fopen(path.c_str(), "w");
    bool written = f && fputs("proc main() { }\n", f) >= 0;
    if (f && fclose(f) != 0) written = false;
    uint8_t *image = nullptr;
    int size = 0;
    int r = written ? compile_to_image(path.c_str(), &image, &size) : -1;
    remove_work_folder(folder);
    if (r != 0) {
        *error = "the player's program does not compile";
        free(image);
        return -1;
    }
    // The loader takes the file's bytes: the method byte 0 (stored) and the image.
    uint8_t *file = static_cast<uint8_t *>(malloc(size_t(size) + 1));
    if (!file) {
        free(image);
        *error = "no memory for the player";
        return -1;
    }
    file[0] = 0;
    memcpy(file + 1, image, size_t(size));
    free(image);
    r = load_application(file, uint32_t(size) + 1, 640, 480);
    free(file);
    if (r != 0) {
        *error = "the player's machine does not load";
        return -1;
    }
    return 0;
}

// Song start of voice v (0..3) in machine memory for the block at PLAYER_BLOCK_ADDRESS.
uint32_t song_start(int v) {
    MUSIC_LAYOUT layout;
    const uint8_t *b = machine.memory + PLAYER_BLOCK_ADDRESS;
    if (music_layout(b, SONG_LIMIT - PLAYER_BLOCK_ADDRESS, &layout) != 0 || v >= layout.voices)
        return 0;
    return PLAYER_BLOCK_ADDRESS + layout.song[v];
}

void start_rows(SOUND_PLAYER *p) {
    MUSIC part = p->music;
    for (int v = 0; v < part.voices; v++) {
        std::vector<MUSIC_NOTE> &notes = part.notes[v];
        int first = std::min<int>(p->first_row, int(notes.size()));
        int last = std::min<int>(p->last_row + 1, int(notes.size()));
        notes =
            std::vector<MUSIC_NOTE>(notes.begin() + first, notes.begin() + std::max(first, last));
    }
    std::vector<uint8_t> bytes = music_to_bytes(part);
    memcpy(machine.memory + PLAYER_BLOCK_ADDRESS, bytes.data(), bytes.size());
    sound_music(int32_t(PLAYER_BLOCK_ADDRESS));
}

} // namespace

int player_open(SOUND_PLAYER *p, uint64_t now_ns, std::string *error) {
    p->own_machine = machine.memory == nullptr;
    if (p->own_machine) {
        set_synchronous_mode(true);
        install_runtime();
        if (load_empty_machine(error) != 0) return -1;
    }
    audio_set_pace(AUDIO_PACE_LIVE);
    p->open = true;
    p->playing = false;
    p->start_ns = now_ns;
    p->start_tick = synth_ticks();
    return 0;
}

void player_close(SOUND_PLAYER *p) {
    if (!p->open) return;
    player_stop(p);
    synth_flush();
    audio_set_pace(AUDIO_PACE_APPLICATION);
    if (p->own_machine) release_machine();
    p->open = false;
}

void player_advance(SOUND_PLAYER *p, uint64_t now_ns) {
    if (!p->open) return;
    audio_set_pace(AUDIO_PACE_LIVE); // an application run in between had its own
    uint64_t target = p->start_tick + ticks_of(now_ns + PLAYER_LEAD_NS - p->start_ns);
    uint64_t now = synth_ticks();
    int64_t ahead = audio_samples_ahead();
    if (ahead >= 0) {
        // The device's queue is the clock: topped up to the target, and the wall clock takes
        // up from here should the device go.
        int64_t missing = int64_t(PLAYER_QUEUE_NS * SAMPLES_PER_SECOND / 1000000000) - ahead;
        target =
            now + (missing > 0 ? (uint64_t(missing) * TICKS_PER_SECOND + SAMPLES_PER_SECOND - 1) /
                                     SAMPLES_PER_SECOND
                               : 0);
        p->start_tick = target;
        p->start_ns = now_ns + PLAYER_LEAD_NS;
    }
    // The synthesizer ran on without the player (an application ran on it meanwhile): the
    // clock takes up from where it is.
    if (now > target + ticks_of(2 * PLAYER_LEAD_NS)) {
        p->start_tick += now - target;
        target = now;
    }
    if (target > now) synth_advance(target - now);
    if (!p->playing) return;
    for (int v = 1; v <= p->music.voices; v++)
        if (voices[v].song_playing) return;
    if (p->loop)
        start_rows(p);
    else
        p->playing = false;
}

void player_note(SOUND_PLAYER *p, int v, const INSTRUMENT &instrument, int note, int length) {
    if (!p->open || v < 1 || v > VOICE_COUNT || instrument_check(instrument) != 0) return;
    instrument_apply(v, instrument);
    music_midi(v, note, length);
    // The rest of the filling buffer, so that the note's first samples go out at once.
    synth_advance(
        (uint64_t(audio_samples_to_buffer()) * TICKS_PER_SECOND + SAMPLES_PER_SECOND - 1) /
        SAMPLES_PER_SECOND);
}

void player_play(SOUND_PLAYER *p, const MUSIC &music, int first, int last, bool loop) {
    if (!p->open || music.voices < 1 || music.voices > MUSIC_VOICES) return;
    p->music = music;
    p->first_row = std::max(0, first);
    p->last_row = last;
    p->loop = loop;
    p->playing = true;
    start_rows(p);
}

void player_stop(SOUND_PLAYER *p) {
    if (!p->open) return;
    p->playing = false;
    sound_music(0);
}

int player_row(const SOUND_PLAYER &p, int v) {
    if (!p.open || !p.playing || v < 0 || v >= p.music.voices || !voices[v + 1].song_playing)
        return -1;
    uint32_t start = song_start(v);
    if (start == 0 || voices[v + 1].song_position < start + 2) return -1;
    return p.first_row + int(voices[v + 1].song_position - 2 - start) / 2;
}

// ---- the music as a WAV file ----

std::string music_program(const std::string &declaration, const std::string &name) {
    return declaration + "\n\nproc main() {\n  music(" + name +
           ");\n  while (note(1) + note(2) + note(3) + note(4) > 0) {\n    sleep(10);\n  }\n}\n";
}

int write_music_wav(const char *run_path, const std::string &program, const char *wav_path,
                    std::string *error) {
    char folder[] = "/tmp/music-wav-XXXXXX";
    if (!mkdtemp(folder)) {
        *error = std::string("no scratch folder: ") + strerror(errno);
        return -1;
    }
    std::string source = std::string(folder) + "/music.txt";
    std::string wav = std::string("-wav=") + wav_path;
    FILE *f = fopen(source.c_str(), "w");
    bool written = f && fwrite(program.data(), 1, program.size(), f) == program.size();
    if (f && fclose(f) != 0) written = false;
    int status = -1;
    if (written) {
        const char *argv[] = {run_path,       "--headless", "--fast",
                              source.c_str(), wav.c_str(),  nullptr};
        // The child's output goes nowhere: the exit status tells success.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid;
        if (posix_spawn(&pid, run_path, &actions, nullptr, const_cast<char **>(argv), environ) ==
            0) {
            int raw = 0;
            while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
            }
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    remove_work_folder(folder); // the program, and the .run and listing the compiler left
    if (status != 0) {
        *error = written ? "the music did not play to its end (" + std::to_string(status) + ")"
                         : "the music's program could not be written";
        return -1;
    }
    return 0;
}
