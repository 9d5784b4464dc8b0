// File replacement tests: the target changes only when the new file is complete, every failure
// leaves the target as it was and no temporary file behind, and replacements of one target
// begun together each get a file of their own.
#include "console/lib/file_replacement.h"
#include "tests/support/files.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

bool replace_with(const std::string &target, const std::string &bytes) {
    FILE_REPLACEMENT r;
    if (begin_replacement(&r, target.c_str()) != 0) return false;
    if (write_replacement(&r, bytes.data(), bytes.size()) != 0) {
        abandon_replacement(&r);
        return false;
    }
    return finish_replacement(&r) == 0;
}

TEST(FileReplacement, TargetChangesOnlyWhenComplete) {
    SCRATCH scratch("replacement");
    std::string target = scratch.file("out.txt", "older");
    FILE_REPLACEMENT r;
    ASSERT_EQ(begin_replacement(&r, target.c_str(), 0640), 0);
    ASSERT_EQ(write_replacement(&r, "newer", 5), 0);
    // Half-way the target is still the older file and the new one lies beside it.
    EXPECT_EQ(read_file(target), "older");
    EXPECT_EQ(folder_entries(scratch.dir).size(), 2u);
    ASSERT_EQ(finish_replacement(&r), 0);
    EXPECT_EQ(read_file(target), "newer");
    EXPECT_EQ(folder_entries(scratch.dir), std::vector<std::string>{"out.txt"});
    struct stat s;
    ASSERT_EQ(stat(target.c_str(), &s), 0);
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(s.st_mode & 0777, 0640u & ~mask);
    // A new target is created the same way.
    EXPECT_TRUE(replace_with(scratch.path("fresh"), "x"));
    EXPECT_EQ(read_file(scratch.path("fresh")), "x");
}

TEST(FileReplacement, FailuresLeaveTheTargetAndNoTemporaryFile) {
    SCRATCH scratch("replacement");
    std::string target = scratch.file("out.txt", "older");
    // Abandoned.
    FILE_REPLACEMENT r;
    ASSERT_EQ(begin_replacement(&r, target.c_str()), 0);
    ASSERT_EQ(write_replacement(&r, "partial", 7), 0);
    abandon_replacement(&r);
    EXPECT_EQ(read_file(target), "older");
    EXPECT_EQ(folder_entries(scratch.dir), std::vector<std::string>{"out.txt"});
    // The target's folder does not exist.
    EXPECT_EQ(begin_replacement(&r, scratch.path("none/out.txt").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(begin_replacement(&r, ""), -1);
    // The name is held by a folder that cannot go: the rename fails.
    std::string folder = scratch.path("taken");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    scratch.file("taken/keep", "x");
    EXPECT_FALSE(replace_with(folder, "bytes"));
    EXPECT_EQ(read_file(folder + "/keep"), "x");
    EXPECT_EQ(folder_entries(scratch.dir), (std::vector<std::string>{"out.txt", "taken"}));
    // A stream with a write error is not renamed.
    ASSERT_EQ(begin_replacement(&r, target.c_str()), 0);
    FILE *stream = replacement_stream(&r);
    ASSERT_NE(stream, nullptr);
    fputs("partial", stream);
    (void)fgetc(stream); // reading a stream open for writing only sets its error flag
    EXPECT_EQ(finish_replacement_stream(&r, stream), -1);
    EXPECT_EQ(read_file(target), "older");
    EXPECT_EQ(folder_entries(scratch.dir), (std::vector<std::string>{"out.txt", "taken"}));
}

TEST(FileReplacement, ReplacementsBegunTogetherEachHaveTheirOwnFile) {
    SCRATCH scratch("replacement");
    std::string target = scratch.path("out.lis");
    const int COUNT = 4;
    FILE_REPLACEMENT r[COUNT];
    FILE *streams[COUNT];
    for (int i = 0; i < COUNT; i++) {
        ASSERT_EQ(begin_replacement(&r[i], target.c_str()), 0);
        streams[i] = replacement_stream(&r[i]);
        ASSERT_NE(streams[i], nullptr);
    }
    for (int line = 0; line < 100; line++)
        for (int i = 0; i < COUNT; i++) fprintf(streams[i], "writer %d line %d\n", i, line);
    EXPECT_EQ(folder_entries(scratch.dir).size(), size_t(COUNT));
    // Each one complete; the last one finished is what stays.
    for (int i = 0; i < COUNT; i++) {
        ASSERT_EQ(finish_replacement_stream(&r[i], streams[i]), 0);
        std::string text = read_file(target);
        EXPECT_EQ(text.size(), 100 * std::string("writer 0 line 00\n").size() - 10) << i;
        EXPECT_EQ(text.rfind("writer " + std::to_string(i) + " line 99\n"),
                  text.size() - std::string("writer 0 line 99\n").size());
    }
    EXPECT_EQ(folder_entries(scratch.dir), std::vector<std::string>{"out.lis"});
}

TEST(FileReplacement, LongestFileNameStillFits) {
    SCRATCH scratch("replacement");
    std::string target = scratch.path(std::string(255, 'n'));
    EXPECT_TRUE(replace_with(target, "long"));
    EXPECT_EQ(read_file(target), "long");
    EXPECT_EQ(folder_entries(scratch.dir), std::vector<std::string>{std::string(255, 'n')});
}

} // namespace
