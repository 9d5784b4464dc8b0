// Out of memory in the compiler and the loader: real applications compiled and loaded with
// each allocation failing in turn. A failing compilation says "cannot allocate heap memory",
// keeps the older .run and leaves no temporary file; a failing load gives -1 and leaves the
// machine idle; a run whose failed allocation had a way around it gives the same result as
// one without failures.
#include "console/lib/allocation.h"
#include "console/run/compiler/compiler.h"
#include "console/run/vm/machine.h"
#include "tests/support/allocation_failures.h"
#include "tests/support/files.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The listing with its time stamp masked.
std::string masked(std::string text) {
    size_t at = text.find("GENERATED AT: ");
    if (at != std::string::npos) text.replace(at, text.find('\n', at) - at, "GENERATED AT");
    return text;
}

// stderr goes to /dev/null while the record lives: thousands of failing compilations each
// print their diagnostic.
struct QUIET_STDERR {
    int saved = dup(2);
    QUIET_STDERR() {
        int none = open("/dev/null", O_WRONLY);
        dup2(none, 2);
        close(none);
    }
    ~QUIET_STDERR() {
        dup2(saved, 2);
        close(saved);
    }
};

// Small real applications: together they use every construct, images, data and strings.
const char *const EXAMPLES[] = {"hello", "sprites", "tour"};

// The example's source in the scratch folder, where its .run and .lis are written.
std::string copy_example(const SCRATCH &scratch, const std::string &name) {
    return scratch.file(name + ".txt",
                        read_file(std::string(CONSOLE_SOURCE_DIR) + "/examples/" + name + ".txt"));
}

class OutOfMemory : public ::testing::Test {
  protected:
    void SetUp() override { set_synchronous_mode(true); }
    void TearDown() override { fail_allocations(0, false); }
};

TEST_F(OutOfMemory, CompilerFailsCleanlyAtEveryAllocation) {
    for (const char *name : EXAMPLES) {
        SCOPED_TRACE(name);
        SCRATCH scratch("out-of-memory");
        std::string source = copy_example(scratch, name);
        std::string base = scratch.path(name);
        std::string run_path;
        QUIET_STDERR quiet;
        ASSERT_EQ(compile_application(source.c_str(), &run_path), 0) << compile_error.message;
        const std::string run_file = read_file(base + ".run");
        const std::string listing = masked(read_file(base + ".lis"));
        const std::vector<std::string> files = folder_entries(scratch.dir);
        int64_t allocations = fail_each_allocation([&] {
            write_file(base + ".run", "older");
            int result = compile_application(source.c_str(), &run_path);
            if (result == 0) {
                EXPECT_EQ(read_file(base + ".run"), run_file);
                EXPECT_EQ(masked(read_file(base + ".lis")), listing);
            } else {
                EXPECT_GT(allocations_failed(), 0);
                EXPECT_STREQ(compile_error.message, "cannot allocate heap memory");
                EXPECT_EQ(read_file(base + ".run"), "older");
                EXPECT_NE(read_file(base + ".lis").find("ERROR: cannot allocate heap memory"),
                          std::string::npos);
            }
            EXPECT_EQ(folder_entries(scratch.dir), files);
        });
        EXPECT_GT(allocations, 10) << name;
    }
}

TEST_F(OutOfMemory, LoaderFailsCleanlyAtEveryAllocation) {
    for (const char *name : EXAMPLES) {
        SCOPED_TRACE(name);
        SCRATCH scratch("out-of-memory");
        std::string source = copy_example(scratch, name);
        std::string run_path;
        {
            QUIET_STDERR quiet;
            ASSERT_EQ(compile_application(source.c_str(), &run_path), 0) << compile_error.message;
        }
        ASSERT_EQ(read_application_file(run_path.c_str(), 640, 480), 0);
        release_machine();
        int64_t allocations = fail_each_allocation([&] {
            int result = read_application_file(run_path.c_str(), 640, 480);
            if (allocations_failed() == 0) {
                EXPECT_EQ(result, 0);
            }
            if (result == 0) {
                run_machine_sync(100000);
                release_machine();
            }
            EXPECT_EQ(machine_state.load(), MACHINE_IDLE);
            EXPECT_EQ(machine.memory, nullptr);
        });
        EXPECT_GE(allocations, 2) << name; // the file buffer and the machine memory at least
    }
}

} // namespace
