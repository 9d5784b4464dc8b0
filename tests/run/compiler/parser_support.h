// Helpers of the parser tests: compile a source text written to a scratch folder, keep the
// zones, the position map and the image, and assemble expected P-code.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "console/run/compiler/compiler.h"
#include "console/run/compiler/emit.h"
#include "console/run/compiler/parser.h"
#include "console/run/vm/opcodes.h"
#include "tests/support/scratch.h"

namespace parser_test {

// The source file of the test program's one scratch folder (removed at exit), holding text.
inline const std::string &write_source(const std::string &text) {
    static ::SCRATCH scratch("parser-test");
    static const std::string source = scratch.path("prog.txt");
    if (scratch.dir.empty() || !write_file(source, text)) abort();
    return source;
}

struct COMPILED {
    int result = -1;
    std::string message;
    int line = 0;
    int column = 0;
    std::vector<uint8_t> code;             // code zone, after all patching
    std::vector<uint8_t> string_constants; // string-constant zone
    std::vector<uint8_t> data;             // data zone
    int32_t integer_variables = 0;         // zone sizes
    int32_t string_variables = 0;
    std::vector<POSITION_RECORD> positions; // position map in address order

    // Machine addresses of the variable zones (they follow code, constants and data).
    uint32_t integer_base() const {
        return (uint32_t)(code.size() + string_constants.size() + data.size());
    }
    uint32_t string_base() const { return integer_base() + (uint32_t)integer_variables; }
    uint32_t data_base() const { return (uint32_t)(code.size() + string_constants.size()); }
};

// Runs the compiler phases over text the way the driver does, keeping what the tests inspect.
inline COMPILED compile_text(const std::string &text) {
    COMPILED c;
    const std::string &path = write_source(text);
    begin_emission();
    clear_compile_error();
    if (open_source(path.c_str()) == 0) {
        c.result = parse_application();
        close_source();
        if (c.result == 0) c.result = finish_emission();
    }
    c.message = compile_error.message;
    c.line = compile_error.position.line;
    c.column = compile_error.position.column;
    if (c.result == 0) {
        c.code.assign(code_zone(), code_zone() + current_address());
        c.string_constants.assign(string_constant_zone(),
                                  string_constant_zone() + string_constant_size());
        c.data.assign(data_zone(), data_zone() + data_size());
        c.integer_variables = integer_variables_size();
        c.string_variables = string_variables_size();
        POSITION_RECORD record;
        int32_t address = 0;
        // The walk starts after address 0, the first JUMP, which never has a record.
        while (find_position_after(address, &record) == 0) {
            c.positions.push_back(record);
            address = record.address;
        }
    }
    end_emission();
    return c;
}

// The application image of text (header and zones), empty on a compile error.
inline std::vector<uint8_t> compile_image_of(const std::string &text) {
    const std::string &path = write_source(text);
    uint8_t *image = nullptr;
    int size = 0;
    std::vector<uint8_t> result;
    if (compile_to_image(path.c_str(), &image, &size) == 0) result.assign(image, image + size);
    free(image);
    return result;
}

// Expected code, assembled: code() << OP_PUSH_1 << u32(5) ...
struct CODE {
    std::vector<uint8_t> bytes;
    CODE &op(int opcode) {
        bytes.push_back((uint8_t)opcode);
        return *this;
    }
    CODE &u8(int value) {
        bytes.push_back((uint8_t)value);
        return *this;
    }
    CODE &u16(int value) {
        bytes.push_back((uint8_t)value);
        bytes.push_back((uint8_t)(value >> 8));
        return *this;
    }
    CODE &u32(uint32_t value) {
        for (int i = 0; i < 4; i++) bytes.push_back((uint8_t)(value >> (8 * i)));
        return *this;
    }
    CODE &op32(int opcode, uint32_t value) { return op(opcode).u32(value); }
    size_t size() const { return bytes.size(); }
};

inline std::string hex(const std::vector<uint8_t> &bytes) {
    std::string s;
    char b[4];
    for (uint8_t v : bytes) {
        snprintf(b, sizeof b, "%02X ", v);
        s += b;
    }
    return s;
}

} // namespace parser_test
