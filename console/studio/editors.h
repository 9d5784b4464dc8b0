// The editor kinds of the studio's table and what they share: the undo history of snapshots.
// Adding an editor: write its file with one EDITOR_KIND (studio.h) and add its row to
// EDITOR_KINDS in editors.cpp.
#pragma once
#include "console/studio/studio.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern const EDITOR_KIND IMAGE_EDITOR_KIND; // image_editor.cpp
extern const EDITOR_KIND MAP_EDITOR_KIND;   // map_editor.cpp
extern const EDITOR_KIND SOUND_EDITOR_KIND; // sound_editor.cpp: instrument blocks
extern const EDITOR_KIND MUSIC_EDITOR_KIND; // sound_editor.cpp: music blocks (the tracker)

// While the studio waits for its next frame (VM thread): the editors' player, when open, tops
// the audio device's queue up again, so that the queue can stay short (sound_editor.cpp).
void sound_player_top_up(STUDIO &s);

// What an edit changes, whole: the values and the size they are laid out in.
struct SNAPSHOT {
    std::vector<uint8_t> bytes;
    int width, height;
};

// Undo and redo as lists of snapshots: remember the state before each change; an undo puts
// the state back and keeps the undone one for redo.
struct UNDO_HISTORY {
    std::vector<SNAPSHOT> undo, redo;
};
// Before a change: the current state goes on the undo list (the oldest beyond limit is
// dropped) and redo is cleared.
void remember(UNDO_HISTORY &history, const SNAPSHOT &now, size_t limit);
// Undo (or redo): replaces *now by the last state of that list, keeping *now on the other.
// False when the list is empty.
bool step_history(UNDO_HISTORY &history, SNAPSHOT *now, bool undo);
