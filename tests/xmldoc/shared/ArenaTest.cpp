// The tree arenas: blocks are aligned, distinct and keep their contents across growth.
#include "shared/Arena.h"

#include "xmldoc/XMLDocument.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

using namespace xmldoc::detail;

namespace {

bool Aligned(const void* block) {
    return reinterpret_cast<std::uintptr_t>(block) % 16 == 0;
}

class Arenas : public testing::Test {
protected:
    void SetUp() override {
        if (!ArenasEnabled())
            GTEST_SKIP() << "arenas are off in this build (AddressSanitizer sees plain malloc)";
    }
};

} // namespace

TEST_F(Arenas, BlocksAreAlignedDistinctAndKeepTheirContents) {
    TreeArena arena(0);
    std::vector<std::pair<char*, std::size_t>> blocks;
    // Sizes from tiny to larger than a chunk, so that the arena grows several times.
    for (std::size_t size : {1u, 7u, 16u, 100u, 4096u, 300000u, 3000000u, 5u}) {
        auto* block = static_cast<char*>(arena.Allocate(size));
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(Aligned(block));
        std::memset(block, static_cast<int>(size % 251), size);
        blocks.emplace_back(block, size);
    }
    for (const auto& [block, size] : blocks)
        for (std::size_t i = 0; i < size; i += 997)
            ASSERT_EQ(static_cast<unsigned char>(block[i]), size % 251) << size;
}

// Records are found again by their index, across chunks and arenas; index 0 is none.
TEST(RecordArenas, AnIndexStandsForItsRecord) {
    TreeArena first(0, true);
    TreeArena second(0, true);
    std::vector<std::pair<void*, std::uint32_t>> records;
    for (int i = 0; i < 200'000; ++i) {
        void* record = (i % 2 == 0 ? first : second).Allocate(88);
        ASSERT_NE(record, nullptr);
        const std::uint32_t index = RecordIndex(record);
        EXPECT_NE(index, 0u);
        records.emplace_back(record, index);
    }
    for (const auto& [record, index] : records)
        ASSERT_EQ(RecordAt(index), record);
    EXPECT_EQ(RecordAt(0), nullptr);
    EXPECT_EQ(RecordIndex(nullptr), 0u);
}
