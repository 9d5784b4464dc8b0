// Declarations as text: which `image` and `data` declarations are found (top level only, not
// in comments, strings or routines), their spans, a data body's bytes and its errors, and a
// save that replaces one declaration atomically, keeps every other byte and the file's mode,
// and refuses a file that changed since it was read.
#include "console/lib/declaration_text.h"
#include "tests/support/files.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

const std::string SOURCE = "// data fake { 1 }\n"
                           "var data_x;\n"
                           "image ball (8 * 2, 4 colours) { \"X  X\" \"} {\" }\n"
                           "DATA tune { 1 2 // } in a comment\n"
                           "  0x1F \"ab\" }\n"
                           "proc main() {\n"
                           "  var s$;\n"
                           "  s$ = \"data inner { 3 }\";\n"
                           "  if (1) { data_x = 1; }\n"
                           "}\n"
                           "data\n  last{255}";

TEST(DeclarationText, FindsTopLevelDeclarations) {
    std::vector<DECLARATION> list = find_declarations(SOURCE);
    ASSERT_EQ(list.size(), 3u);
    struct EXPECTED {
        int kind;
        const char *name, *text;
        int line;
    } expected[] = {
        {DECLARATION_IMAGE, "ball", "image ball (8 * 2, 4 colours) { \"X  X\" \"} {\" }", 3},
        {DECLARATION_DATA, "tune", "DATA tune { 1 2 // } in a comment\n  0x1F \"ab\" }", 4},
        {DECLARATION_DATA, "last", "data\n  last{255}", 11},
    };
    for (int k = 0; k < 3; k++) {
        SCOPED_TRACE(expected[k].name);
        EXPECT_EQ(list[k].kind, expected[k].kind);
        EXPECT_EQ(list[k].name, expected[k].name);
        EXPECT_EQ(SOURCE.substr(list[k].start, list[k].end - list[k].start), expected[k].text);
        EXPECT_EQ(list[k].line, expected[k].line);
        EXPECT_EQ(SOURCE[list[k].body_start - 1], '{');
        EXPECT_EQ(SOURCE[list[k].body_end], '}');
    }
    EXPECT_EQ(find_declaration(list, DECLARATION_DATA, "tune"), &list[1]);
    EXPECT_EQ(find_declaration(list, DECLARATION_IMAGE, "tune"), nullptr);
    // A declaration cut off at the end of the text is left out.
    EXPECT_EQ(find_declarations("data a { 1 }\ndata b { 2").size(), 1u);
}

TEST(DeclarationText, DataBytes) {
    struct CASE {
        const char *source;
        std::vector<uint8_t> bytes;
        const char *error; // start of the reason, or null
    } cases[] = {
        {"data a { 0 255 0xff 0X10 }", {0, 255, 255, 16}, nullptr},
        {"data a { \"AB\" 1 // 7\n \"\" 2 }", {65, 66, 1, 2}, nullptr},
        {"data a { \"caf\xc3\xa9\" }", {'c', 'a', 'f', 0xE9}, nullptr}, // UTF-8 source
        {"data a { \"caf\xe9\" }", {'c', 'a', 'f', 0xE9}, nullptr},     // 8-bit source
        {"data a { }", {}, nullptr},
        {"data a {\n 1\n 256 }", {}, "line 3: a number in a data block is 0 to 255"},
        {"data a { 1, 2 }", {}, "line 1: a data block holds numbers and strings only"},
        {"data a { 12x }", {}, "line 1: a number"},
    };
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.source);
        std::vector<DECLARATION> list = find_declarations(c.source);
        ASSERT_EQ(list.size(), 1u);
        std::vector<uint8_t> bytes;
        std::string error;
        bool ok = data_declaration_bytes(c.source, list[0], &bytes, &error);
        EXPECT_EQ(ok, c.error == nullptr) << error;
        if (ok)
            EXPECT_EQ(bytes, c.bytes);
        else
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}

TEST(DeclarationText, SaveReplacesOnlyTheDeclaration) {
    std::string dir = make_scratch_folder("declaration-text");
    ASSERT_FALSE(dir.empty());
    std::string path = dir + "/game.txt";
    ASSERT_TRUE(write_file(path, SOURCE));
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    std::vector<DECLARATION> list = find_declarations(SOURCE);
    const DECLARATION &tune = list[1];
    std::string error;
    ASSERT_EQ(save_declaration(path.c_str(), SOURCE, tune, "data tune {\n  9 8 7\n}", &error), 0)
        << error;
    std::string saved = read_file(path);
    EXPECT_EQ(saved,
              SOURCE.substr(0, tune.start) + "data tune {\n  9 8 7\n}" + SOURCE.substr(tune.end));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // The file changed since SOURCE was read: nothing is written.
    EXPECT_EQ(save_declaration(path.c_str(), SOURCE, tune, "data tune { }", &error), -1);
    EXPECT_NE(error.find("changed since it was read"), std::string::npos) << error;
    EXPECT_EQ(read_file(path), saved);
    // No temporary file is left behind.
    EXPECT_EQ(folder_entries(dir).size(), 1u);
    EXPECT_EQ(save_declaration((dir + "/missing.txt").c_str(), SOURCE, tune, "", &error), -1);
    ASSERT_TRUE(remove_folder(dir));
}

} // namespace
