// A sound block open for editing: events go to the model of its kind, the actions they give go
// to the player, and saving writes the model back as the block's declaration.
#include "console/studio/sound/sound_session.h"
#include "console/win/keys.h"

namespace {

// Carries out what a key or press handler returned. The changed flag is set before the kind is
// looked at, so an edit that plays nothing still counts as unsaved.
void perform(SOUND_SESSION *s, const EDIT_ACTION &a) {
    if (a.changed) s->changed = true;
    switch (a.kind) {
    case EDIT_PLAY_NOTE:
        // An instrument block sounds on voice 1. The tracker counts voices from 0 and player_note
        // from 1, so a.voice 2 plays on voice 3 with instrument[2].
        if (s->kind == SOUND_INSTRUMENT)
            player_note(&s->player, 1, s->editor.instrument, a.note, a.length);
        else
            player_note(&s->player, a.voice + 1, s->tracker.music.instrument[a.voice], a.note,
                        a.length);
        break;
    case EDIT_PLAY_ROWS:
        player_play(&s->player, s->tracker.music, a.first_row, a.last_row, a.loop);
        break;
    case EDIT_STOP:
        player_stop(&s->player);
        break;
    default:
        break;
    }
}

} // namespace

int sound_session_open(SOUND_SESSION *s, const char *path, const std::string &name, uint64_t now_ns,
                       std::string *error) {
    if (sound_source_load(&s->source, path, error) != 0) return -1;
    // From here the source is the new one, while name, kind and both models stay as they were
    // until the block is found.
    int b = sound_block_named(s->source, name);
    if (b < 0) {
        *error = "no instrument or music block named " + name;
        return -1;
    }
    const SOUND_BLOCK &block = s->source.blocks[size_t(b)];
    s->name = name;
    s->kind = block.kind;
    s->editor = SOUND_EDITOR{};
    s->editor.instrument = block.instrument;
    tracker_load(&s->tracker, block.music);
    s->top = 0;
    s->changed = false;
    s->message.clear();
    return player_open(&s->player, now_ns, error);
}

void sound_session_close(SOUND_SESSION *s) {
    player_close(&s->player);
}

void sound_session_key(SOUND_SESSION *s, int key, bool shift, bool control) {
    if (control && key == 'S') {
        std::string error;
        // When the save fails, the reason becomes the message and changed stays set.
        s->message = sound_session_save(s, &error) == 0 ? "saved " + s->name : error;
        return;
    }
    perform(s, s->kind == SOUND_INSTRUMENT ? sound_editor_key(&s->editor, key, shift, control)
                                           : tracker_key(&s->tracker, key, shift, control));
}

void sound_session_press(SOUND_SESSION *s, int x, int y) {
    if (s->kind == SOUND_INSTRUMENT)
        perform(s, sound_editor_press(&s->editor, x, y));
    else
        tracker_press(&s->tracker, x, y, s->top);
}

void sound_session_frame(SOUND_SESSION *s, uint64_t now_ns) {
    player_advance(&s->player, now_ns);
    if (s->kind == SOUND_INSTRUMENT) {
        draw_sound_editor(s->editor, s->name);
        return;
    }
    int playing[MUSIC_VOICES];
    for (int v = 0; v < MUSIC_VOICES; v++) playing[v] = player_row(s->player, v);
    // The view follows the playing row of the cursor's voice, else the cursor.
    if (playing[s->tracker.voice] >= 0) {
        // Only a copy gets the playing row, so the view scrolls with the music while the user's
        // cursor stays where it is; the real tracker is the one drawn.
        TRACKER follow = s->tracker;
        follow.row = playing[s->tracker.voice];
        s->top = tracker_top_row(follow, s->top);
    } else {
        s->top = tracker_top_row(s->tracker, s->top);
    }
    draw_tracker(s->tracker, s->name, s->top, playing);
}

int sound_session_save(SOUND_SESSION *s, std::string *error) {
    // Looked up by name each time, because a successful save reads the source again and rebuilds
    // the block list. A name no longer there gives -1, which the save functions refuse.
    int b = sound_block_named(s->source, s->name);
    int r = s->kind == SOUND_INSTRUMENT
                ? sound_source_save_instrument(&s->source, b, s->editor.instrument, error)
                : sound_source_save_music(&s->source, b, s->tracker.music, error);
    if (r == 0) s->changed = false;
    return r;
}

int sound_session_write_wav(SOUND_SESSION *s, const char *run_path, const char *wav_path,
                            std::string *error) {
    if (s->kind != SOUND_MUSIC) {
        *error = s->name + " is not a music block";
        return -1;
    }
    // The declaration is made from the model in memory, so the recording includes edits not saved
    // yet.
    return write_music_wav(run_path,
                           music_program(music_declaration(s->name, s->tracker.music), s->name),
                           wav_path, error);
}
