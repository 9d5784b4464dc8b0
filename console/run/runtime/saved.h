// Saved memory: 256 integer slots per application (built-ins store and stored) that outlive
// the run, kept in a file of their own and written whole, at most once per frame and at the end.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int SAVED_SLOTS = 256;

// The file: "CSAV", version 1, the slots, then the CRC-32 (as PNG and zlib compute it) of the
// 1032 bytes before it; every number a little-endian 32-bit value.
constexpr uint32_t SAVED_VERSION = 1;
constexpr size_t SAVED_FILE_SIZE = 4 + 4 + 4 * SAVED_SLOTS + 4;
void saved_encode(const int32_t slots[SAVED_SLOTS], uint8_t out[SAVED_FILE_SIZE]);
// The slots of a file's bytes; null when they are whole, else what is wrong with them.
const char *saved_decode(const uint8_t *bytes, size_t size, int32_t slots[SAVED_SLOTS]);

// Where the slots live. The runner's default keeps them in a file; another host (the web
// player, say) gives its own pair. load fills slots (all 0 when there is nothing yet) and gives
// 0, or -1 when the slots cannot be trusted or read (a message was written; nothing will be
// written then either); write stores the slots whole and gives 0 or -1 (a message was
// written; the run goes on with memory only).
struct SAVED_STORAGE {
    int (*load)(int32_t slots[SAVED_SLOTS]);
    int (*write)(const int32_t slots[SAVED_SLOTS]);
};

// The key that tells an application's saved memory from another's of the same name: name, a
// dash and the CRC-32 of identity (the bytes that tell the games apart: natively the absolute
// path of the source without its extension, or a cartridge's payload; in the page its address
// and the .run) in eight lower-case hex digits, into key (at most key_size bytes).
void saved_key(const char *name, const void *identity, size_t size, char *key, size_t key_size);

// Runner, before the load. The file NAME in folder (null: $XDG_DATA_HOME/console/saved, else
// ~/.local/share/console/saved): a damaged file is moved aside to NAME.damaged. old_name (may
// be null) is the name the same slots were kept under before: when NAME does not exist yet and
// a file old_name does, it is moved to NAME and read. Without a call (and after
// saved_memory_only) the slots start at 0 and nothing is written.
void saved_open_file(const char *name, const char *folder, const char *old_name = nullptr);
void saved_open(const SAVED_STORAGE *storage);
void saved_memory_only();
// Writes the slots as the last hand-over copied them, if that copy changed since the last
// write: after a frame (any thread but the VM thread, which must not wait for a disk).
void saved_flush();
// The last write of the run (the last copy); afterwards nothing more is written. Any thread,
// more than once.
void saved_finish();

// VM thread, where the machine stops for a frame (the hand-over) and where an application ends
// by itself: copies the slots for the writers. True when they changed since the copy before (a
// writer must then be told).
bool saved_hand_over();

// The built-in bodies (VM thread): 0 or -5 for a slot outside 0..255.
int saved_store(int32_t slot, int32_t value);
int saved_stored(int32_t slot, int32_t *value);
