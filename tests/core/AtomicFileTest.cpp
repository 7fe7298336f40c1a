/*
 * CAtomicFile and WriteFileAtomically write to a hidden temporary in the target's folder and show
 * it under the real name only on Commit. Commit fails if the name was taken in the meantime. A
 * discarded file, or one destroyed without Commit, leaves nothing behind. The tests use the order
 * Open, write through Stream, then Commit or Discard.
 */
#include "core/AtomicFile.h"

#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>

namespace tsl {
namespace {

TEST(AtomicFile, CommitMovesTheCompleteFileIntoPlace) {
    test::ScratchDir dir;
    CAtomicFile file(dir / "out.bin");
    ASSERT_TRUE(file.Open());
    ASSERT_NE(file.Stream(), nullptr);
    std::fputs("hello", file.Stream());
    // The temporary sits in the same folder as the target under another name.
    EXPECT_EQ(dir.List().size(), 1u); // only the hidden temporary so far
    EXPECT_NE(dir.List()[0], "out.bin");
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(dir.List(), std::vector<std::string>{"out.bin"});
    EXPECT_EQ(dir.Read("out.bin"), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
    struct stat st;
    ASSERT_EQ(::stat((dir / "out.bin").c_str(), &st), 0);
    // Mask 0044 tests the group and other read bits.
    EXPECT_NE(st.st_mode & 0044, 0u) << "a written document is readable like any new file";
}

TEST(AtomicFile, NeverReplacesAFileThatAppearsMeanwhile) {
    test::ScratchDir dir;
    CAtomicFile file(dir / "race.bin");
    ASSERT_TRUE(file.Open());
    std::fputs("new", file.Stream());
    dir.Write("race.bin", {'o', 'l', 'd'}); // someone else wrote the name in between
    // Commit refuses rather than overwrite the name that appeared after Open.
    EXPECT_FALSE(file.Commit());
    EXPECT_EQ(dir.Read("race.bin"), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(dir.List(), std::vector<std::string>{"race.bin"});
}

TEST(AtomicFile, DiscardedAndAbandonedFilesLeaveNothing) {
    test::ScratchDir dir;
    {
        CAtomicFile file(dir / "a.bin");
        ASSERT_TRUE(file.Open());
        std::fputs("partial", file.Stream());
    } // destroyed without Commit
    {
        CAtomicFile file(dir / "b.bin");
        ASSERT_TRUE(file.Open());
        file.Discard();
        EXPECT_FALSE(file.Commit());
    }
    EXPECT_TRUE(dir.List().empty());
    // Open fails when the parent folder does not exist.
    EXPECT_FALSE(CAtomicFile(dir / "missing/c.bin").Open());
    EXPECT_FALSE(CAtomicFile("").Open());
    EXPECT_TRUE(WriteFileAtomically(dir / "d.bin", "xy", 2));
    // A second atomic write to an existing name fails and keeps the first content.
    EXPECT_FALSE(WriteFileAtomically(dir / "d.bin", "zz", 2));
    EXPECT_EQ(dir.Read("d.bin"), (std::vector<uint8_t>{'x', 'y'}));
}

} // namespace
} // namespace tsl
