// One sound block of a game open for editing: the sound editor for an instrument block, the
// tracker for a music block. It takes the studio's key and mouse events, plays through the
// player as keys ask, draws its view each frame and saves the block's declaration on Ctrl+S.
// The studio's thread (it owns the synthesizer and the video plane while the session is open).
#pragma once
#include <string>

#include "console/studio/sound/sound_player.h"
#include "console/studio/sound/sound_source.h"
#include "console/studio/sound/sound_views.h"

struct SOUND_SESSION {
    SOUND_SOURCE source;
    std::string name; // of the block open
    int kind = 0;     // SOUND_INSTRUMENT or SOUND_MUSIC
    SOUND_EDITOR editor;
    TRACKER tracker;
    int top = 0; // the tracker's first row shown
    SOUND_PLAYER player;
    bool changed = false; // since the last save
    std::string message;  // the last save's result, for the studio's status line
};

// Opens block `name` of the game at path and starts the player: 0, or -1 with the reason.
int sound_session_open(SOUND_SESSION *s, const char *path, const std::string &name, uint64_t now_ns,
                       std::string *error);
void sound_session_close(SOUND_SESSION *s);

// A key (console key code, with the modifiers held): the editor's keys, and Control+S saves.
void sound_session_key(SOUND_SESSION *s, int key, bool shift, bool control);
// A mouse press at screen position (x, y).
void sound_session_press(SOUND_SESSION *s, int x, int y);
// Moves the player on to now and draws the view.
void sound_session_frame(SOUND_SESSION *s, uint64_t now_ns);
// Writes the block's declaration into the file (only its text changes): 0, or -1.
int sound_session_save(SOUND_SESSION *s, std::string *error);
// The music block open as a WAV file: the recording of the program that plays it.
int sound_session_write_wav(SOUND_SESSION *s, const char *run_path, const char *wav_path,
                            std::string *error);
