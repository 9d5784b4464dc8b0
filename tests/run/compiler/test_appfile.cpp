// Application file tests: the .run of a minimal program checked against zlib and accepted by
// the loader, the 32K limit at its exact edge, older .run files surviving failures, and the
// names derived from the source path.
#include "console/lib/adler32.h"
#include "console/run/compiler/appfile.h"
#include "console/run/compiler/compiler.h"
#include "console/run/vm/machine.h"
#include "console/run/vm/opcodes.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Compiles short sources in a scratch folder, then checks the return value, compile_error, the
// captured diagnostic and the files left behind. compile wraps compile_application for the tests;
// unpack turns a written file back into its image, whose little-endian fields u32 reads. For the
// size limit, noise_for_size calls run_size_for repeatedly until a source gives the wanted file
// size. compile_error is global and describes the latest compilation, so it is read before the
// next one. Each load that succeeds is followed by release_machine.
uint32_t u32(const std::string &bytes, size_t at) {
    return (uint32_t)(uint8_t)bytes[at] | (uint32_t)(uint8_t)bytes[at + 1] << 8 |
           (uint32_t)(uint8_t)bytes[at + 2] << 16 | (uint32_t)(uint8_t)bytes[at + 3] << 24;
}

// Python's zlib is the independent oracle: it unpacks the image inside a .run file (raw
// inflate when the flag says so) and computes the Adler-32 the header must hold.
struct UNPACKED {
    std::string image;
    uint32_t checksum = 0;
};

UNPACKED unpack(const std::string &run_path) {
    // The Adler-32 leaves out bytes 8 to 11 of the image, where the header stores the checksum
    // itself. The script puts its four result bytes before the image on standard output.
    PROGRAM_RESULT python = run_program(
        {"python3", "-c",
         "import sys, zlib\n"
         "d = open(sys.argv[1], \"rb\").read()\n"
         "i = d[1:] if d[0] == 0 else zlib.decompress(d[1:], -15)\n"
         "sys.stdout.buffer.write(zlib.adler32(i[0:8] + i[12:]).to_bytes(4, \"little\") + i)",
         run_path});
    EXPECT_EQ(python.status, 0) << python.err;
    UNPACKED result;
    if (python.out.size() < 4) return result;
    result.checksum = u32(python.out, 0);
    result.image = python.out.substr(4);
    return result;
}

class AppfileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = make_scratch_folder("appfile");
        ASSERT_FALSE(folder.empty());
        set_synchronous_mode(true);
    }
    // Folders a test made read-only are made writable again first.
    void TearDown() override { ASSERT_TRUE(remove_folder(folder)); }
    // Compiles quietly (the diagnostic line of a failure is captured).
    int compile(const std::string &source, std::string *run_path = nullptr) {
        std::string path;
        testing::internal::CaptureStderr();
        int result = compile_application(source.c_str(), &path);
        diagnostics = testing::internal::GetCapturedStderr();
        if (run_path != nullptr) *run_path = path;
        return result;
    }
    std::string folder;
    std::string diagnostics;
};

TEST_F(AppfileTest, MinimalProgram) {
    std::string source = folder + "/prog.txt";
    write_file(source, "proc main() { }\n");
    std::string run_path;
    ASSERT_EQ(compile(source, &run_path), 0) << compile_error.message;
    EXPECT_EQ(run_path, folder + "/prog.run");
    EXPECT_TRUE(file_exists(folder + "/prog.lis"));
    EXPECT_EQ(folder_entries(folder),
              (std::vector<std::string>{"prog.dbg", "prog.lis", "prog.run", "prog.txt"}));
    std::string file = read_file(run_path);
    UNPACKED unpacked = unpack(run_path);
    const std::string &image = unpacked.image;
    ASSERT_EQ(image.size(), 64u + 22u);
    // Stored or deflated, whichever is not longer.
    if (file[0] == 1) {
        EXPECT_LE(file.size(), 1u + image.size());
    } else {
        EXPECT_EQ(file[0], 0);
        EXPECT_EQ(file.size(), 1u + image.size());
    }
    EXPECT_EQ(u32(image, 0), 0x14C276A6u);
    EXPECT_EQ(u32(image, 4), 2u);
    EXPECT_EQ(u32(image, 8), unpacked.checksum);
    EXPECT_EQ(u32(image, 12), 0u);
    for (int field = 16; field <= 32; field += 4) EXPECT_EQ(u32(image, field), 22u) << field;
    EXPECT_EQ(image.substr(36, 28), std::string(28, '\0'));
    // JUMP 5; RETURN with both range starts relocated to the end of the data zone (22) and
    // both sizes 0.
    const uint8_t code[22] = {
        OP_JUMP, 5, 0, 0, 0, OP_RETURN, 22, 0, 0, 0, 0, 0, 0, 0, 22, 0, 0, 0, 0, 0, 0, 0,
    };
    EXPECT_EQ(image.substr(64), std::string((const char *)code, 22));

    // The loader takes the file as written and in the other storage form; a changed reserved
    // byte fails the checksum.
    ASSERT_EQ(load_application((const uint8_t *)file.data(), (uint32_t)file.size(), 640, 480), 0);
    EXPECT_EQ(run_machine_sync(1000), 1);
    release_machine();
    std::string stored = std::string(1, '\0') + image;
    ASSERT_EQ(load_application((const uint8_t *)stored.data(), (uint32_t)stored.size(), 640, 480),
              0);
    release_machine();
    stored[1 + 40] ^= 1;
    EXPECT_EQ(load_application((const uint8_t *)stored.data(), (uint32_t)stored.size(), 640, 480),
              -1);
}

TEST_F(AppfileTest, CompressesWhenShorter) {
    std::string source = folder + "/big.txt";
    std::string text = "data d {\n";
    // Forty strings of 400 equal letters, cycling through a, b and c, put 16000 bytes into the
    // data zone without length words or terminators, which is what the image size below counts.
    for (int i = 0; i < 40; i++) text += std::string("\"") + std::string(400, 'a' + i % 3) + "\"\n";
    text += "}\nproc main() { }\n";
    write_file(source, text);
    std::string run_path;
    ASSERT_EQ(compile(source, &run_path), 0) << compile_error.message;
    std::string file = read_file(run_path);
    EXPECT_EQ(file[0], 1);
    EXPECT_LT(file.size(), 2000u);
    UNPACKED unpacked = unpack(run_path);
    ASSERT_EQ(unpacked.image.size(), 64u + 22u + 16000u);
    EXPECT_EQ(u32(unpacked.image, 8), unpacked.checksum);
    ASSERT_EQ(load_application((const uint8_t *)file.data(), (uint32_t)file.size(), 640, 480), 0);
    release_machine();
}

// A program whose data block is n bytes that do not compress.
std::string incompressible_program(int n) {
    // The fixed seed gives the same bytes on every call, so the noise for n is the start of the
    // noise for n + 1 and file sizes can be compared between calls.
    std::mt19937 random(7);
    std::string text = "data noise {\n";
    while (n > 0) {
        int count = n < 400 ? n : 400;
        text += '"';
        for (int i = 0; i < count; i++) {
            char c;
            // A NUL, a quote or a line break inside the string could cut the text short or end the
            // literal, so these values are drawn again.
            do c = (char)(random() & 0xff);
            while (c == 0 || c == '"' || c == '\r' || c == '\n');
            text += c;
        }
        text += "\"\n";
        n -= count;
    }
    return text + "}\nproc main() { }\n";
}

// The size of the .run file for a noise block of n bytes, measured without writing it.
int run_size_for(const std::string &source, int n) {
    write_file(source, incompressible_program(n));
    uint8_t *image = nullptr;
    int image_size = 0;
    if (compile_to_image(source.c_str(), &image, &image_size) != 0) return -1;
    uint8_t *file = nullptr;
    int file_size = -1;
    // Just the size matters here. The search also asks for 32769 bytes, one over the limit, so it
    // goes around compile_application, which refuses such a program.
    pack_application(image, image_size, &file, &file_size);
    free(image);
    free(file);
    return file_size;
}

// A noise block length whose .run file has exactly target bytes, or -1.
int noise_for_size(const std::string &source, int target) {
    // Starts from the fixed cost of the stored form: 1 flag byte, 64 of header and 22 of code make
    // 87, so a target of 32768 starts at 32681.
    int n = target - 87;
    for (int step = 0; step < 200; step++) {
        int size = run_size_for(source, n);
        if (size == target) return n;
        int difference = target - size;
        // A deflated size need not grow byte for byte with the noise. A gap above 8 is jumped in
        // one go, a smaller one is closed by single bytes: 20 short adds 20, 3 short adds 1.
        n += difference > 8 || difference < -8 ? difference : (difference > 0 ? 1 : -1);
    }
    return -1;
}

TEST_F(AppfileTest, SizeLimitAtItsEdge) {
    std::string source = folder + "/edge.txt";
    int fits = noise_for_size(source, 32768);
    int too_large = noise_for_size(source, 32769);
    ASSERT_GT(fits, 0);
    ASSERT_GT(too_large, 0);
    // Exactly 32768 bytes is written.
    write_file(source, incompressible_program(fits));
    std::string run_path;
    ASSERT_EQ(compile(source, &run_path), 0) << compile_error.message;
    EXPECT_EQ(read_file(run_path).size(), 32768u);
    EXPECT_EQ(unpack(run_path).image.size(), 64u + 22u + (size_t)fits);
    // One more byte fails, without position, and leaves the older file alone.
    write_file(source, incompressible_program(too_large));
    EXPECT_EQ(compile(source), -1);
    EXPECT_STREQ(compile_error.message, "application exceeds 32K");
    EXPECT_EQ(compile_error.position.line, 0); // no position
    EXPECT_EQ(compile_error.position.column, 0);
    // The note after the error names the declaration that took the room.
    EXPECT_EQ(diagnostics, source + ": error: application exceeds 32K\n" + source +
                               ": note: the largest declarations (bytes before compression): "
                               "noise " + std::to_string(too_large) + "\n");
    EXPECT_EQ(read_file(run_path).size(), 32768u);
    EXPECT_EQ(folder_entries(folder),
              (std::vector<std::string>{"edge.dbg", "edge.lis", "edge.run", "edge.txt"}));
}

TEST_F(AppfileTest, OlderRunSurvivesFailures) {
    std::string source = folder + "/prog.txt";
    std::string run = folder + "/prog.run";
    write_file(run, "older");
    // A compile error.
    write_file(source, "proc main() {\n  x = 1;\n}\n");
    EXPECT_EQ(compile(source), -1);
    EXPECT_EQ(read_file(run), "older");
    EXPECT_EQ(diagnostics.rfind(source + ":2:", 0), 0u) << diagnostics;
    EXPECT_NE(read_file(folder + "/prog.lis").find("ERROR: "), std::string::npos);
    // The file cannot take its name: a folder that cannot go holds it. The temporary file goes.
    write_file(source, "proc main() { }\n");
    ASSERT_EQ(rename(run.c_str(), (folder + "/saved").c_str()), 0);
    ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
    write_file(run + "/keep", "x");
    EXPECT_EQ(compile(source), -1);
    EXPECT_EQ(std::string(compile_error.message), "cannot create " + run + ": Is a directory");
    EXPECT_EQ(read_file(run + "/keep"), "x");
    EXPECT_EQ(folder_entries(folder),
              (std::vector<std::string>{"prog.lis", "prog.run", "prog.txt", "saved"}));
    ASSERT_TRUE(remove_folder(run));
    ASSERT_EQ(rename((folder + "/saved").c_str(), run.c_str()), 0);
    // A short write: the file size limit stops the write of a 9000-byte file.
    write_file(source, incompressible_program(9000));
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    struct rlimit small = old_limit;
    small.rlim_cur = 4096;
    signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int result = compile(source);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(std::string(compile_error.message), "cannot write to " + run + ": File too large");
    EXPECT_EQ(read_file(run), "older");
    EXPECT_EQ(folder_entries(folder),
              (std::vector<std::string>{"prog.lis", "prog.run", "prog.txt"}));
    // A folder that cannot be written to.
    if (geteuid() != 0) {
        std::string locked = folder + "/locked";
        ASSERT_EQ(mkdir(locked.c_str(), 0700), 0);
        write_file(locked + "/p.txt", "proc main() { }\n");
        write_file(locked + "/p.run", "older");
        ASSERT_EQ(chmod(locked.c_str(), 0500), 0);
        EXPECT_EQ(compile(locked + "/p.txt"), -1);
        EXPECT_EQ(std::string(compile_error.message),
                  "cannot create " + locked + "/p.run: Permission denied");
        EXPECT_EQ(read_file(locked + "/p.run"), "older");
    }
}

TEST_F(AppfileTest, NamesFromTheSourcePath) {
    const char *program = "proc main() { }\n";
    ASSERT_EQ(mkdir((folder + "/dir.v2").c_str(), 0700), 0);
    const struct {
        std::string source;
        std::string run;
    } cases[] = {
        {"prog.txt", "prog.run"},
        {"prog", "prog.run"},
        {"two.dots.src", "two.dots.run"},
        {"dir.v2/plain", "dir.v2/plain.run"},
        {"dir.v2/named.txt", "dir.v2/named.run"},
        {".hidden", ".hidden.run"},
        {".hidden.txt", ".hidden.run"},
        {"dir.v2/.plain", "dir.v2/.plain.run"},
    };
    for (const auto &c : cases) {
        write_file(folder + "/" + c.source, program);
        std::string run_path;
        ASSERT_EQ(compile(folder + "/" + c.source, &run_path), 0) << c.source;
        EXPECT_EQ(run_path, folder + "/" + c.run);
        EXPECT_TRUE(file_exists(run_path));
        std::string lis = run_path.substr(0, run_path.size() - 4) + ".lis";
        EXPECT_TRUE(file_exists(lis)) << lis;
    }
    // No path is cut: a source in folders far beyond 250 characters compiles beside itself.
    std::string deep = folder;
    for (int i = 0; i < 12; i++) {
        deep += "/" + std::string(100, char('a' + i));
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    }
    std::string name = std::string(240, 'n') + ".txt";
    write_file(deep + "/" + name, program);
    std::string run_path;
    ASSERT_EQ(compile(deep + "/" + name, &run_path), 0) << compile_error.message;
    std::string base = deep + "/" + std::string(240, 'n');
    EXPECT_EQ(run_path, base + ".run");
    EXPECT_TRUE(file_exists(base + ".run"));
    EXPECT_TRUE(file_exists(base + ".lis"));
    EXPECT_EQ(folder_entries(deep).size(), 4u); // the source, .run, .lis and .dbg
    // A path the system refuses gives the reason, and nothing is written elsewhere.
    std::string too_long = deep;
    while (too_long.size() < 4200) too_long += "/" + std::string(200, 'x');
    EXPECT_EQ(compile(too_long + "/p.txt", &run_path), -1);
    EXPECT_NE(std::string(compile_error.message).find("File name too long"), std::string::npos)
        << compile_error.message;
    EXPECT_EQ(folder_entries(deep).size(), 4u); // the source, .run, .lis and .dbg
}

TEST_F(AppfileTest, SourceIsNeverOverwritten) {
    std::string source = folder + "/self.run";
    write_file(source, "proc main() { }\n");
    EXPECT_EQ(compile(source), -1);
    EXPECT_EQ(std::string(compile_error.message),
              "cannot create " + folder + "/self.run: it is the source");
    EXPECT_EQ(read_file(source), "proc main() { }\n");
}

TEST_F(AppfileTest, MissingSource) {
    std::string source = folder + "/missing.txt";
    std::string run_path;
    EXPECT_EQ(compile(source, &run_path), -1);
    const std::string message = "cannot open " + source + ": No such file or directory";
    EXPECT_EQ(std::string(compile_error.message), message);
    EXPECT_EQ(diagnostics, source + ": error: " + message + "\n");
    EXPECT_EQ(run_path, folder + "/missing.run");
    EXPECT_FALSE(file_exists(run_path));
    EXPECT_FALSE(file_exists(folder + "/missing.lis")) << "a listing of a missing source";
}

// Sources that are not read: beyond 64 MB (refused before reading: a sparse file of 4 GB costs
// nothing), a device that never ends, a FIFO without a writer; each says why, writes no .run.
// A byte-order mark at the start is no text: the source compiles and columns stay right.
TEST_F(AppfileTest, SourcesBoundedAndAByteOrderMarkSkipped) {
    std::string big = folder + "/big.txt";
    write_file(big, "proc main() { }\n");
    ASSERT_EQ(truncate(big.c_str(), off_t(4) << 30), 0);
    std::string fifo = folder + "/fifo.txt", zero = folder + "/zero.txt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
    struct {
        std::string source, reason;
    } cases[] = {
        {big, "larger than 64 MB"}, {zero, "not a regular file"}, {fifo, "not a regular file"}};
    for (auto &c : cases) {
        std::string run_path;
        EXPECT_EQ(compile(c.source, &run_path), -1) << c.source;
        EXPECT_EQ(std::string(compile_error.message), "cannot open " + c.source + ": " + c.reason);
        EXPECT_FALSE(file_exists(run_path)) << run_path;
    }
    EXPECT_LT(read_file(folder + "/big.lis").size(), 4096u);
    std::string marked = folder + "/marked.txt";
    write_file(marked, "\xEF\xBB\xBFproc main() {\n  x = 1;\n}\n");
    EXPECT_EQ(compile(marked), -1);
    EXPECT_EQ(diagnostics.rfind(marked + ":2:3: error:", 0), 0u) << diagnostics;
    write_file(marked, "\xEF\xBB\xBF  x = 1;\n");
    EXPECT_EQ(compile(marked), -1);
    EXPECT_EQ(diagnostics.rfind(marked + ":1:3: error:", 0), 0u) << diagnostics;
    EXPECT_NE(read_file(folder + "/marked.lis").find("     1 |   x = 1;\n-----------^"),
              std::string::npos)
        << read_file(folder + "/marked.lis");
    write_file(marked, "\xEF\xBB\xBFproc main() { }\n");
    EXPECT_EQ(compile(marked), 0) << compile_error.message;
}

TEST_F(AppfileTest, ImageInMemory) {
    std::string source = folder + "/m.txt";
    write_file(source, "var a, s$;\nproc main() { print(\"hi\"); }\n");
    uint8_t *image = nullptr;
    int size = 0;
    ASSERT_EQ(compile_to_image(source.c_str(), &image, &size), 0) << compile_error.message;
    std::string bytes((const char *)image, size);
    free(image);
    uint32_t code_end = u32(bytes, 16);
    EXPECT_EQ(u32(bytes, 20), code_end + 6); // "hi": length word and two bytes
    // The integer variable a takes four bytes and the string variable s$ another four, which moves
    // the last two zone ends.
    EXPECT_EQ(u32(bytes, 28), u32(bytes, 24) + 4);
    EXPECT_EQ(u32(bytes, 32), u32(bytes, 28) + 4);
    // The explicit length of 6 keeps the NUL bytes of the length word; without it the expected
    // string would end after its first byte.
    EXPECT_EQ(bytes.substr(64 + code_end, 6), std::string("\x02\0\0\0hi", 6));
    write_file(folder + "/stored.run", std::string(1, '\0') + bytes);
    EXPECT_EQ(u32(bytes, 8), unpack(folder + "/stored.run").checksum);
    EXPECT_FALSE(file_exists(folder + "/m.run"));
    EXPECT_FALSE(file_exists(folder + "/m.lis"));
    write_file(source, "proc main() { x; }\n");
    EXPECT_EQ(compile_to_image(source.c_str(), &image, &size), -1);
    // image still held the freed address of the first result, so null here shows that the failing
    // call cleared it.
    EXPECT_EQ(image, nullptr);
}

} // namespace
