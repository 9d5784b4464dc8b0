// Code emission: zone buffers, byte emitters, and the deferred patching (labels, relocations,
// pooled string constants) that lets the compiler work in one pass. The tables are binary
// trees; a failing tree or heap operation is an internal error that ends the process.
// Labels, relocations and positions are kept as chunks of consecutive entries per tree
// record, because one tree operation per emitted operand would dominate the compile time.
#include "console/run/compiler/emit.h"
#include "console/run/compiler/debug_info.h"
#include "console/lib/allocation.h"
#include "console/lib/byte_order.h"
#include "console/lib/bintree.h"
#include "console/run/vm/opcodes.h"
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// One operand offset waiting for a value (a label's or a constant's address).
struct FIXUP {
    int32_t offset;
    FIXUP *next;
};

// Labels are numbered from 1 upward; LABEL_CHUNK consecutive numbers share one record.
constexpr int LABEL_CHUNK = 64;

struct LABEL_SLOT {
    int32_t address; // -1 while undefined
    FIXUP *fixups;   // operands waiting for the address
};

struct LABEL_RECORD {
    int32_t chunk; // label / LABEL_CHUNK, the key
    LABEL_SLOT slots[LABEL_CHUNK];
};

// The label records in use, written back to the tree when another chunk takes their place.
struct LABEL_CACHE_ENTRY {
    bool valid;
    bool in_tree;
    bool dirty;
    unsigned last_use;
    LABEL_RECORD record;
};

constexpr int RELOCATION_CHUNK = 64;

struct RELOCATION_ENTRY {
    int32_t offset;
    int32_t kind;
};

// Keyed by the operand offset of the first entry; only the first count entries are stored.
struct RELOCATION_RECORD {
    int32_t first_offset;
    int32_t count;
    RELOCATION_ENTRY entries[RELOCATION_CHUNK];
};

struct STRING_RECORD {
    char *text;
    FIXUP *fixups;
};

struct POSITION_ENTRY {
    int32_t address;
    int32_t column;
    int32_t line;
};

// Positions come in ascending code address; a record holds a run of them, keyed by its first
// address, and the records cover disjoint ranges. A position that comes out of order goes
// into the record whose range it falls in, which splits when it reaches POSITION_CHUNK_MAX.
constexpr int POSITION_CHUNK = 64;
constexpr int POSITION_CHUNK_MAX = 2 * POSITION_CHUNK;

struct POSITION_RECORD_CHUNK {
    int32_t first_address;
    int32_t count;
    POSITION_ENTRY entries[POSITION_CHUNK_MAX];
};

int record_length(const RELOCATION_RECORD &r) {
    return (int)(offsetof(RELOCATION_RECORD, entries) + r.count * sizeof(RELOCATION_ENTRY));
}

int record_length(const POSITION_RECORD_CHUNK &r) {
    return (int)(offsetof(POSITION_RECORD_CHUNK, entries) + r.count * sizeof(POSITION_ENTRY));
}

struct ZONE {
    uint8_t *bytes; // null for the variable zones, which have a size only
    int32_t size;
    bool overflow;
};

ZONE code;
ZONE constants;
ZONE data;
ZONE integers;
ZONE strings;
int label_counter = 0;
LABEL_CACHE_ENTRY label_cache[2];
unsigned label_clock = 0;
RELOCATION_RECORD pending_relocations;
POSITION_RECORD_CHUNK pending_positions;
int32_t last_stored_position = -1; // highest address held by the tree's position records

// Set when memory ran out: what could not be stored is dropped, the pass goes on safely to its
// end, and the compilation then fails with the one message for it.
bool out_of_memory = false;

BINARY_TREE label_tree;
BINARY_TREE relocation_tree;
BINARY_TREE string_tree;
BINARY_TREE position_tree;

int compare_int32(const void *key, const void *record) {
    int32_t a, b;
    memcpy(&a, key, 4);
    memcpy(&b, record, 4);
    return a < b ? -1 : a > b ? 1 : 0;
}

int compare_leading_int32(intptr_t, const void *key, int, const void *record, int) {
    return compare_int32(key, record);
}

int compare_text(intptr_t, const void *key, int, const void *record, int) {
    const char *a, *b;
    memcpy(&a, key, sizeof a);
    memcpy(&b, record, sizeof b);
    return strcmp(a, b);
}

// Null when memory ran out (noted).
FIXUP *new_fixup(int32_t offset, FIXUP *next) {
    FIXUP *node = (FIXUP *)allocate(sizeof(FIXUP));
    if (node == nullptr) {
        note_out_of_memory();
        return nullptr;
    }
    node->offset = offset;
    node->next = next;
    return node;
}

void free_fixups(FIXUP *node) {
    while (node != nullptr) {
        FIXUP *next = node->next;
        release(node);
        node = next;
    }
}

// Adds value to the little-endian word at offset of the code zone.
void add_to_code_word(int32_t offset, uint32_t value) {
    if (out_of_memory) return;
    if (offset < 0 || offset > code.size - 4) internal_compiler_error("fix (offset %d)", offset);
    uint32_t word;
    memcpy(&word, code.bytes + offset, 4);
    word += value;
    memcpy(code.bytes + offset, &word, 4);
}

void append_to(ZONE *zone, const void *bytes, int count) {
    if (zone->bytes == nullptr || count < 0 || count > ZONE_LIMIT - zone->size) {
        zone->overflow = true;
        return;
    }
    memcpy(zone->bytes + zone->size, bytes, count);
    zone->size += count;
}

int32_t reserve(ZONE *zone, int32_t bytes) {
    int32_t old = zone->size;
    if (bytes < 0 || bytes > ZONE_LIMIT - zone->size) {
        zone->overflow = true;
        return old;
    }
    zone->size += bytes;
    return old;
}

// The zones come straight from the system as zero pages, so that only the part a program
// fills is ever touched. A zone that cannot be had takes nothing (noted).
ZONE new_zone() {
    uint8_t *bytes = (uint8_t *)allocate_pages(ZONE_LIMIT);
    if (bytes == nullptr) note_out_of_memory();
    return ZONE{bytes, 0, false};
}

void release_zone(ZONE *zone) {
    release_pages(zone->bytes, ZONE_LIMIT);
    *zone = ZONE{nullptr, 0, false};
}

// A tree operation that failed: a record that could not be allocated is noted and dropped,
// anything else is a broken store.
void tree_failed(int result, const char *caller, const char *operation) {
    if (result != -3) internal_compiler_error("%s() : %s() returned %d", caller, operation, result);
    note_out_of_memory();
}

int visit_string_constant(intptr_t, const void *record, int) {
    STRING_RECORD constant;
    memcpy(&constant, record, sizeof constant);
    uint32_t address = (uint32_t)(constants.size + code.size);
    uint32_t length = (uint32_t)strlen(constant.text);
    uint8_t length_bytes[4];
    store_le32(length_bytes, length);
    append_to(&constants, length_bytes, 4);
    append_to(&constants, constant.text, (int)length);
    // An overflowed code zone lost operands; the size check fails the compilation next.
    if (code.overflow) return 0;
    for (FIXUP *f = constant.fixups; f != nullptr; f = f->next)
        add_to_code_word(f->offset, address);
    return 0;
}

// The cached record of the label's chunk, loaded from the tree (or made empty) on a miss; the
// entry it replaces goes back to the tree first. caller names the routine in diagnostics.
void write_back_labels(LABEL_CACHE_ENTRY *entry, const char *caller) {
    if (!entry->valid || !entry->dirty) return;
    int result;
    if (entry->in_tree) {
        result = update_btree(&label_tree, &entry->record, sizeof entry->record);
        if (result != 0)
            internal_compiler_error("%s() : update_btree() returned %d", caller, result);
    } else {
        result = insert_btree(&label_tree, &entry->record, sizeof entry->record);
        if (result == 0) {
            entry->in_tree = true;
        } else {
            // The chunk is lost: its waiting operands go with it.
            tree_failed(result, caller, "insert_btree");
            for (LABEL_SLOT &slot : entry->record.slots) free_fixups(slot.fixups);
        }
    }
    entry->dirty = false;
}

LABEL_SLOT *label_slot(int label, const char *caller) {
    if (label < 0) internal_compiler_error("%s() : label %d", caller, label);
    int32_t chunk = label / LABEL_CHUNK;
    LABEL_CACHE_ENTRY *entry = nullptr;
    for (LABEL_CACHE_ENTRY &e : label_cache) {
        if (e.valid && e.record.chunk == chunk) entry = &e;
    }
    if (entry == nullptr) {
        // An empty entry, else the one used longest ago.
        entry = &label_cache[0];
        if (entry->valid && (!label_cache[1].valid || label_cache[1].last_use < entry->last_use))
            entry = &label_cache[1];
        write_back_labels(entry, caller);
        entry->record.chunk = chunk;
        int length;
        int result =
            retrieve_btree(&label_tree, &entry->record, 4, sizeof entry->record, &length, 2);
        if (result == -1) {
            for (LABEL_SLOT &slot : entry->record.slots) slot = {-1, nullptr};
            entry->in_tree = false;
        } else if (result != 0) {
            internal_compiler_error("%s() : retrieve_btree() returned %d", caller, result);
        } else {
            entry->in_tree = true;
        }
        entry->valid = true;
        entry->dirty = false;
    }
    entry->last_use = ++label_clock;
    entry->dirty = true;
    return &entry->record.slots[label % LABEL_CHUNK];
}

void flush_labels() {
    for (LABEL_CACHE_ENTRY &e : label_cache) {
        write_back_labels(&e, "flush_labels");
        e.valid = false;
    }
}

// Records handed to visit routines are copied out, as their bytes carry no alignment promise.
int visit_label(intptr_t, const void *record, int length) {
    LABEL_RECORD labels;
    if (length != (int)sizeof labels) return -1;
    memcpy(&labels, record, sizeof labels);
    for (const LABEL_SLOT &slot : labels.slots) {
        if (slot.fixups == nullptr) continue;
        if (slot.address == -1)
            internal_compiler_error("resolve_label() : a label was never placed");
        for (FIXUP *f = slot.fixups; f != nullptr; f = f->next)
            fix_code_zone_address(f->offset, slot.address);
    }
    return 0;
}

int resolve_label() {
    flush_labels();
    return traverse_btree(&label_tree, visit_label, +1);
}

void flush_relocations() {
    if (pending_relocations.count == 0) return;
    int result =
        insert_btree(&relocation_tree, &pending_relocations, record_length(pending_relocations));
    if (result != 0) tree_failed(result, "store_address_relocation", "insert_btree");
    pending_relocations.count = 0;
}

int visit_relocation(intptr_t, const void *record, int length) {
    RELOCATION_RECORD chunk;
    if (length < (int)offsetof(RELOCATION_RECORD, entries) || length > (int)sizeof chunk) return -1;
    memcpy(&chunk, record, length);
    if (length != record_length(chunk)) return -1;
    for (int i = 0; i < chunk.count; i++) {
        const RELOCATION_ENTRY &relocation = chunk.entries[i];
        uint32_t base = (uint32_t)(code.size + constants.size);
        if (relocation.kind != RELOCATION_DATA) base += (uint32_t)data.size;
        if (relocation.kind == RELOCATION_STRING_VARIABLE) base += (uint32_t)integers.size;
        add_to_code_word(relocation.offset, base);
    }
    return 0;
}

void flush_positions() {
    if (pending_positions.count == 0) return;
    int result = insert_btree(&position_tree, &pending_positions, record_length(pending_positions));
    if (result != 0) tree_failed(result, "add_position", "insert_btree");
    last_stored_position = pending_positions.entries[pending_positions.count - 1].address;
    pending_positions.count = 0;
}

// Puts entry into a sorted run unless its address is there already (the first one stays).
// Gives 1 when it was added.
int insert_position(POSITION_RECORD_CHUNK *chunk, const POSITION_ENTRY &entry) {
    int i = chunk->count;
    while (i > 0 && chunk->entries[i - 1].address > entry.address) i--;
    if (i > 0 && chunk->entries[i - 1].address == entry.address) return 0;
    memmove(&chunk->entries[i + 1], &chunk->entries[i],
            (chunk->count - i) * sizeof(POSITION_ENTRY));
    chunk->entries[i] = entry;
    chunk->count++;
    chunk->first_address = chunk->entries[0].address;
    return 1;
}

// A position below those still pending: into the tree record whose range holds it.
void add_stored_position(const POSITION_ENTRY &entry) {
    if (entry.address > last_stored_position) last_stored_position = entry.address;
    POSITION_RECORD_CHUNK chunk;
    chunk.first_address = entry.address;
    int length;
    int result = retrieve_btree(&position_tree, &chunk, 4, sizeof chunk, &length, 3);
    if (result == -1) {
        // Below every stored record: a record of its own.
        chunk.first_address = entry.address;
        chunk.count = 1;
        chunk.entries[0] = entry;
        result = insert_btree(&position_tree, &chunk, record_length(chunk));
        if (result != 0) tree_failed(result, "add_position", "insert_btree");
        return;
    }
    if (result != 0)
        internal_compiler_error("add_position() : retrieve_btree() returned %d", result);
    if (chunk.count < POSITION_CHUNK_MAX) {
        if (insert_position(&chunk, entry) == 0) return;
        result = update_btree(&position_tree, &chunk, record_length(chunk));
        if (result != 0) tree_failed(result, "add_position", "update_btree");
        return;
    }
    // A full record keeps its first half; the second half becomes a record of its own.
    POSITION_RECORD_CHUNK upper;
    int keep = POSITION_CHUNK_MAX / 2;
    upper.count = chunk.count - keep;
    memcpy(upper.entries, &chunk.entries[keep], upper.count * sizeof(POSITION_ENTRY));
    upper.first_address = upper.entries[0].address;
    chunk.count = keep;
    if (entry.address < upper.first_address) {
        if (insert_position(&chunk, entry) == 0) return;
    } else if (insert_position(&upper, entry) == 0) {
        return;
    }
    result = update_btree(&position_tree, &chunk, record_length(chunk));
    if (result != 0) tree_failed(result, "add_position", "update_btree");
    result = insert_btree(&position_tree, &upper, record_length(upper));
    if (result != 0) tree_failed(result, "add_position", "insert_btree");
}

// The first entry of a run with an address above address, or null.
const POSITION_ENTRY *first_position_above(const POSITION_RECORD_CHUNK &chunk, int32_t address) {
    for (int i = 0; i < chunk.count; i++) {
        if (chunk.entries[i].address > address) return &chunk.entries[i];
    }
    return nullptr;
}

int visit_free_labels(intptr_t, const void *record, int length) {
    LABEL_RECORD labels;
    if (length != (int)sizeof labels) return 0;
    memcpy(&labels, record, sizeof labels);
    for (const LABEL_SLOT &slot : labels.slots) free_fixups(slot.fixups);
    return 0;
}

int visit_free_string(intptr_t, const void *record, int) {
    STRING_RECORD constant;
    memcpy(&constant, record, sizeof constant);
    free_fixups(constant.fixups);
    release(constant.text);
    return 0;
}

void close_tree(BINARY_TREE *tree, BTREE_VISIT release) {
    if (tree->open != MAGIC_OPEN) return;
    if (release != nullptr) traverse_btree(tree, release, +1);
    close_btree(tree);
}

} // namespace

void begin_emission() {
    end_emission();
    out_of_memory = false;
    code = new_zone();
    constants = new_zone();
    data = new_zone();
    integers = {nullptr, 0, false};
    strings = {nullptr, 0, false};
    label_counter = 0;
    label_clock = 0;
    for (LABEL_CACHE_ENTRY &e : label_cache) e.valid = false;
    pending_relocations.count = 0;
    pending_positions.count = 0;
    last_stored_position = -1;
    open_btree(&label_tree, 0, compare_leading_int32);
    open_btree(&relocation_tree, 0, compare_leading_int32);
    open_btree(&string_tree, 0, compare_text);
    open_btree(&position_tree, 0, compare_leading_int32);
    begin_debug_info();
}

void end_emission() {
    flush_labels();
    close_tree(&label_tree, visit_free_labels);
    close_tree(&relocation_tree, nullptr);
    close_tree(&string_tree, visit_free_string);
    close_tree(&position_tree, nullptr);
    release_zone(&code);
    release_zone(&constants);
    release_zone(&data);
    integers = strings = ZONE{nullptr, 0, false};
    end_debug_info();
}

int finish_emission() {
    flush_labels();
    flush_relocations();
    flush_positions();
    if (out_of_memory) return set_compile_error_without_position("cannot allocate heap memory");
    if (traverse_btree(&string_tree, visit_string_constant, +1) != 0)
        return set_compile_error_without_position("send constant strings failed");
    int64_t total = (int64_t)code.size + constants.size + data.size + integers.size + strings.size;
    if (code.overflow || constants.overflow || data.overflow || integers.overflow ||
        strings.overflow || total > ZONE_LIMIT)
        return set_compile_error_without_position("application size exceeds %d MB", 6);
    flush_relocations();
    flush_positions();
    int result = resolve_label();
    if (result != 0)
        internal_compiler_error("resolve_label() : traverse_btree() returned %d", result);
    result = traverse_btree(&relocation_tree, visit_relocation, +1);
    if (result != 0)
        internal_compiler_error("relocation pass : traverse_btree() returned %d", result);
    return 0;
}

void emit_byte(int value) {
    uint8_t byte = (uint8_t)value;
    append_to(&code, &byte, 1);
}

void emit_u16(int value) {
    uint8_t bytes[2];
    store_le16(bytes, (uint16_t)value);
    append_to(&code, bytes, 2);
}

void emit_u32(uint32_t value) {
    uint8_t bytes[4];
    store_le32(bytes, value);
    append_to(&code, bytes, 4);
}

int32_t current_address() {
    return code.size;
}

void emit_jump(int opcode, int label) {
    emit_byte(opcode);
    backfill_label(label, current_address());
    emit_u32(0);
}

void emit_relocated_address(int opcode, int kind, int32_t offset) {
    emit_byte(opcode);
    store_address_relocation(current_address(), kind);
    emit_u32((uint32_t)offset);
}

void emit_string_literal(const char *text) {
    emit_byte(OP_PUSH_I32);
    store_string_constant(text, current_address());
    emit_u32(0);
}

void emit_push_constant(int32_t value) {
    if (value == 0) {
        emit_byte(OP_PUSH_0);
    } else if (value == 1) {
        emit_byte(OP_PUSH_1);
    } else if (value >= -128 && value <= 127) {
        emit_byte(OP_PUSH_I8);
        emit_byte(value);
    } else if (value >= -32768 && value <= 32767) {
        emit_byte(OP_PUSH_I16);
        emit_u16(value);
    } else {
        emit_byte(OP_PUSH_I32);
        emit_u32((uint32_t)value);
    }
}

int32_t reserve_integer_variables(int32_t bytes) {
    return reserve(&integers, bytes);
}
int32_t reserve_string_variables(int32_t bytes) {
    return reserve(&strings, bytes);
}
int32_t integer_variables_size() {
    return integers.size;
}
int32_t string_variables_size() {
    return strings.size;
}

void append_data(const void *bytes, int count) {
    append_to(&data, bytes, count);
}
int32_t data_size() {
    return data.size;
}

int new_label() {
    return ++label_counter;
}

void define_label(int label, int32_t address) {
    label_slot(label, "define_label")->address = address;
}

void backfill_label(int label, int32_t offset) {
    FIXUP *node = new_fixup(offset, nullptr);
    if (node == nullptr) return;
    LABEL_SLOT *slot = label_slot(label, "backfill_label");
    node->next = slot->fixups;
    slot->fixups = node;
}

void store_address_relocation(int32_t offset, int kind) {
    // Once the code zone is full every further operand sits at the same stuck offset, which
    // would repeat a record key; nothing is relocated then, as the size check fails first.
    if (code.overflow) return;
    if (pending_relocations.count == RELOCATION_CHUNK) flush_relocations();
    if (pending_relocations.count == 0) pending_relocations.first_offset = offset;
    pending_relocations.entries[pending_relocations.count++] = {offset, kind};
}

void store_string_constant(const char *text, int32_t offset) {
    size_t size = strlen(text) + 1;
    char *copy = (char *)allocate(size);
    FIXUP *node = copy != nullptr ? new_fixup(offset, nullptr) : nullptr;
    if (node == nullptr) {
        note_out_of_memory();
        release(copy);
        return;
    }
    memcpy(copy, text, size);
    STRING_RECORD record = {copy, node};
    int result = insert_btree(&string_tree, &record, sizeof record);
    if (result == 0) return;
    if (result != -2) {
        tree_failed(result, "store_string_constant", "insert_btree");
        release(copy);
        release(node);
        return;
    }
    int length;
    result = retrieve_btree(&string_tree, &record, sizeof record, sizeof record, &length, 2);
    release(copy);
    if (result != 0)
        internal_compiler_error("store_string_constant() : retrieve_btree() returned %d", result);
    node->next = record.fixups;
    record.fixups = node;
    result = update_btree(&string_tree, &record, sizeof record);
    if (result != 0)
        internal_compiler_error("store_string_constant() : update_btree() returned %d", result);
}

void fix_code_zone_address(int32_t offset, int32_t value) {
    if (out_of_memory) return;
    if (offset < 0 || offset > code.size - 4)
        internal_compiler_error("fix_code_zone_address (offset %d, value %d)", offset, value);
    uint32_t word = (uint32_t)value;
    memcpy(code.bytes + offset, &word, 4);
}

void add_position(int32_t address, SOURCE_POSITION position) {
    POSITION_ENTRY entry = {address, position.column, position.line};
    if (pending_positions.count > 0 ? address >= pending_positions.first_address
                                    : address > last_stored_position) {
        insert_position(&pending_positions, entry);
        if (pending_positions.count == POSITION_CHUNK) flush_positions();
        return;
    }
    add_stored_position(entry);
}

int find_position_after(int32_t address, POSITION_RECORD *found) {
    POSITION_RECORD_CHUNK chunk;
    const POSITION_ENTRY *entry = nullptr;
    int length;
    chunk.first_address = address;
    if (retrieve_btree(&position_tree, &chunk, 4, sizeof chunk, &length, 3) == 0)
        entry = first_position_above(chunk, address);
    chunk.first_address = address;
    if (entry == nullptr &&
        retrieve_btree(&position_tree, &chunk, 4, sizeof chunk, &length, 4) == 0)
        entry = first_position_above(chunk, address);
    if (entry == nullptr) entry = first_position_above(pending_positions, address);
    if (entry == nullptr) return -1;
    found->address = entry->address;
    found->position = {entry->column, entry->line};
    return 0;
}

const uint8_t *code_zone() {
    return code.bytes;
}
const uint8_t *string_constant_zone() {
    return constants.bytes;
}
int32_t string_constant_size() {
    return constants.size;
}
const uint8_t *data_zone() {
    return data.bytes;
}

void note_out_of_memory() {
    out_of_memory = true;
}

bool out_of_memory_noted() {
    return out_of_memory;
}
