// `run --export-html`: the page written for an application (its title, the .run bytes it
// carries, read back with coreutils' base64), the failures that write no page, and a run built
// without the web player refusing the option.
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#ifndef CONSOLE_WEB_PLAYER_BUILT
// A build that says nothing about the web player counts as one without it: the four tests that
// need a page then skip themselves, and only the refusal test does its work.
#define CONSOLE_WEB_PLAYER_BUILT 0
#endif

namespace {

const std::string RUN = std::string(CONSOLE_BINARY_DIR) + "/console/run/run";
// The program loops forever, so an export that comes back with a status cannot have waited for it
// to end.
const char *const HELLO = "proc main() {\n"
                          "  screen(64, 32);\n"
                          "  print(\"hi\");\n"
                          "  while (1) sync();\n"
                          "}\n";

// Each test writes a source into its scratch folder, hands it to export_page and then judges the
// exit status, the error text and the files left behind. Tests that look inside the page use
// carried to cut out the encoded application, and let base64 decode it so that the comparison does
// not rest on the project's own code.
class Export : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture object for each test, so a test can check that a file is
    // absent without meeting the output of another one.
    SCRATCH scratch{"export-test"};

    void SetUp() override {
        // A skip or a fatal failure in SetUp also keeps the test body from running, so the bodies
        // can rely on both the program and the folder.
        if (access(RUN.c_str(), X_OK) != 0) GTEST_SKIP() << "run is not built";
        ASSERT_FALSE(scratch.dir.empty());
    }

    // Without any display: exporting needs none.
    PROGRAM_RESULT export_page(const std::string &source, const std::string &html) {
        PROGRAM_RUN how;
        how.display = false;
        return run_program({RUN, "--export-html=" + html, source}, how);
    }

    // The text between the application's script tags.
    static std::string carried(const std::string &page) {
        // With `id="application">QUJD</script>` the tag is found at 0, from becomes 17, the
        // closing tag stands at 21, and the 4 characters QUJD are returned. A page without the
        // opening tag gives an empty string; one without the closing tag gives everything up to
        // its end, since substr cuts an overlong count.
        const std::string open = "id=\"application\">";
        size_t from = page.find(open);
        if (from == std::string::npos) return "";
        from += open.size();
        return page.substr(from, page.find("</script>", from) - from);
    }
};

TEST_F(Export, ThePageCarriesTheRunFileAndIsTitledAfterTheSource) {
    if (!CONSOLE_WEB_PLAYER_BUILT) GTEST_SKIP() << "run was built without the web player";
    // The space in the name has to survive in the title, in the name of the compiled file and on
    // the way through the command line.
    std::string source = scratch.path("hello game.txt"), html = scratch.path("hello.html");
    ASSERT_TRUE(write_file(source, HELLO));
    PROGRAM_RESULT r = export_page(source, html);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string page = read_file(html);
    EXPECT_LT(page.size(), 1000000u);
    EXPECT_NE(page.find("<title>hello game</title>"), std::string::npos);
    EXPECT_EQ(page.find("@@CONSOLE_"), std::string::npos);
    // The page runs nothing itself, but `run` compiles as it always does, next to the source.
    std::string run_file = read_file(scratch.path("hello game.run"));
    // An empty file would equal the decoding of an empty text, and the comparison at the end would
    // prove nothing.
    ASSERT_FALSE(run_file.empty());
    ASSERT_TRUE(write_file(scratch.path("carried.b64"), carried(page)));
    PROGRAM_RESULT decoded = run_program({"base64", "-d", scratch.path("carried.b64")});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_EQ(decoded.out, run_file);
}

TEST_F(Export, TheTitleIsEscapedForTheMarkup) {
    if (!CONSOLE_WEB_PLAYER_BUILT) GTEST_SKIP() << "run was built without the web player";
    std::string source = scratch.path("a&<b>\"'.v2.txt"), html = scratch.path("t.html");
    ASSERT_TRUE(write_file(source, HELLO));
    ASSERT_EQ(export_page(source, html).status, 0);
    std::string page = read_file(html);
    // Only the last extension is dropped, so `.v2` stays in the title while `.txt` goes. The name
    // holds the five characters that need an entity in markup: ampersand, both angle brackets and
    // both quotes.
    EXPECT_NE(page.find("<title>a&amp;&lt;b&gt;&quot;&#39;.v2</title>"), std::string::npos);
    // The source places name the file in a JSON string that no markup can end.
    EXPECT_NE(
        page.find("{\"source\": \"a\\u0026\\u003cb\\u003e\\u0022'.v2.txt\", \"map\": [9,2,3,"),
        std::string::npos);
    // The raw name must not turn up anywhere in the page, not just in the two places checked
    // above.
    EXPECT_EQ(page.find("a&<b>"), std::string::npos);
}

TEST_F(Export, ACompiledApplicationIsExportedAsItIs) {
    if (!CONSOLE_WEB_PLAYER_BUILT) GTEST_SKIP() << "run was built without the web player";
    std::string source = scratch.path("game.txt");
    ASSERT_TRUE(write_file(source, HELLO));
    // This first export is here for its side effect: it leaves game.run beside the source, which
    // is the input of the second export.
    ASSERT_EQ(export_page(source, scratch.path("first.html")).status, 0);
    std::string run_file = scratch.path("game.run"), html = scratch.path("second.html");
    std::string before = read_file(run_file);
    PROGRAM_RESULT r = export_page(run_file, html);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string page = read_file(html);
    EXPECT_EQ(read_file(run_file), before); // nothing compiled again
    EXPECT_NE(page.find("<title>game</title>"), std::string::npos);
    // Without the source, no source places.
    EXPECT_NE(page.find("{\"source\": \"game.run\", \"map\": []}"), std::string::npos);
    ASSERT_TRUE(write_file(scratch.path("carried.b64"), carried(page)));
    PROGRAM_RESULT decoded = run_program({"base64", "-d", scratch.path("carried.b64")});
    EXPECT_EQ(decoded.out, before);
}

TEST_F(Export, FailuresWriteNoPage) {
    if (!CONSOLE_WEB_PLAYER_BUILT) GTEST_SKIP() << "run was built without the web player";
    struct CASE {
        const char *what, *source_text, *html, *message;
    } cases[] = {
        {"compile error", "proc main() {\n  nonsense\n}\n", "bad.html", "app.txt:3:1: error:"},
        {"missing folder", HELLO, "no/such/folder/x.html", "cannot write"},
    };
    for (const CASE &c : cases) {
        std::string source = scratch.path("app.txt"), html = scratch.path(c.html);
        ASSERT_TRUE(write_file(source, c.source_text));
        PROGRAM_RESULT r = export_page(source, html);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        EXPECT_FALSE(file_exists(html)) << c.what;
    }
}

TEST_F(Export, WithoutThePlayerTheOptionIsRefused) {
    // The condition is the reverse of the one in the other tests, so a given build runs either
    // this test or those.
    if (CONSOLE_WEB_PLAYER_BUILT) GTEST_SKIP() << "run was built with the web player";
    std::string source = scratch.path("app.txt"), html = scratch.path("app.html");
    ASSERT_TRUE(write_file(source, HELLO));
    PROGRAM_RESULT r = export_page(source, html);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("web player was not built"), std::string::npos) << r.err;
    EXPECT_FALSE(file_exists(html));
    EXPECT_FALSE(file_exists(scratch.path("app.run"))); // nothing was compiled either
}

} // namespace
