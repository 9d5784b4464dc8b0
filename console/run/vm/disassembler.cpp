// The disassembler: unpacks and checks a .run file with the loader's own steps, then walks the
// code zone instruction by instruction through OPCODE_TABLE, naming built-ins from the built-in
// table and quoting the string constants that PUSH_I32 operands point at.
#include "console/run/vm/disassembler.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "console/lib/allocation.h"
#include "console/lib/byte_order.h"
#include "console/run/vm/app_image.h"
#include "console/run/vm/machine.h"

namespace {

// A `*** PC=` mark of the listing: the code address and the source line listed above it.
struct LISTING_MARK {
    uint32_t address;
    int line;
    const char *text; // the line's source text inside the listing, length bytes
    size_t length;
};

// Reads a decimal number at p (before end) into *value; the first byte after it, or null when
// there is no number or it is beyond limit.
const char *read_number(const char *p, const char *end, uint64_t limit, uint64_t *value) {
    const char *start = p;
    uint64_t v = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        v = v * 10 + (uint64_t)(*p++ - '0');
        if (v > limit) return nullptr;
    }
    *value = v;
    return p > start ? p : nullptr;
}

// The marks in address order, the first of an address kept. The listing numbers each source
// line as "%6d | text" and writes the marks of a line under it.
std::vector<LISTING_MARK> read_marks(const char *listing, size_t size) {
    std::vector<LISTING_MARK> marks;
    int line = 0;
    const char *text = "";
    size_t length = 0;
    const char *end = listing + size;
    for (const char *p = listing; p < end;) {
        const char *eol = (const char *)memchr(p, '\n', (size_t)(end - p));
        if (!eol) eol = end;
        const char *q = p;
        while (q < eol && *q == ' ') q++;
        uint64_t number = 0;
        if (const char *after = read_number(q, eol, 1000000000, &number);
            after && eol - after >= 3 && memcmp(after, " | ", 3) == 0) {
            line = (int)number;
            text = after + 3;
            length = (size_t)(eol - text);
        } else if (line > 0 && eol - p > 7 && memcmp(p, "*** PC=", 7) == 0) {
            if (read_number(p + 7, eol, UINT32_MAX, &number) == eol)
                marks.push_back({(uint32_t)number, line, text, length});
        }
        p = eol + 1;
    }
    std::stable_sort(marks.begin(), marks.end(), [](const LISTING_MARK &a, const LISTING_MARK &b) {
        return a.address < b.address;
    });
    auto same = [](const LISTING_MARK &a, const LISTING_MARK &b) { return a.address == b.address; };
    marks.erase(std::unique(marks.begin(), marks.end(), same), marks.end());
    return marks;
}

// The zone bounds of the header, as the machine's registers hold them.
struct ZONES {
    uint32_t entry, code_end, constant_end, data_end, integer_end, string_end;
};

// Start addresses of the string constants (a length word, then the bytes), in order.
std::vector<uint32_t> constant_starts(const uint8_t *memory, const ZONES &z) {
    std::vector<uint32_t> starts;
    uint32_t at = z.code_end;
    while (z.constant_end - at >= 4) {
        uint32_t length = load_le32(memory + at);
        if (length > z.constant_end - at - 4) break;
        starts.push_back(at);
        at += 4 + length;
    }
    return starts;
}

// A string as a quoted literal: quote and backslash escaped, other bytes outside printable
// ASCII as \xHH, so that the output is one line of plain text whatever the constant holds.
void write_quoted(FILE *out, const uint8_t *bytes, uint32_t length) {
    fputc('"', out);
    for (uint32_t i = 0; i < length; i++) {
        uint8_t c = bytes[i];
        if (c == '"' || c == '\\')
            fprintf(out, "\\%c", c);
        else if (c == '\n')
            fputs("\\n", out);
        else if (c == '\t')
            fputs("\\t", out);
        else if (c < 0x20 || c >= 0x7F)
            fprintf(out, "\\x%02X", c);
        else
            fputc(c, out);
    }
    fputc('"', out);
}

// A source line as it is, with control bytes (a carriage return, an escape) shown as '?'.
void write_source_text(FILE *out, const char *text, size_t length) {
    for (size_t i = 0; i < length; i++) {
        unsigned char c = (unsigned char)text[i];
        fputc(c < 0x20 && c != '\t' ? '?' : c, out);
    }
}

// The relation of a CMP_INT / CMP_STR mask, by its three bits.
const char *const RELATION_NAMES[8] = {"never", "<", "=", "<=", ">", "<>", ">=", "always"};

const char *zone_name(const ZONES &z, uint32_t address) {
    if (address < z.code_end) return "code";
    if (address < z.constant_end) return "string constant";
    if (address < z.data_end) return "data";
    if (address < z.integer_end) return "integer variable";
    if (address < z.string_end) return "string variable";
    return "outside the zones";
}

// The operands of the instruction at pc (wholly inside the code zone) after its mnemonic.
void write_operands(FILE *out, const uint8_t *memory, const ZONES &z,
                    const std::vector<uint32_t> &constants, uint32_t pc) {
    const uint8_t *o = memory + pc + 1;
    switch ((OPCODE)memory[pc]) {
    case OP_PUSH_I32: {
        uint32_t v = load_le32(o);
        fprintf(out, "%d", (int32_t)v);
        if (std::binary_search(constants.begin(), constants.end(), v)) {
            fputs("  ", out);
            write_quoted(out, memory + v + 4, load_le32(memory + v));
        } else if (v >= z.constant_end && v < z.string_end) {
            fprintf(out, "  (%s)", zone_name(z, v));
        }
        break;
    }
    case OP_PUSH_I8:
        fprintf(out, "%d", (int8_t)o[0]);
        break;
    case OP_PUSH_I16:
        fprintf(out, "%d", (int16_t)(o[0] | o[1] << 8));
        break;
    case OP_STORE: {
        uint32_t a = load_le32(o);
        fprintf(out, "%u  (%s)", a, zone_name(z, a));
        break;
    }
    case OP_CHECK_INDEX:
        fprintf(out, "%u", load_le32(o));
        break;
    case OP_CMP_INT:
    case OP_CMP_STR:
        fprintf(out, "%u  (%s)", o[0], RELATION_NAMES[o[0] & 7]);
        break;
    case OP_CALL_BUILTIN: {
        unsigned number = (unsigned)(o[0] | o[1] << 8);
        fprintf(out, "%u  %s", number,
                number < (unsigned)BUILTIN_COUNT ? BUILTIN_SIGNATURES[number].name
                                                 : "(no such built-in)");
        break;
    }
    case OP_AND_JUMP:
    case OP_OR_JUMP:
    case OP_JUMP_TRUE:
    case OP_JUMP_FALSE:
    case OP_JUMP:
    case OP_CALL: {
        uint32_t target = load_le32(o);
        fprintf(out, "%u", target);
        if (target >= z.code_end) fprintf(out, "  (%s)", zone_name(z, target));
        break;
    }
    case OP_RETURN:
        fprintf(out, "integers %u+%u, strings %u+%u", load_le32(o), load_le32(o + 4),
                load_le32(o + 8), load_le32(o + 12));
        break;
    default:
        break;
    }
}

void write_header(FILE *out, const uint8_t *bytes, uint32_t count, const uint8_t *header,
                  const ZONES &z) {
    fprintf(out, "header\n");
    fprintf(out, "  storage               %s, %u bytes in the file\n",
            bytes[0] == APP_STORED ? "stored" : "deflated", count);
    fprintf(out, "  magic                 0x%08X\n", app_header_word(header, APP_OFFSET_MAGIC));
    fprintf(out, "  version               %u\n", app_header_word(header, APP_OFFSET_VERSION));
    fprintf(out, "  checksum              0x%08X\n", app_header_word(header, APP_OFFSET_CHECKSUM));
    fprintf(out, "  entry                 %u\n", z.entry);
    fprintf(out, "  code                  0 .. %u\n", z.code_end);
    fprintf(out, "  string constants      %u .. %u\n", z.code_end, z.constant_end);
    fprintf(out, "  data                  %u .. %u\n", z.constant_end, z.data_end);
    fprintf(out, "  integer variables     %u .. %u\n", z.data_end, z.integer_end);
    fprintf(out, "  string variables      %u .. %u\n", z.integer_end, z.string_end);
}

} // namespace

const char *disassemble_application(const uint8_t *bytes, uint32_t count, const char *listing,
                                    size_t listing_size, FILE *out) {
    uint8_t *memory = (uint8_t *)allocate_zeroed(MACHINE_MEMORY_SIZE, 1);
    if (!memory) return "no memory for the machine";
    uint8_t header[APP_HEADER_SIZE];
    if (unpack_application(bytes, count, header, memory) != 0) {
        release(memory);
        return load_failure_reason();
    }
    ZONES z = {app_header_word(header, APP_OFFSET_ENTRY),
               app_header_word(header, APP_OFFSET_CODE_END),
               app_header_word(header, APP_OFFSET_STRING_CONSTANT_END),
               app_header_word(header, APP_OFFSET_DATA_END),
               app_header_word(header, APP_OFFSET_INTEGER_VARIABLE_END),
               app_header_word(header, APP_OFFSET_STRING_VARIABLE_END)};
    std::vector<LISTING_MARK> marks =
        listing && listing_size ? read_marks(listing, listing_size) : std::vector<LISTING_MARK>();
    std::vector<uint32_t> constants = constant_starts(memory, z);
    write_header(out, bytes, count, header, z);
    fprintf(out, "code\n");
    size_t next_mark = 0, marks_shown = 0;
    for (uint32_t pc = 0; pc < z.code_end;) {
        while (next_mark < marks.size() && marks[next_mark].address < pc) next_mark++;
        if (next_mark < marks.size() && marks[next_mark].address == pc) {
            const LISTING_MARK &m = marks[next_mark++];
            fprintf(out, "; line %d: ", m.line);
            write_source_text(out, m.text, m.length);
            fputc('\n', out);
            marks_shown++;
        }
        uint8_t op = memory[pc];
        uint32_t left = z.code_end - pc - 1;
        if (op >= OPCODE_COUNT || OPCODE_TABLE[op].operand_bytes > left) {
            // A byte that starts no instruction, or one whose operands the zone cuts off: shown
            // as a byte, and the walk goes on with the next.
            fprintf(out, "%8u  .byte          0x%02X  ; %s\n", pc, op,
                    op >= OPCODE_COUNT ? "no such opcode" : "operands cut off by the zone end");
            pc++;
            continue;
        }
        if (OPCODE_TABLE[op].operand_bytes == 0) {
            fprintf(out, "%8u  %s\n", pc, OPCODE_TABLE[op].name);
        } else {
            fprintf(out, "%8u  %-13s  ", pc, OPCODE_TABLE[op].name);
            write_operands(out, memory, z, constants, pc);
            fputc('\n', out);
        }
        pc += 1 + OPCODE_TABLE[op].operand_bytes;
    }
    if (marks_shown < marks.size())
        fprintf(out,
                "; %zu listing marks name no instruction's address: the listing is not "
                "this file's\n",
                marks.size() - marks_shown);
    release(memory);
    return nullptr;
}

int disassemble_file(const char *run_path, FILE *out) {
    uint8_t *bytes;
    uint32_t count;
    if (read_run_file(run_path, &bytes, &count) != 0) {
        fprintf(stderr, "run: cannot disassemble %s: %s\n", run_path, load_failure_reason());
        return -1;
    }
    // The listing beside the file: a missing or unreadable one only leaves out the source lines.
    std::vector<char> listing;
    size_t length = strlen(run_path);
    if (length > 4 && strcmp(run_path + length - 4, ".run") == 0) {
        std::string path(run_path, length - 4);
        path += ".lis";
        if (FILE *f = fopen(path.c_str(), "rbe")) {
            char buffer[65536];
            size_t n;
            while ((n = fread(buffer, 1, sizeof buffer, f)) > 0 && listing.size() < (64u << 20))
                listing.insert(listing.end(), buffer, buffer + n);
            fclose(f);
        }
    }
    const char *failure =
        disassemble_application(bytes, count, listing.data(), listing.size(), out);
    release(bytes);
    if (!failure) return 0;
    fprintf(stderr, "run: cannot disassemble %s: %s\n", run_path, failure);
    return -1;
}
