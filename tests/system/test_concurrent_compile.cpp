// Runs of `run` that compile the same source at the same moment (two terminals, an editor's run
// command beside a watching run): each must succeed, and the .run and .lis on disk must always
// be one compilation's whole file, with no temporary file left behind.
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const std::string RUN = std::string(CONSOLE_BINARY_DIR) + "/console/run/run";

// Starting `run` dominates a round. A sanitized one starts several times slower, so that build
// runs fewer rounds (about 3 s on two cores; a shared temporary name failed within the first
// few), and the plain build runs them all.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int ROUNDS = 60;
#else
constexpr int ROUNDS = 500;
#endif

// The listing with its time stamp masked: compilations differ in nothing else.
std::string masked_listing(std::string text) {
    const std::string stamp = "GENERATED AT: ";
    size_t at = text.find(stamp);
    if (at == std::string::npos) return text;
    size_t end = text.find('\n', at);
    return text.replace(at, end - at, stamp + "DATE");
}

PROGRAM_RESULT compile_and_run(const std::string &source) {
    return run_program({RUN, "--headless", "--fast", "--frames=1", source});
}

TEST(ConcurrentCompile, OverlappingRunsEachSucceedAndLeaveWholeFiles) {
    if (access(RUN.c_str(), X_OK) != 0) GTEST_SKIP() << "run is not built";
    SCRATCH scratch("concurrent-compile");
    // A long listing with a code mark under every line, written while the other compilations
    // write theirs; the program itself ends at once.
    std::string text = "proc main() {\n";
    for (int i = 0; i < 300; i++)
        text += "  ink(" + std::to_string(i % 200) + "); // line " + std::to_string(i) + "\n";
    std::string source = scratch.file("prog.txt", text + "}\n");
    PROGRAM_RESULT alone = compile_and_run(source);
    ASSERT_EQ(alone.status, 0) << alone.err;
    const std::string run_file = read_file(scratch.path("prog.run"));
    const std::string listing = masked_listing(read_file(scratch.path("prog.lis")));
    ASSERT_FALSE(run_file.empty());
    ASSERT_NE(listing.find("*** PC="), std::string::npos);
    const std::vector<std::string> expected_files = {"prog.dbg", "prog.lis", "prog.run",
                                                     "prog.txt"};

    for (int round = 0; round < ROUNDS; round++) {
        int count = 2 + round % 3;
        std::vector<PROGRAM_RESULT> results(count);
        std::vector<std::thread> runs;
        for (int i = 0; i < count; i++)
            runs.emplace_back([&, i] { results[i] = compile_and_run(source); });
        for (std::thread &t : runs) t.join();
        for (int i = 0; i < count; i++)
            ASSERT_EQ(results[i].status, 0) << "round " << round << ": " << results[i].err;
        ASSERT_EQ(read_file(scratch.path("prog.run")), run_file) << "round " << round;
        ASSERT_EQ(masked_listing(read_file(scratch.path("prog.lis"))), listing)
            << "round " << round;
        ASSERT_EQ(folder_entries(scratch.dir), expected_files) << "round " << round;
    }
}

} // namespace
