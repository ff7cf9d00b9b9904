/*
 * Checks how a record becomes a list of dialogue blocks, which name stands for the other party,
 * and which block belongs to a playback time. The merging tests pass a fixture record through
 * BuildDialogue, and Order reduces the blocks to short strings to compare. The time tests use
 * hand-written block lists, so they do not depend on the merging.
 */
#include "DialogueFixtures.h"

#include "core/transcript/AudioFileChannel.h"
#include "core/dialogue/Dialogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Order(const std::vector<DialogueBlock>& blocks)
{
    std::vector<std::string> order;
    for (const DialogueBlock& block : blocks)
        order.push_back(std::string(block.channel == L ? "L" : block.channel == R ? "R" : "M") + block.text);
    return order;
}

TEST(DialogueTest, StereoMergesByEndTimeRemoteFirstOnATie)
{
    // The ends are 1000 for a, 2000 for c, and 3000 for both d and b; the remote d wins that tie.
    const S_RECORD record = StereoCall({{0, 1000, "a"}, {2500, 3000, "b"}}, {{1000, 2000, "c"}, {2000, 3000, "d"}});
    EXPECT_EQ(Order(BuildDialogue(record)), (std::vector<std::string>{"La", "Rc", "Rd", "Lb"}));
}

TEST(DialogueTest, MonoKeepsFileOrderAndNoStateGivesNothing)
{
    S_RECORD record = MonoCall({{2000, 3000, " late"}, {0, 1000, " early"}});
    const std::vector<DialogueBlock> blocks = BuildDialogue(record);
    EXPECT_EQ(Order(blocks), (std::vector<std::string>{"M late", "M early"}));
    EXPECT_EQ(blocks[0].from, 2000u);
    EXPECT_EQ(blocks[0].to, 3000u);
    // The segments are still in the record, so an empty result shows that the flag decides, not
    // the data.
    record.hasMonoTranscription = false;
    EXPECT_TRUE(BuildDialogue(record).empty());
}

TEST(DialogueTest, PartyIsTheContactElseTheNumber)
{
    S_RECORD record = StereoCall({}, {}, "Anna");
    EXPECT_EQ(PartyName(record), "Anna");
    record.contactName.clear();
    EXPECT_EQ(PartyName(record), "123");
}

struct AtTimeCase {
    const char* title;
    std::vector<DialogueBlock> blocks;
    uint64_t time;
    int block;
};

std::ostream& operator<<(std::ostream& out, const AtTimeCase& c)
{
    return out << c.title;
}

class BlockAtTimeTest : public ::testing::TestWithParam<AtTimeCase> {};

TEST_P(BlockAtTimeTest, FindsTheBlockBeingHeard)
{
    EXPECT_EQ(BlockAtTime(GetParam().blocks, GetParam().time), GetParam().block);
}

const std::vector<DialogueBlock> kSequence = {{0, 2000, L, ""}, {2000, 4000, R, ""}, {5000, 6000, L, ""}};
// Dialogue order is by end time: the long block that started first comes last.
const std::vector<DialogueBlock> kOverlap = {{3000, 4000, R, ""}, {1000, 9000, L, ""}};

// A block counts from its start up to, but not including, its end. At 3500 both kOverlap blocks
// are sounding and the later start wins, index 0; at 4000 that one has ended and the long block
// returns, index 1. In a gap the block heard last stays, and -1 means that nothing has started
// yet.
INSTANTIATE_TEST_SUITE_P(
    Times, BlockAtTimeTest,
    ::testing::Values(AtTimeCase{"before the first start", {{500, 900, MONO, ""}}, 499, -1},
                      AtTimeCase{"at the first start", {{500, 900, MONO, ""}}, 500, 0},
                      AtTimeCase{"the first block", kSequence, 1999, 0},
                      AtTimeCase{"the next block from its start", kSequence, 2000, 1},
                      AtTimeCase{"in a gap: the one heard last", kSequence, 4500, 1},
                      AtTimeCase{"the last block", kSequence, 5000, 2},
                      AtTimeCase{"after the end", kSequence, 99'000, 2},
                      AtTimeCase{"inside a long block", kOverlap, 2000, 1},
                      AtTimeCase{"an interjection inside a long block", kOverlap, 3500, 0},
                      AtTimeCase{"the long block again", kOverlap, 4000, 1},
                      AtTimeCase{"no blocks", {}, 1000, -1}));

} // namespace
