// Keeps the developer documents true where the code can tell: docs/format.md has one row per
// opcode, built-in and run-time error of the tables in code (and none for anything else), and
// every `make` target that CONTRIBUTING.md names exists in the Makefile, and the picture of
// docs/internals.md is what its script draws.
#include <gtest/gtest.h>

#include <map>
// GCC 12 sees uninitialised members inside <regex>'s own std::function moves when optimising
// with the sanitizers (a false positive in the library, not in this file).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "console/run/vm/builtin_table.h"
#include "console/run/vm/machine.h"
#include "console/run/vm/opcodes.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

const std::string SOURCE_DIR = CONSOLE_SOURCE_DIR;

// The rows "| NUMBER | NAME | ..." of the table under the heading `heading` of a Markdown text
// (up to the next heading): number -> the second cell, backquotes taken off.
std::map<long, std::string> table_rows(const std::string &text, const std::string &heading) {
    std::map<long, std::string> rows;
    std::istringstream s(text);
    std::string line;
    bool inside = false;
    static const std::regex ROW(R"(^\|\s*(-?[0-9]+)\s*\|\s*`?([^`|]*?)`?\s*\|.*)");
    while (std::getline(s, line)) {
        if (line.rfind("#", 0) == 0) {
            inside = line == heading;
            continue;
        }
        std::smatch m;
        if (inside && std::regex_match(line, m, ROW)) rows[std::stol(m[1])] = m[2];
    }
    return rows;
}

// Checks the rows of a document table against the rows the code defines.
void expect_rows(const std::map<long, std::string> &documented,
                 const std::map<long, std::string> &defined, const std::string &table) {
    for (const auto &[number, name] : defined) {
        auto row = documented.find(number);
        if (row == documented.end())
            ADD_FAILURE() << table << " " << number << " (" << name
                          << ") has no row in docs/format.md: add \"| " << number << " | `" << name
                          << "` | ... |\"";
        else
            EXPECT_EQ(name, row->second) << table << " " << number << " in docs/format.md";
    }
    for (const auto &[number, name] : documented)
        EXPECT_TRUE(defined.count(number)) << "docs/format.md describes " << table << " " << number
                                           << " (" << name << "), which the code does not define";
}

TEST(Docs, FormatDescribesEveryOpcodeBuiltInAndError) {
    std::string format = read_file(SOURCE_DIR + "/docs/format.md");
    ASSERT_FALSE(format.empty());

    std::map<long, std::string> opcodes;
    for (const OPCODE_INFO &o : OPCODE_TABLE) opcodes[o.opcode] = o.name;
    expect_rows(table_rows(format, "### Instructions"), opcodes, "opcode");

    std::map<long, std::string> builtins;
    for (const BUILTIN_SIGNATURE &b : BUILTIN_SIGNATURES) builtins[b.number] = b.name;
    expect_rows(table_rows(format, "### Built-ins"), builtins, "built-in");

    std::map<long, std::string> errors;
    for (int code = -1; code > -RUN_ERROR_COUNT; code--) errors[code] = run_error_message(code);
    expect_rows(table_rows(format, "### Run-time errors"), errors, "run-time error");
}

TEST(Docs, ContributingNamesOnlyMakeTargetsThatExist) {
    std::string guide = read_file(SOURCE_DIR + "/CONTRIBUTING.md");
    std::string makefile = read_file(SOURCE_DIR + "/Makefile");
    ASSERT_FALSE(guide.empty());
    ASSERT_FALSE(makefile.empty());
    // Rule lines: "target other-target: prerequisites" at the start of a line.
    std::set<std::string> targets;
    static const std::regex RULE(
        R"(^([A-Za-z0-9_.%-]+(?:[ \t]+[A-Za-z0-9_.%-]+)*)[ \t]*:([^=]|$).*)");
    std::istringstream m(makefile);
    std::string line;
    while (std::getline(m, line)) {
        std::smatch match;
        if (!std::regex_match(line, match, RULE)) continue;
        std::istringstream names(match[1]);
        std::string name;
        while (names >> name) targets.insert(name);
    }
    ASSERT_TRUE(targets.count("test")) << "the Makefile's rules were not found";
    // The commands of the guide: inline code spans and the lines of fenced blocks that start
    // with `make`; their words without '=' or a leading '-' are targets.
    std::vector<std::string> commands;
    static const std::regex SPAN("`(make[ \t][^`]*)`");
    for (auto it = std::sregex_iterator(guide.begin(), guide.end(), SPAN);
         it != std::sregex_iterator(); ++it)
        commands.push_back((*it)[1]);
    std::istringstream g(guide);
    bool fenced = false;
    while (std::getline(g, line)) {
        if (line.rfind("```", 0) == 0) fenced = !fenced;
        size_t first = line.find_first_not_of(" \t");
        if (fenced && first != std::string::npos && line.compare(first, 5, "make ") == 0)
            commands.push_back(line.substr(first));
    }
    int named = 0;
    for (const std::string &command : commands) {
        std::istringstream words(command);
        std::string word;
        words >> word; // make
        while (words >> word && word != "&&" && word != ";" && word != "|" && word != "#") {
            if (word.find('=') != std::string::npos || word[0] == '-') continue;
            named++;
            EXPECT_TRUE(targets.count(word)) << "CONTRIBUTING.md names `make " << word
                                             << "`, which the Makefile has no rule for";
        }
    }
    EXPECT_GT(named, 0) << "CONTRIBUTING.md names no make target";
}

// The SVG is committed next to the script that draws it; a change to one without the other
// would leave the picture describing something else.
TEST(Docs, PipelinePictureIsWhatItsScriptDraws) {
    PROGRAM_RESULT r = run_program({"python3", SOURCE_DIR + "/docs/pipeline.py"});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(read_file(SOURCE_DIR + "/docs/pipeline.svg"), r.out)
        << "run python3 docs/pipeline.py > docs/pipeline.svg and commit both";
}

} // namespace
