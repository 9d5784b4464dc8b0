// Code emission of the compiler: the five zones, the byte emitters, labels, address
// relocations, pooled string constants and the map from code addresses to source places.
// Everything is patched at the end of the one compiler pass by finish_emission.
#pragma once
#include <cstdint>
#include "console/run/compiler/scanner.h"

// No zone may grow beyond this, and the five zones together may not exceed it either.
constexpr int32_t ZONE_LIMIT = 0x600000;

// Kinds of address relocation: the zone whose base is added at the end.
enum RELOCATION_KIND {
    RELOCATION_INTEGER_VARIABLE = 0,
    RELOCATION_STRING_VARIABLE = 1,
    RELOCATION_DATA = 2,
};

// One entry of the position map.
struct POSITION_RECORD {
    int32_t address; // code address of the instruction
    SOURCE_POSITION position;
};

// Lifecycle, run by the compiler driver. begin_emission allocates the three zone buffers (the
// process ends with status -1 when that fails) and opens the four trees with the label counter
// at 0; end_emission frees everything again (also after a failed compilation).
void begin_emission();
void end_emission();

// The end-of-compilation passes, after the parser (and the rules for main) succeeded: string
// constants, the size check, labels, relocations. 0, or -1 with a compile error without position.
int finish_emission();
// Memory ran out during the pass: what could not be stored was dropped, and the compilation
// fails with "cannot allocate heap memory" once the pass is over.
void note_out_of_memory();
bool out_of_memory_noted();

// Code zone emitters. A write that would end beyond ZONE_LIMIT is dropped and marks the zone as
// overflowed (the compilation then fails with the size message).
void emit_byte(int value);
void emit_u16(int value);      // two bytes, low byte first
void emit_u32(uint32_t value); // four bytes, low byte first; all four or none
int32_t current_address();     // the code zone size

// Shortcuts for the fixed emission patterns:
// opcode, then a 4-byte operand patched with the label's address.
void emit_jump(int opcode, int label);
// opcode (PUSH_I32 or STORE), then a 4-byte zone offset relocated to a machine address.
void emit_relocated_address(int opcode, int kind, int32_t offset);
// PUSH_I32 with the address of the pooled constant text (text must not be empty).
void emit_string_literal(const char *text);
// The shortest push of a constant: PUSH_0, PUSH_1, PUSH_I8, PUSH_I16 or PUSH_I32.
void emit_push_constant(int32_t value);

// Variable zones (sizes only). Give the old size, which is the address of the reservation
// inside its zone; a negative request or one ending beyond ZONE_LIMIT marks the zone as
// overflowed and leaves the size unchanged.
int32_t reserve_integer_variables(int32_t bytes);
int32_t reserve_string_variables(int32_t bytes);
int32_t integer_variables_size();
int32_t string_variables_size();

// Data zone (image and data blocks).
void append_data(const void *bytes, int count);
int32_t data_size();

// Labels. Label numbers start at 1 in every compilation.
int new_label();
void define_label(int label, int32_t address);
// The 4 bytes at offset (already emitted as 0) receive the label's address at the end.
void backfill_label(int label, int32_t offset);

// The zone base of kind is added to the 4 bytes at offset at the end.
void store_address_relocation(int32_t offset, int kind);
// The 4 bytes at offset receive the address of text in the string-constant zone at the end.
void store_string_constant(const char *text, int32_t offset);
// Writes value as 4 bytes at offset of the code zone (ends the process when outside).
void fix_code_zone_address(int32_t offset, int32_t value);

// Position map. The first position recorded for an address stays.
void add_position(int32_t address, SOURCE_POSITION position);
// The record with the smallest address greater than address: 0, or -1 when there is none.
int find_position_after(int32_t address, POSITION_RECORD *record);

// Read access to the zones (for the application file and for tests).
const uint8_t *code_zone();
const uint8_t *string_constant_zone();
int32_t string_constant_size();
const uint8_t *data_zone();
