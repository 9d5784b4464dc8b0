// `run --disassemble` on the examples and on crafted files: the header it prints is the file's
// (read back with zlib), every instruction is decoded and follows the one before, the listing's
// PC marks fall on instruction starts with their source lines, string constants are quoted as
// the image holds them, and a file the loader refuses is refused with the loader's reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include <zlib.h>

#include "console/run/vm/app_image.h"
#include "console/run/vm/opcodes.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace {

const std::string RUN = std::string(CONSOLE_BINARY_DIR) + "/console/run/run";
const std::string SOURCE_DIR = CONSOLE_SOURCE_DIR;

PROGRAM_RESULT disassemble(const std::string &path) {
    PROGRAM_RUN how;
    how.display = false;
    return run_program({RUN, "--disassemble", path}, how);
}

// The image of a .run file (header and body), unpacked with zlib; empty when it is no image.
std::vector<uint8_t> image_of(const std::vector<uint8_t> &file) {
    if (file.empty()) return {};
    if (file[0] == APP_STORED) return std::vector<uint8_t>(file.begin() + 1, file.end());
    std::vector<uint8_t> image(1 << 23);
    z_stream z = {};
    if (inflateInit2(&z, -15) != Z_OK) return {};
    z.next_in = const_cast<uint8_t *>(file.data() + 1);
    z.avail_in = uInt(file.size() - 1);
    z.next_out = image.data();
    z.avail_out = uInt(image.size());
    int r = inflate(&z, Z_FINISH);
    image.resize(z.total_out);
    inflateEnd(&z);
    return r == Z_STREAM_END ? image : std::vector<uint8_t>();
}

uint32_t word_at(const std::vector<uint8_t> &bytes, size_t at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

// What the disassembly says: header values by name, the instructions, the source lines shown.
struct INSTRUCTION {
    uint32_t address;
    std::string mnemonic, operands;
    int line; // the "; line N:" shown just before it, 0 when none
};
struct DISASSEMBLY {
    std::map<std::string, std::string> header;
    std::vector<INSTRUCTION> code;
    std::vector<std::string> notes; // other "; " lines of the code part
};

DISASSEMBLY parse(const std::string &text) {
    DISASSEMBLY d;
    std::istringstream s(text);
    std::string line;
    bool in_code = false;
    int pending_line = 0;
    while (std::getline(s, line)) {
        if (line == "code") {
            in_code = true;
        } else if (!in_code && line.rfind("  ", 0) == 0) {
            size_t gap = line.find("  ", 2);
            size_t value = line.find_first_not_of(' ', gap);
            if (gap != std::string::npos && value != std::string::npos)
                d.header[line.substr(2, gap - 2)] = line.substr(value);
        } else if (in_code && line.rfind("; line ", 0) == 0) {
            pending_line = std::stoi(line.substr(7));
        } else if (in_code && line.rfind("; ", 0) == 0) {
            d.notes.push_back(line);
        } else if (in_code) {
            std::istringstream l(line);
            INSTRUCTION i;
            l >> i.address >> i.mnemonic;
            std::getline(l, i.operands);
            size_t first = i.operands.find_first_not_of(' ');
            i.operands = first == std::string::npos ? "" : i.operands.substr(first);
            i.line = pending_line;
            pending_line = 0;
            d.code.push_back(i);
        }
    }
    return d;
}

// The PC marks of a listing: code address -> the number of the source line it stands under
// (the first mark of an address).
std::map<uint32_t, int> listing_marks(const std::string &listing) {
    std::map<uint32_t, int> marks;
    std::istringstream s(listing);
    std::string line;
    int number = 0;
    while (std::getline(s, line)) {
        size_t bar = line.find(" | ");
        if (bar != std::string::npos && bar >= 6 &&
            line.find_first_not_of(" 0123456789") == bar + 1)
            number = std::stoi(line.substr(0, bar));
        else if (line.rfind("*** PC=", 0) == 0)
            marks.emplace(uint32_t(std::stoul(line.substr(7))), number);
    }
    return marks;
}

// The table row of a mnemonic, null for none.
const OPCODE_INFO *opcode_named(const std::string &mnemonic) {
    for (const OPCODE_INFO &o : OPCODE_TABLE)
        if (mnemonic == o.name) return &o;
    return nullptr;
}

// The quoted form the disassembler gives a string constant.
std::string quoted(const uint8_t *bytes, uint32_t length) {
    std::string q = "\"";
    for (uint32_t i = 0; i < length; i++) {
        uint8_t c = bytes[i];
        char hex[8];
        if (c == '"' || c == '\\')
            q += std::string("\\") + char(c);
        else if (c == '\n')
            q += "\\n";
        else if (c == '\t')
            q += "\\t";
        else if (c < 0x20 || c >= 0x7F)
            snprintf(hex, sizeof hex, "\\x%02X", c), q += hex;
        else
            q += char(c);
    }
    return q + "\"";
}

class Disassemble : public ::testing::Test {
  protected:
    void SetUp() override { dir = make_scratch_folder("disassemble"); }
    void TearDown() override { remove_folder(dir); }
    std::string dir;
};

TEST_F(Disassemble, EveryExampleIsDecodedInStepWithItsListing) {
    std::vector<std::string> names = example_names(SOURCE_DIR + "/examples");
    ASSERT_FALSE(names.empty());
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        std::string source = dir + "/" + name, base = source.substr(0, source.size() - 4);
        ASSERT_TRUE(write_file(source, read_file(SOURCE_DIR + "/examples/" + name)));
        PROGRAM_RESULT r = disassemble(source);
        ASSERT_EQ(0, r.status) << r.err;
        // The compiled file gives the same disassembly as its source.
        PROGRAM_RESULT again = disassemble(base + ".run");
        EXPECT_EQ(0, again.status) << again.err;
        EXPECT_EQ(r.out, again.out);

        std::vector<uint8_t> file = read_bytes(base + ".run");
        std::vector<uint8_t> image = image_of(file);
        ASSERT_GE(image.size(), size_t(APP_HEADER_SIZE));
        const uint8_t *body = image.data() + APP_HEADER_SIZE;
        uint32_t code_end = word_at(image, APP_OFFSET_CODE_END);
        uint32_t constant_end = word_at(image, APP_OFFSET_STRING_CONSTANT_END);
        DISASSEMBLY d = parse(r.out);
        char text[64];
        snprintf(text, sizeof text, "0x%08X", word_at(image, APP_OFFSET_CHECKSUM));
        EXPECT_EQ(text, d.header["checksum"]);
        EXPECT_EQ(std::to_string(word_at(image, APP_OFFSET_ENTRY)), d.header["entry"]);
        EXPECT_EQ("0 .. " + std::to_string(code_end), d.header["code"]);
        EXPECT_EQ(std::to_string(word_at(image, APP_OFFSET_DATA_END)) + " .. " +
                      std::to_string(word_at(image, APP_OFFSET_INTEGER_VARIABLE_END)),
                  d.header["integer variables"]);
        EXPECT_EQ(std::string(file[0] == APP_STORED ? "stored" : "deflated") + ", " +
                      std::to_string(file.size()) + " bytes in the file",
                  d.header["storage"]);

        // Each instruction starts where the one before ended, the last ends the code zone, and
        // every opcode byte was one of the table's.
        ASSERT_FALSE(d.code.empty());
        uint32_t next = 0;
        std::map<uint32_t, const INSTRUCTION *> at;
        for (const INSTRUCTION &i : d.code) {
            const OPCODE_INFO *o = opcode_named(i.mnemonic);
            ASSERT_TRUE(o) << "undecoded at " << i.address << ": " << i.mnemonic;
            ASSERT_EQ(next, i.address);
            ASSERT_EQ(body[i.address], o->opcode) << "at " << i.address;
            next = i.address + 1 + o->operand_bytes;
            at[i.address] = &i;
            // A pushed string constant is shown as the image holds it.
            if (i.mnemonic == "PUSH_I32") {
                uint32_t v = word_at(image, APP_HEADER_SIZE + i.address + 1);
                if (v >= code_end && v < constant_end) {
                    EXPECT_EQ(std::to_string(v) + "  " +
                                  quoted(body + v + 4, word_at(image, APP_HEADER_SIZE + v)),
                              i.operands);
                }
            }
        }
        EXPECT_EQ(code_end, next);
        EXPECT_TRUE(d.notes.empty()) << d.notes[0];

        // Every PC mark of the listing names an instruction, shown under the mark's line.
        std::map<uint32_t, int> marks = listing_marks(read_file(base + ".lis"));
        EXPECT_FALSE(marks.empty());
        for (const auto &[address, line] : marks) {
            ASSERT_TRUE(at.count(address)) << "PC=" << address << " starts no instruction";
            EXPECT_EQ(line, at[address]->line) << "PC=" << address;
        }
        size_t shown = std::count_if(d.code.begin(), d.code.end(),
                                     [](const INSTRUCTION &i) { return i.line != 0; });
        EXPECT_EQ(marks.size(), shown);
    }
}

// A stored image of the given code and string-constant zones, with a valid header.
std::vector<uint8_t> stored_file(const std::vector<uint8_t> &code,
                                 const std::vector<uint8_t> &constants) {
    std::vector<uint8_t> file(1 + APP_HEADER_SIZE + code.size() + constants.size(), 0);
    file[0] = APP_STORED;
    std::copy(code.begin(), code.end(), file.begin() + 1 + APP_HEADER_SIZE);
    std::copy(constants.begin(), constants.end(), file.begin() + 1 + APP_HEADER_SIZE + code.size());
    uint8_t *h = file.data() + 1;
    uint32_t code_end = uint32_t(code.size()), data_end = code_end + uint32_t(constants.size());
    uint32_t words[] = {APP_MAGIC,    APP_VERSION,  0, 0, code_end, data_end, data_end,
                        data_end + 8, data_end + 16};
    for (int i = 0; i < 9; i++)
        for (int b = 0; b < 4; b++) h[4 * i + b] = uint8_t(words[i] >> (8 * b));
    uLong sum = adler32(1, h, 8);
    sum = adler32(sum, h + 12, APP_HEADER_SIZE - 12);
    sum = adler32(sum, h + APP_HEADER_SIZE, data_end);
    for (int b = 0; b < 4; b++) h[8 + b] = uint8_t(sum >> (8 * b));
    return file;
}

TEST_F(Disassemble, CraftedCodeIsShownByteForByteWhereItIsNoInstruction) {
    // A string constant with every kind of byte, a push of it, a byte that is no opcode, and a
    // jump that the zone end cuts off.
    std::string text = "a\"b\\c\n\t\x01\xC3\xA9~";
    std::vector<uint8_t> constants = {uint8_t(text.size()), 0, 0, 0};
    constants.insert(constants.end(), text.begin(), text.end());
    std::vector<uint8_t> code = {OP_PUSH_I32, 12,   0,         0,       0, OP_CMP_INT,
                                 6,           0xFF, OP_PUSH_1, OP_JUMP, 0, 0};
    ASSERT_TRUE(write_bytes(dir + "/crafted.run", stored_file(code, constants)));
    PROGRAM_RESULT r = disassemble(dir + "/crafted.run");
    ASSERT_EQ(0, r.status) << r.err;
    std::string expected_code =
        "code\n"
        "       0  PUSH_I32       12  \"a\\\"b\\\\c\\n\\t\\x01\\xC3\\xA9~\"\n"
        "       5  CMP_INT        6  (>=)\n"
        "       7  .byte          0xFF  ; no such opcode\n"
        "       8  PUSH_1\n"
        "       9  .byte          0x1D  ; operands cut off by the zone end\n"
        "      10  .byte          0x00  ; operands cut off by the zone end\n"
        "      11  .byte          0x00  ; operands cut off by the zone end\n";
    size_t from = r.out.find("code\n");
    ASSERT_NE(std::string::npos, from) << r.out;
    EXPECT_EQ(expected_code, r.out.substr(from));
}

TEST_F(Disassemble, FilesTheLoaderRefusesAreRefusedWithItsReason) {
    std::vector<uint8_t> good = stored_file({OP_PUSH_0, OP_NO_RETURN}, {});
    std::vector<uint8_t> damaged = good;
    damaged[APP_HEADER_SIZE + 1] ^= 1;
    std::vector<uint8_t> foreign = good;
    foreign[1] ^= 0xFF;
    struct CASE {
        const char *name;
        std::vector<uint8_t> bytes;
        const char *reason;
    } cases[] = {
        {"empty", {}, "the file is empty"},
        {"checksum", damaged, "checksum mismatch"},
        {"magic", foreign, "not a console application"},
        {"short", {APP_STORED, 1, 2, 3}, "too short for an application"},
        {"deflate", {APP_DEFLATED, 0xFF, 0xFF, 0xFF}, "broken compressed image"},
    };
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir + "/" + c.name + ".run";
        ASSERT_TRUE(write_bytes(path, c.bytes));
        PROGRAM_RESULT r = disassemble(path);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("", r.out);
        EXPECT_NE(std::string::npos, r.err.find(c.reason)) << r.err;
    }
    PROGRAM_RESULT missing = disassemble(dir + "/missing.run");
    EXPECT_EQ(1, missing.status);
    EXPECT_NE(std::string::npos, missing.err.find("No such file")) << missing.err;
}

} // namespace
