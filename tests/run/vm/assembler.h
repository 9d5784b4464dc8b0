// A small P-code assembler for the machine tests: emits instructions with labels and zone
// relocations, lays out the zones and builds application images and .run files with the
// header and Adler-32 checksum computed independently (zlib), stored or raw-DEFLATE packed.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include <zlib.h>

#include "console/lib/adler32.h"
#include "console/run/vm/machine.h"
#include "console/run/vm/app_image.h"
#include "console/run/vm/opcodes.h"

enum ZONE { ZONE_CODE, ZONE_CONSTANT, ZONE_DATA, ZONE_INTEGER, ZONE_STRING };

struct ASSEMBLER {
    std::vector<uint8_t> code, constants, data;
    uint32_t integer_size = 64; // integer variable zone bytes
    uint32_t string_size = 64;  // string variable zone bytes
    uint32_t entry = 0;
    uint32_t string_space_room = MIN_STRING_SPACE; // string space wanted above the zones

    struct FIXUP {
        uint32_t at; // code offset of a 32-bit operand
        ZONE zone;
        uint32_t offset;
    };
    std::vector<FIXUP> fixups;
    std::vector<int64_t> labels;                      // code offset or -1
    std::vector<std::pair<uint32_t, int>> label_uses; // operand offset, label

    // Zone bounds, valid after layout().
    uint32_t code_end = 0, constant_end = 0, data_end = 0, integer_end = 0, string_end = 0;

    // ---- raw emission
    void byte(uint8_t b) { code.push_back(b); }
    void u16(uint16_t v) {
        byte((uint8_t)v);
        byte((uint8_t)(v >> 8));
    }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; i++) byte((uint8_t)(v >> (8 * i)));
    }
    uint32_t here() const { return (uint32_t)code.size(); }
    ASSEMBLER &op(OPCODE o) {
        byte(o);
        return *this;
    }

    // ---- instructions
    ASSEMBLER &push(int32_t v) {
        op(OP_PUSH_I32);
        u32((uint32_t)v);
        return *this;
    }
    ASSEMBLER &push_i8(int8_t v) {
        op(OP_PUSH_I8);
        byte((uint8_t)v);
        return *this;
    }
    ASSEMBLER &push_i16(int16_t v) {
        op(OP_PUSH_I16);
        u16((uint16_t)v);
        return *this;
    }
    // PUSH_I32 of a zone address (relocated at layout).
    ASSEMBLER &push_address(ZONE zone, uint32_t offset) {
        op(OP_PUSH_I32);
        fixups.push_back({here(), zone, offset});
        u32(0);
        return *this;
    }
    ASSEMBLER &store(ZONE zone, uint32_t offset) {
        op(OP_STORE);
        fixups.push_back({here(), zone, offset});
        u32(0);
        return *this;
    }
    ASSEMBLER &store_raw(uint32_t address) {
        op(OP_STORE);
        u32(address);
        return *this;
    }
    ASSEMBLER &load(ZONE zone, uint32_t offset) {
        push_address(zone, offset);
        return op(OP_LOAD);
    }
    ASSEMBLER &check_index(uint32_t max) {
        op(OP_CHECK_INDEX);
        u32(max);
        return *this;
    }
    ASSEMBLER &cmp_int(uint8_t mask) {
        op(OP_CMP_INT);
        byte(mask);
        return *this;
    }
    ASSEMBLER &cmp_str(uint8_t mask) {
        op(OP_CMP_STR);
        byte(mask);
        return *this;
    }
    ASSEMBLER &builtin(uint16_t number) {
        op(OP_CALL_BUILTIN);
        u16(number);
        return *this;
    }
    // RETURN with absolute operands.
    ASSEMBLER &ret_raw(uint32_t ia, uint32_t in, uint32_t sa, uint32_t sn) {
        op(OP_RETURN);
        u32(ia);
        u32(in);
        u32(sa);
        u32(sn);
        return *this;
    }
    // RETURN that clears nothing.
    ASSEMBLER &ret() { return ret_zones(0, 0, 0, 0); }
    // RETURN clearing ranges given relative to the variable zones (relocated).
    ASSEMBLER &ret_zones(uint32_t ia, uint32_t in, uint32_t sa, uint32_t sn) {
        op(OP_RETURN);
        fixups.push_back({here(), ZONE_INTEGER, ia});
        u32(0);
        u32(in);
        fixups.push_back({here(), ZONE_STRING, sa});
        u32(0);
        u32(sn);
        return *this;
    }
    // Jumps and calls to a label, or to a raw target.
    int label() {
        labels.push_back(-1);
        return (int)labels.size() - 1;
    }
    ASSEMBLER &bind(int l) {
        labels[l] = here();
        return *this;
    }
    ASSEMBLER &jump(OPCODE o, int l) {
        op(o);
        label_uses.push_back({here(), l});
        u32(0);
        return *this;
    }
    ASSEMBLER &jump_raw(OPCODE o, uint32_t target) {
        op(o);
        u32(target);
        return *this;
    }

    // ---- zones
    // A string literal in the constant zone; gives its zone offset (push_address it).
    uint32_t constant(const std::string &text) {
        uint32_t at = (uint32_t)constants.size();
        uint32_t n = (uint32_t)text.size();
        constants.resize(at + 4 + n);
        for (int i = 0; i < 4; i++) constants[at + i] = (uint8_t)(n >> (8 * i));
        if (n) memcpy(constants.data() + at + 4, text.data(), n);
        return at;
    }
    ASSEMBLER &push_string(const std::string &text) {
        if (text.empty()) return op(OP_PUSH_0);
        return push_address(ZONE_CONSTANT, constant(text));
    }

    uint32_t zone_base(ZONE zone) const {
        switch (zone) {
        case ZONE_CODE:
            return 0;
        case ZONE_CONSTANT:
            return code_end;
        case ZONE_DATA:
            return constant_end;
        case ZONE_INTEGER:
            return data_end;
        case ZONE_STRING:
            return integer_end;
        }
        return 0;
    }
    uint32_t address(ZONE zone, uint32_t offset) const { return zone_base(zone) + offset; }

    void layout() {
        code_end = (uint32_t)code.size();
        constant_end = code_end + (uint32_t)constants.size();
        data_end = constant_end + (uint32_t)data.size();
        integer_end = data_end + integer_size;
        string_end = integer_end + string_size;
        for (const FIXUP &f : fixups) patch(f.at, address(f.zone, f.offset));
        for (auto &[at, l] : label_uses) patch(at, (uint32_t)labels[l]);
    }
    void patch(uint32_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) code[at + i] = (uint8_t)(v >> (8 * i));
    }

    // ---- images
    static void put32(std::vector<uint8_t> &b, uint32_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) b[at + i] = (uint8_t)(v >> (8 * i));
    }
    static uint32_t get32(const std::vector<uint8_t> &b, uint32_t at) {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++) v |= (uint32_t)b[at + i] << (8 * i);
        return v;
    }
    // Recomputes the checksum of an image (header + body) in place.
    static void seal(std::vector<uint8_t> &image) {
        uLong sum = ::adler32(1, image.data(), 8);
        sum = ::adler32(sum, image.data() + 12, 52);
        sum = ::adler32(sum, image.data() + 64, (uInt)(image.size() - 64));
        put32(image, APP_OFFSET_CHECKSUM, (uint32_t)sum);
    }
    std::vector<uint8_t> image() {
        layout();
        std::vector<uint8_t> b(64 + code.size() + constants.size() + data.size(), 0);
        put32(b, APP_OFFSET_MAGIC, APP_MAGIC);
        put32(b, APP_OFFSET_VERSION, APP_VERSION);
        put32(b, APP_OFFSET_ENTRY, entry);
        put32(b, APP_OFFSET_CODE_END, code_end);
        put32(b, APP_OFFSET_STRING_CONSTANT_END, constant_end);
        put32(b, APP_OFFSET_DATA_END, data_end);
        put32(b, APP_OFFSET_INTEGER_VARIABLE_END, integer_end);
        put32(b, APP_OFFSET_STRING_VARIABLE_END, string_end);
        uint8_t *body = b.data() + 64;
        if (!code.empty()) memcpy(body, code.data(), code.size());
        if (!constants.empty()) memcpy(body + code_end, constants.data(), constants.size());
        if (!data.empty()) memcpy(body + constant_end, data.data(), data.size());
        seal(b);
        return b;
    }
};

// The .run file of an image: flag byte 0 and the image, or flag 1 and raw DEFLATE.
inline std::vector<uint8_t> stored_file(const std::vector<uint8_t> &image) {
    std::vector<uint8_t> f(1 + image.size(), APP_STORED);
    if (!image.empty()) memcpy(f.data() + 1, image.data(), image.size());
    return f;
}

inline std::vector<uint8_t> deflated_file(const std::vector<uint8_t> &image, int level = 9) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&z, image.size()) + 1);
    out[0] = APP_DEFLATED;
    z.next_in = const_cast<uint8_t *>(image.data());
    z.avail_in = (uInt)image.size();
    z.next_out = out.data() + 1;
    z.avail_out = (uInt)(out.size() - 1);
    deflate(&z, Z_FINISH);
    out.resize(1 + z.total_out);
    deflateEnd(&z);
    return out;
}

// Loads a file synchronously (no VM thread): 0 or -1.
inline int load_sync(const std::vector<uint8_t> &file) {
    set_synchronous_mode(true);
    return load_application(file.data(), (uint32_t)file.size(), 640, 480);
}

// Assembles, loads and runs a program to its end; gives the final result (or -100 when the
// image was refused).
inline int run_program(ASSEMBLER &a, uint64_t max_instructions = 10000000) {
    if (load_sync(stored_file(a.image())) != 0) return -100;
    return run_machine_sync(max_instructions);
}
