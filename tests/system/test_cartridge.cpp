// Cartridges (`run --export-cart`): a cartridge of every example is a PNG that ImageMagick and
// Pillow read as the label picture and that runs as its source does; damaged or missing chunks
// are refused with their reason by every command that takes a cartridge; pixeltext converts the
// label; --disassemble reads the application it carries.
#include "tests/support/files.h"
#include "tests/support/picture.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Each test starts the built programs as child processes and judges them from outside, by exit
// status, error text and the files they leave in a scratch folder. A source becomes a PNG through
// cartridge_of; chunks_of then finds the caRt chunk in its bytes, and offsets from that chunk let
// a test compare, hash or damage the payload. Two checksums guard those bytes, one at the end of
// the payload and one after the chunk. A test that edits the payload must mend the inner one
// before the outer, or a different check from the intended one fails.
const std::string RUN = std::string(CONSOLE_BINARY_DIR) + "/console/run/run";
const std::string PIXELTEXT = std::string(CONSOLE_BINARY_DIR) + "/console/pixeltext/pixeltext";
const std::string EXAMPLES = std::string(CONSOLE_SOURCE_DIR) + "/examples";
const char *const COUNTER = "var i;\n"
                            "proc main() {\n"
                            "  screen(64, 32);\n"
                            "  while (1) {\n"
                            "    fill(0, 0, 8, 4, 32 + i % 64);\n"
                            "    i = i + 1;\n"
                            "    sync();\n"
                            "  }\n"
                            "}\n";

// tmp: the temporary folder of the run (empty: the usual one).
PROGRAM_RESULT run_headless(const std::vector<std::string> &args, const std::string &tmp = "") {
    PROGRAM_RUN how;
    how.display = false;
    // Set for this child alone, so that a test can list the folder afterwards and see only what
    // its own runs left there.
    if (!tmp.empty()) how.environment = {"TMPDIR=" + tmp};
    std::vector<std::string> all = {RUN, "--headless"};
    all.insert(all.end(), args.begin(), args.end());
    return run_program(all, how);
}

// The RGB bytes of a picture as Pillow decodes it ("WxH" and the bytes in hex).
std::string pillow_pixels(const std::string &path) {
    // A failed assert in the script ends Python with a non-zero status and its text in r.err.
    // Converting to RGB makes the bytes comparable whether the PNG holds a palette or true colour.
    PROGRAM_RESULT r = run_program(
        {"/usr/bin/python3", "-c",
         "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
         "assert im.format == 'PNG', im.format\n"
         "print('%dx%d' % im.size)\nprint(im.convert('RGB').tobytes().hex())\n",
         path});
    EXPECT_EQ(r.status, 0) << "Pillow (python3-pil) cannot read " << path << ": " << r.err;
    return r.out;
}

// Must give exactly the text that the Python script prints, both newlines included, since the two
// are compared as strings. A byte 0xA7 becomes "a7": 0xA7 >> 4 is 10, the digit a, and 0xA7 & 15
// is 7.
std::string hex_of(const RGB_PICTURE &p) {
    static const char digits[] = "0123456789abcdef";
    std::string out = std::to_string(p.width) + "x" + std::to_string(p.height) + "\n";
    for (uint8_t b : p.rgb) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out + "\n";
}

// The chunks of a PNG: offset, length and type of each.
struct CHUNK {
    // at is the offset of the chunk's length field, and length counts the data alone. The type is
    // therefore at at + 4, the data at at + 8, the CRC at at + 8 + length and the next chunk at at
    // + 12 + length.
    size_t at, length;
    std::string type;
};
std::vector<CHUNK> chunks_of(const std::string &png) {
    std::vector<CHUNK> chunks;
    // Starts after the 8-byte PNG signature and stops when fewer than the 12 bytes of an empty
    // chunk are left. IHDR, with 13 bytes of data, starts at 8, so the second chunk starts at 8 +
    // 12 + 13 = 33.
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint8_t *p = (const uint8_t *)png.data() + at;
        size_t n = size_t(p[0]) << 24 | size_t(p[1]) << 16 | size_t(p[2]) << 8 | p[3];
        chunks.push_back({at, n, png.substr(at + 4, 4)});
        at += 12 + n;
    }
    return chunks;
}

// Overwrites four bytes in place, the most significant first, as PNG stores its numbers:
// 0x01020304 becomes 01 02 03 04. The string must already reach at + 4.
void put_be32(std::string *png, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) (*png)[at + size_t(i)] = char(v >> (24 - 8 * i));
}

// Puts the right CRC (zlib's) on the chunk at c.at after its bytes were changed.
void mend_chunk_crc(std::string *png, const CHUNK &c) {
    // A PNG chunk's CRC covers its type and data but not its length, hence the start at + 4 and
    // the count length + 4. The chunk must still have the place and length that c recorded.
    uLong crc = crc32(0, (const Bytef *)png->data() + c.at + 4, uInt(c.length + 4));
    put_be32(png, c.at + 8 + c.length, uint32_t(crc));
}

// GoogleTest builds a new fixture for each test, so each has its own scratch object. A skip or a
// fatal failure in SetUp keeps the test body from running.
class Cartridge : public ::testing::Test {
  protected:
    SCRATCH scratch{"cartridge-test"};

    void SetUp() override {
        if (access(RUN.c_str(), X_OK) != 0) GTEST_SKIP() << "run is not built";
        ASSERT_FALSE(scratch.dir.empty());
    }

    // Returns the path even when the export failed, because only a non-fatal check can stand in a
    // function that returns a value. The source may be a text, a .run or another cartridge;
    // exporting a text also leaves its .run beside it, which later steps read.
    std::string cartridge_of(const std::string &source, const std::string &name,
                             const std::vector<std::string> &more = {}) {
        std::string png = scratch.path(name);
        std::vector<std::string> args = {"--export-cart=" + png};
        args.insert(args.end(), more.begin(), more.end());
        args.push_back(source);
        PROGRAM_RESULT r = run_headless(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return png;
    }
};

TEST_F(Cartridge, EveryExampleShowsItsLabelAndRunsAsItsSourceDoes) {
    std::vector<std::string> names = example_names(EXAMPLES);
    // Without a minimum, an empty examples folder would let the loop below pass without testing
    // anything.
    ASSERT_GE(names.size(), 5u);
    std::string tmp = scratch.path("tmp");
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        // The example is copied first, so that files written beside a source land in the scratch
        // folder and not among the examples.
        std::string source = scratch.path(name), text = read_file(EXAMPLES + "/" + name);
        ASSERT_TRUE(write_file(source, text));
        // An application that shows the wall clock (now$) shows another time in another run:
        // its pictures are compared by their size only.
        bool clock = text.find("now$") != std::string::npos;
        // Drops a four-character extension: "ball.txt" gives "ball".
        std::string base = name.substr(0, name.size() - 4);
        // The label frame and the seed must equal --frames and --seed of the screenshot run below,
        // or the two pictures would show different moments or different random numbers.
        std::string cart = cartridge_of(source, base + ".png", {"--label-frame=30", "--seed=7"});
        // The label is the screen at the label frame, as a screenshot of the source shows it.
        std::string shot = scratch.path(base + "-source.png");
        PROGRAM_RESULT r = run_headless({"--fast", "--no-save", "--seed=7", "--frames=30",
                                         "--screenshot=" + shot, source});
        ASSERT_EQ(r.status, 0) << r.err;
        RGB_PICTURE from_source;
        ASSERT_TRUE(read_png(shot, &from_source));
        std::string label = pillow_pixels(cart), expected = hex_of(from_source);
        if (clock) {
            // The first line of both texts is the size, as in "320x200", so cutting at the newline
            // leaves the pixels out.
            EXPECT_EQ(label.substr(0, label.find('\n')), expected.substr(0, expected.find('\n')));
        } else {
            EXPECT_EQ(label, expected);
        }
        PROGRAM_RESULT identified = run_program({"identify", cart});
        ASSERT_EQ(identified.status, 0) << "ImageMagick's identify: " << identified.err;
        EXPECT_NE(identified.out.find(" PNG " + std::to_string(from_source.width) + "x" +
                                      std::to_string(from_source.height) + " "),
                  std::string::npos)
            << identified.out;
        // Played from the cartridge, the run is the source's run.
        std::string played = scratch.path(base + "-cart.png");
        // Frame 45 lies beyond the label's frame 30, so the comparison covers play that the label
        // does not show. Only this run gets tmp, which ties anything found there at the end to
        // playing a cartridge.
        r = run_headless({"--fast", "--no-save", "--seed=7", "--frames=45",
                          "--screenshot=" + played, cart},
                         tmp);
        ASSERT_EQ(r.status, 0) << r.err;
        // Reuses the name of the earlier screenshot, which has already been read into from_source.
        r = run_headless({"--fast", "--no-save", "--seed=7", "--frames=45", "--screenshot=" + shot,
                          source});
        ASSERT_EQ(r.status, 0) << r.err;
        if (!clock) {
            EXPECT_EQ(read_file(played), read_file(shot));
        }
    }
    // Nothing of the cartridges' runs is left in the temporary folder.
    EXPECT_TRUE(folder_entries(tmp).empty());
}

TEST_F(Cartridge, ItCarriesTheApplicationItsSourceAndTitle) {
    std::string source = scratch.file("my game.txt", COUNTER);
    std::string cart = cartridge_of(source, "shared.png");
    std::string png = read_file(cart);
    std::vector<CHUNK> chunks = chunks_of(png);
    // The least a cartridge can have is IHDR, one IDAT, caRt and IEND.
    ASSERT_GE(chunks.size(), 4u);
    EXPECT_EQ(chunks.front().type, "IHDR");
    EXPECT_EQ(chunks.back().type, "IEND");
    auto c = std::find_if(chunks.begin(), chunks.end(),
                          [](const CHUNK &k) { return k.type == "caRt"; });
    ASSERT_NE(c, chunks.end());
    // Skips the chunk's length and type, four bytes each, and leaves out the chunk's CRC.
    std::string payload = png.substr(c->at + 8, c->length);
    EXPECT_EQ(payload.substr(0, 4), "CART");
    std::string run_file = read_file(scratch.path("my game.run"));
    ASSERT_FALSE(run_file.empty());
    EXPECT_NE(payload.find("my game"), std::string::npos);
    EXPECT_NE(payload.find(COUNTER), std::string::npos);
    // The search is over std::string, so zero bytes in the .run do not end it. It succeeds only if
    // the payload holds the .run byte for byte, not compressed.
    EXPECT_NE(payload.find(run_file), std::string::npos);
    // The payload's own CRC-32 ends it.
    uLong crc = crc32(0, (const Bytef *)payload.data(), uInt(payload.size() - 4));
    std::string tail = payload.substr(payload.size() - 4);
    EXPECT_EQ(uint32_t(uint8_t(tail[0])) << 24 | uint32_t(uint8_t(tail[1])) << 16 |
                  uint32_t(uint8_t(tail[2])) << 8 | uint8_t(tail[3]),
              uint32_t(crc));
    // --disassemble reads the application it carries, with the source lines of the listing
    // that its source gives (it compiles to the same bytes).
    PROGRAM_RESULT from_run = run_headless({"--disassemble", scratch.path("my game.run")});
    PROGRAM_RESULT from_cart = run_headless({"--disassemble", cart});
    ASSERT_EQ(from_cart.status, 0) << from_cart.err;
    EXPECT_EQ(from_cart.err, "");
    EXPECT_NE(from_run.out.find("; line 5:"), std::string::npos) << from_run.out;
    EXPECT_EQ(from_cart.out, from_run.out);
    // A cartridge of a cartridge carries the same application (with a new label).
    std::string again = cartridge_of(cart, "again.png", {"--label-frame=5"});
    // The label differs, so the chunk may sit at another offset, but the whole payload must
    // reappear unchanged, its closing CRC included.
    EXPECT_NE(read_file(again).find(payload), std::string::npos);
    // pixeltext converts the label.
    PROGRAM_RUN in_folder;
    in_folder.display = false;
    // pixeltext writes image-conversion.txt into its working directory, which must therefore be
    // the scratch folder.
    in_folder.directory = scratch.dir;
    PROGRAM_RESULT converted = run_program({PIXELTEXT, cart}, in_folder);
    ASSERT_EQ(converted.status, 0) << converted.err;
    EXPECT_NE(read_file(scratch.path("image-conversion.txt")).find("(64 * 32,"),
              std::string::npos);
}

TEST_F(Cartridge, ADamagedOrMissingCartridgeIsRefusedWithItsReason) {
    std::string good = read_file(cartridge_of(scratch.file("game.txt", COUNTER), "game.png"));
    std::vector<CHUNK> chunks = chunks_of(good);
    auto c = std::find_if(chunks.begin(), chunks.end(),
                          [](const CHUNK &k) { return k.type == "caRt"; });
    ASSERT_NE(c, chunks.end());
    // Every damaged variant starts from good, so this one set of offsets serves them all.
    const CHUNK cart = *c;
    // Removes the whole chunk, its 12 bytes of length, type and CRC as well as its data; what
    // remains is a well-formed PNG.
    std::string plain = good.substr(0, cart.at) + good.substr(cart.at + 12 + cart.length);
    std::string flipped = good;
    // XOR changes the byte whatever its value was. The chunk's CRC is left stale here, which is
    // the fault this variant shows.
    flipped[cart.at + 8 + cart.length / 2] ^= 0x40;
    std::string payload_damaged = flipped;
    // With the chunk's CRC right again, the damage can only be noticed by the payload's own check.
    mend_chunk_crc(&payload_damaged, cart);
    std::string twice = good.substr(0, cart.at + 12 + cart.length) +
                        good.substr(cart.at, 12 + cart.length) +
                        good.substr(cart.at + 12 + cart.length);
    std::string versioned = good;
    versioned[cart.at + 8 + 7] = 9;
    // The payload's CRC mended too: only the version is wrong.
    uLong crc = crc32(0, (const Bytef *)versioned.data() + cart.at + 8, uInt(cart.length - 4));
    // The payload's CRC must be written before the chunk's, which covers it. For a chunk of 100
    // bytes it is taken over the first 96 and stored at cart.at + 104; the chunk's CRC follows at
    // cart.at + 108.
    put_be32(&versioned, cart.at + 8 + cart.length - 4, uint32_t(crc));
    mend_chunk_crc(&versioned, cart);
    // The reason is a part of the expected message, searched for in standard error, so the wording
    // around it may change.
    struct CASE {
        const char *name;
        std::string bytes;
        const char *reason;
    } cases[] = {
        {"plain", plain, "no caRt chunk"},
        {"flipped", flipped, "cartridge chunk's CRC does not match"},
        {"payload", payload_damaged, "own check (CRC-32 of its payload) does not match"},
        {"cut", good.substr(0, cart.at + cart.length / 2), "cut short"},
        {"twice", twice, "two cartridge chunks"},
        {"version", versioned, "version"},
        {"text", "proc main() {}\n", "not a PNG file"},
    };
    for (const CASE &k : cases) {
        SCOPED_TRACE(k.name);
        std::string path = scratch.path(std::string(k.name) + ".png");
        ASSERT_TRUE(write_file(path, k.bytes));
        // Playing, disassembling and both exports must refuse the file alike. The first argument
        // names the command in a failure message.
        for (const std::vector<std::string> &args :
             std::vector<std::vector<std::string>>{{"--fast", "--frames=2", path},
                                                   {"--disassemble", path},
                                                   {"--export-cart=" + scratch.path("o.png"), path},
                                                   {"--export-html=" + scratch.path("o.html"), path}}) {
            PROGRAM_RESULT r = run_headless(args);
            EXPECT_EQ(r.status, 1) << args[0];
            EXPECT_NE(r.err.find(k.reason), std::string::npos) << args[0] << ": " << r.err;
        }
        // A refused export must not leave an output file behind.
        EXPECT_FALSE(file_exists(scratch.path("o.png")));
        EXPECT_FALSE(file_exists(scratch.path("o.html")));
    }
    PROGRAM_RESULT missing = run_headless({"--fast", scratch.path("none.png")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("No such file"), std::string::npos) << missing.err;
}

TEST_F(Cartridge, ItsSavedMemoryBelongsToItsPayload) {
    std::string source = scratch.file("game.txt", "proc main() {\n  bot_event(str$(stored(0)));\n"
                                                  "  store(0, stored(0) + 1);\n}\n");
    std::string cart = cartridge_of(source, "game.png");
    std::string png = read_file(cart);
    std::vector<CHUNK> chunks = chunks_of(png);
    auto c = std::find_if(chunks.begin(), chunks.end(),
                          [](const CHUNK &k) { return k.type == "caRt"; });
    ASSERT_NE(c, chunks.end());
    char key[32];
    // The expected name is "game-" and the CRC-32 of the whole payload, its own closing CRC
    // included, as eight hex digits: 13 characters, well within key.
    snprintf(key, sizeof key, "game-%08x",
             unsigned(crc32(0, (const Bytef *)png.data() + c->at + 8, uInt(c->length))));
    std::string saved = scratch.path("saved");
    // The application reports slot 0 and then adds one. The first run finds nothing stored and
    // prints 0; the second, a new process, prints 1 only if the value was kept on disk.
    for (const char *expected : {"0\n", "1\n"}) {
        PROGRAM_RESULT r = run_headless({"--fast", "--bot-stdio", "--save-dir=" + saved, cart});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected);
    }
    // Exactly one entry shows that both runs used the same name.
    EXPECT_EQ(folder_entries(saved), std::vector<std::string>{key});
}

TEST_F(Cartridge, EditExtractsTheSourceBesideItAndOverwritesNothing) {
    std::string cart = cartridge_of(scratch.file("my game.txt", COUNTER), "shared.png");
    std::string folder = scratch.path("elsewhere");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // The original "my game.txt" lies in the scratch folder, so the cartridge moves to an empty
    // one, where a source file can only come from extraction.
    ASSERT_EQ(rename(cart.c_str(), (folder + "/shared.png").c_str()), 0);
    cart = folder + "/shared.png";
    std::vector<std::string> edit = {"--edit", "--fast", "--frames=3", cart};
    PROGRAM_RESULT r = run_headless(edit);
    ASSERT_EQ(r.status, 0) << r.err;
    // The extracted file takes its name from the source that was exported, not from shared.png.
    EXPECT_EQ(read_file(folder + "/my game.txt"), COUNTER);
    // Again with the same file there: it is kept and edited.
    r = run_headless(edit);
    EXPECT_EQ(r.status, 0) << r.err;
    // A different file of that name is never overwritten.
    ASSERT_TRUE(write_file(folder + "/my game.txt", "// mine\n"));
    r = run_headless(edit);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("differs from the source"), std::string::npos) << r.err;
    // The refusal must also leave the user's file as it was.
    EXPECT_EQ(read_file(folder + "/my game.txt"), "// mine\n");
    // A cartridge made from a .run alone carries no source to edit.
    std::string from_run = cartridge_of(scratch.path("my game.run"), "bare.png");
    // This .run was left by the first export. Its text source still lies beside it, yet the
    // cartridge must not pick that up.
    r = run_headless({"--edit", "--fast", "--frames=3", from_run});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("carries no source to edit"), std::string::npos) << r.err;
}

} // namespace
