// The table of the studio's editor kinds, and the undo history they share.
#include "console/studio/editors.h"

// Addresses, so that the table is constant from the start, whatever the order of the units.
// The sound kinds come before the map: a block the source passes to `instrument` or `music` is
// a sound, whatever else its bytes could be read as.
const EDITOR_KIND *const EDITOR_KINDS[] = {&IMAGE_EDITOR_KIND, &SOUND_EDITOR_KIND,
                                           &MUSIC_EDITOR_KIND, &MAP_EDITOR_KIND};
const int EDITOR_KIND_COUNT = sizeof EDITOR_KINDS / sizeof EDITOR_KINDS[0];

void remember(UNDO_HISTORY &history, const SNAPSHOT &now, size_t limit) {
    history.undo.push_back(now);
    if (history.undo.size() > limit) history.undo.erase(history.undo.begin());
    history.redo.clear();
}

bool step_history(UNDO_HISTORY &history, SNAPSHOT *now, bool undo) {
    std::vector<SNAPSHOT> &from = undo ? history.undo : history.redo;
    std::vector<SNAPSHOT> &to = undo ? history.redo : history.undo;
    if (from.empty()) return false;
    to.push_back(*now);
    *now = from.back();
    from.pop_back();
    return true;
}
