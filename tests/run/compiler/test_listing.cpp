// Listing tests: golden listings for a failed and a successful compilation (date line masked),
// long lines listed whole under their own numbers, errors without position, and the diagnostic
// line on stderr.
#include "console/run/compiler/emit.h"
#include "console/run/compiler/compiler.h"
#include "console/run/compiler/listing.h"
#include "console/run/vm/opcodes.h"
#include "tests/support/files.h"
#include "tests/support/scratch.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <fstream>
#include <cctype>
#include <sstream>
#include <string>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The date and time of "GENERATED AT: DD/MM/YYYY hh:mm:ss" as the 19 characters after the
// label, checked for their shape; empty when there is no such line.
std::string date_of(const std::string &text, size_t *at = nullptr) {
    static const char LABEL[] = "GENERATED AT: ";
    size_t start = text.find(LABEL);
    if (start == std::string::npos) return "";
    start += sizeof LABEL - 1;
    std::string date = text.substr(start, 19);
    const char *shape = "99/99/9999 99:99:99";
    if (date.size() != 19) return "";
    for (int i = 0; i < 19; i++) {
        if (shape[i] == '9' ? !isdigit((unsigned char)date[i]) : date[i] != shape[i]) return "";
    }
    if (at != nullptr) *at = start;
    return date;
}

std::string mask_date(const std::string &text) {
    size_t at;
    if (date_of(text, &at).empty()) return text;
    return text.substr(0, at) + "DD/MM/YYYY hh:mm:ss" + text.substr(at + 19);
}

// Works in a fresh folder with relative paths, so that the title line does not depend on it.
class ListingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        old_folder = cwd;
        folder = make_scratch_folder("listing");
        ASSERT_FALSE(folder.empty());
        ASSERT_EQ(chdir(folder.c_str()), 0);
        begin_emission();
    }
    void TearDown() override {
        end_emission();
        ASSERT_EQ(chdir(old_folder.c_str()), 0);
        ASSERT_TRUE(remove_folder(folder));
    }
    void write_source(const std::string &name, const std::string &text) { write_file(name, text); }
    std::string golden(const std::string &name) {
        return read_file(std::string(CONSOLE_SOURCE_DIR) + "/tests/run/compiler/data/" + name);
    }
    std::string old_folder;
    std::string folder;
};

TEST_F(ListingTest, FailedCompilationGolden) {
    write_source("demo.txt", "proc main() {\n    var x;\n    x = 1\n}\n");
    testing::internal::CaptureStderr();
    write_listing("demo.txt", 4, 1, "';' expected");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "demo.txt:4:1: error: ';' expected\n}\n^\n");
    EXPECT_EQ(mask_date(read_file("demo.lis")), golden("listing_error.lis"));
}

TEST_F(ListingTest, SuccessfulCompilationGolden) {
    write_source("prog.txt", "proc main() {\n  a[i] = b / c;\n  x = y % z;\n  for (i = 0;\n"
                             "       i < 3; a[i]++) { }\n}");
    // Code addresses in ascending order; 25 comes out of line order and is still listed under
    // its own line 3, 40 lies behind the last line.
    add_position(10, {5, 2});
    add_position(12, {9, 2});
    add_position(20, {3, 4});
    add_position(25, {7, 3});
    add_position(30, {20, 5});
    add_position(40, {2, 9});
    testing::internal::CaptureStderr();
    write_listing("prog.txt", 0, 0, "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(mask_date(read_file("prog.lis")), golden("listing_success.lis"));
}

// A real compilation: every PC block names an instruction that can fail at run time, under
// the source place it came from.
TEST_F(ListingTest, CompiledProgramGolden) {
    write_source("real.txt", "var a[3], s$;\n"
                             "func half(x) {\n"
                             "  return x / 2;\n"
                             "}\n"
                             "proc main() {\n"
                             "  var i;\n"
                             "  for (i = 0; i < 3; i++) a[i] = half(i * 4);\n"
                             "  s$ = \"n\" + str$(a[2] % 5);\n"
                             "  print(s$);\n"
                             "}\n");
    std::string run_path;
    ASSERT_EQ(compile_application("real.txt", &run_path), 0) << compile_error.message;
    std::string listing = mask_date(read_file("real.lis"));
    EXPECT_EQ(listing, golden("listing_compiled.lis"));
    uint8_t *image = nullptr;
    int size = 0;
    ASSERT_EQ(compile_to_image("real.txt", &image, &size), 0);
    int blocks = 0;
    for (size_t at = listing.find("*** PC="); at != std::string::npos;
         at = listing.find("*** PC=", at + 1)) {
        int pc = atoi(listing.c_str() + at + 7);
        ASSERT_LT(64 + pc, size);
        uint8_t opcode = image[64 + pc];
        EXPECT_TRUE(opcode == OP_DIV || opcode == OP_MOD || opcode == OP_CHECK_INDEX ||
                    opcode == OP_CONCAT || opcode == OP_CALL_BUILTIN || opcode == OP_NO_RETURN)
            << "PC=" << pc << " opcode " << (int)opcode;
        blocks++;
    }
    free(image);
    EXPECT_EQ(blocks, 8);
}

TEST_F(ListingTest, LongLineListedWhole) {
    // 1200 bytes, read in pieces of 511, 511 and 178 bytes, are still one numbered line, so the
    // error of source line 2 is marked under the line "  y".
    write_source("long", std::string(1200, 'x') + "\n  y\n");
    testing::internal::CaptureStderr();
    write_listing("long", 2, 3, "syntax error");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "long:2:3: error: syntax error\n  y\n  ^\n");
    EXPECT_EQ(mask_date(read_file("long.lis")), golden("listing_long.lis"));
}

TEST_F(ListingTest, MarkersRepeatTheTabsOfTheirLine) {
    // Column 4 of "\tx\t+y" is the '+': the marker keeps both tabs so that a viewer expanding
    // them puts the caret under it. Places behind the last line stand under plain dashes.
    write_source("tabs", "proc main() {\n\tx\t+y\n");
    testing::internal::CaptureStderr();
    write_listing("tabs", 2, 4, "syntax error");
    testing::internal::GetCapturedStderr();
    std::string listing = mask_date(read_file("tabs.lis"));
    EXPECT_NE(listing.find("     2 | \tx\t+y\n---------\t-\t^\n***ERROR: syntax error\n"),
              std::string::npos)
        << listing;
    testing::internal::CaptureStderr();
    write_listing("tabs", 3, 2, "';' expected");
    testing::internal::GetCapturedStderr();
    listing = mask_date(read_file("tabs.lis"));
    EXPECT_NE(listing.find("+y\n----------^\n***ERROR: ';' expected\n"), std::string::npos)
        << listing;
}

TEST_F(ListingTest, LongLastLineWithoutLineFeed) {
    // The error stands on the long last line itself, beyond its first piece.
    write_source("tail", "a\n" + std::string(600, ' ') + "b");
    testing::internal::CaptureStderr();
    write_listing("tail", 2, 601, "syntax error");
    testing::internal::GetCapturedStderr();
    std::string listing = mask_date(read_file("tail.lis"));
    std::string body = "     1 | a\n     2 | " + std::string(600, ' ') + "b\n" +
                       std::string(609, '-') + "^\n***ERROR: syntax error\n\n";
    ASSERT_GE(listing.size(), body.size());
    EXPECT_EQ(listing.substr(listing.size() - body.size()), body);
}

TEST_F(ListingTest, NulBytesKeepTheLineNumbers) {
    // The scanner skips a NUL like a space, so the line after it is still line 3 for the
    // compiler; the listing copies the bytes and keeps the numbering.
    write_source("nul.txt", std::string("a\n b\0c\n d\n", 10));
    add_position(10, {2, 3});
    write_listing("nul.txt", 0, 0, "");
    std::string listing = read_file("nul.lis");
    std::string body =
        std::string("     1 | a\n     2 |  b\0c\n     3 |  d\n", 37) + "----------^\n*** PC=10\n\n";
    ASSERT_GE(listing.size(), body.size());
    EXPECT_EQ(listing.substr(listing.size() - body.size()), body);
}

TEST_F(ListingTest, ErrorsWithoutPositionAndBeyondTheEnd) {
    write_source("p.txt", "proc main() {}");
    testing::internal::CaptureStderr();
    write_listing("p.txt", 0, 0, "application exceeds 32K");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "p.txt: error: application exceeds 32K\n");
    std::string listing = mask_date(read_file("p.lis"));
    EXPECT_EQ(listing, "LISTING of p.txt\n================\n\n\nERROR: application exceeds 32K\n"
                       "GENERATED AT: DD/MM/YYYY hh:mm:ss\n\n     1 | proc main() {}\n");

    // Line 1, column 1 is a place like any other.
    testing::internal::CaptureStderr();
    write_listing("p.txt", 1, 1, "end of source expected");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "p.txt:1:1: error: end of source expected\nproc main() {}\n^\n");
    listing = mask_date(read_file("p.lis"));
    EXPECT_EQ(listing, "LISTING of p.txt\n================\n\n\nERROR: end of source expected\n"
                       "AT LINE: 1 COLUMN: 1\nGENERATED AT: DD/MM/YYYY hh:mm:ss\n\n"
                       "     1 | proc main() {}\n---------^\n***ERROR: end of source expected\n\n");

    // An error on the line after the last one (at the end of the source).
    write_listing("p.txt", 2, 1, "'}' expected");
    listing = mask_date(read_file("p.lis"));
    EXPECT_NE(listing.find("AT LINE: 2 COLUMN: 1\n"), std::string::npos);
    EXPECT_NE(listing.find("     1 | proc main() {}\n---------^\n***ERROR: '}' expected\n\n"),
              std::string::npos);

    // A folder as the source is not listed.
    ASSERT_EQ(mkdir("folder.d", 0700), 0);
    write_listing("folder.d", 0, 0, "cannot open folder.d");
    EXPECT_EQ(mask_date(read_file("folder.lis")),
              "LISTING of folder.d\n===================\n\n\nERROR: cannot open folder.d\n"
              "GENERATED AT: DD/MM/YYYY hh:mm:ss\n\n");

    // A source that cannot be opened leaves no listing behind (the error is on stderr).
    write_listing("gone.txt", 0, 0, "cannot open gone.txt");
    EXPECT_FALSE(file_exists("gone.lis"));
    EXPECT_EQ(written_error_listing(), nullptr);
}

TEST_F(ListingTest, ListingNamesAndRealDate) {
    ASSERT_EQ(mkdir("dir.v2", 0700), 0);
    write_source("dir.v2/prog", "x\n");
    write_listing("dir.v2/prog", 0, 0, "");
    EXPECT_EQ(access("dir.v2/prog.lis", F_OK), 0);
    // A source named like its listing is not overwritten.
    write_source("self.lis", "keep\n");
    write_listing("self.lis", 1, 1, "x");
    EXPECT_EQ(read_file("self.lis"), "keep\n");
    // The date line holds a plausible local date.
    std::string listing = read_file("dir.v2/prog.lis");
    std::string date = date_of(listing);
    ASSERT_FALSE(date.empty()) << listing;
    time_t t = time(nullptr);
    struct tm local;
    localtime_r(&t, &local);
    EXPECT_EQ(std::stoi(date.substr(6, 4)), local.tm_year + 1900);
    EXPECT_EQ(std::stoi(date.substr(3, 2)), local.tm_mon + 1);
}

} // namespace
