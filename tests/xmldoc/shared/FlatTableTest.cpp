// The table behind interned strings, names and the child index: every entry stays findable as
// the table grows, also where hashes collide, and nothing else is found.
#include "shared/FlatTable.h"

#include <gtest/gtest.h>

using xmldoc::detail::FlatTable;

namespace {

struct Number {
    std::uint64_t value = 0; // 0: an empty slot
    bool Empty() const noexcept { return value == 0; }
};
// Few distinct hashes: runs of entries share their first slot.
std::uint64_t Crowded(std::uint64_t value) {
    return value % 7;
}
struct CrowdedHash {
    std::uint64_t operator()(const Number& number) const noexcept { return Crowded(number.value); }
};

} // namespace

TEST(FlatTable, FindsEveryEntryAfterGrowingAndNothingElse) {
    FlatTable<Number, CrowdedHash> table;
    const auto find = [&table](std::uint64_t value) {
        return table.Find(Crowded(value), [value](const Number& n) { return n.value == value; });
    };
    for (std::uint64_t value = 1; value <= 1000; ++value) {
        ASSERT_EQ(find(value), nullptr);
        EXPECT_EQ(table.Add(Crowded(value), {value}).value, value);
    }
    EXPECT_EQ(table.Size(), 1000u);
    for (std::uint64_t value = 1; value <= 1000; ++value) {
        const Number* found = find(value);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->value, value);
    }
    EXPECT_EQ(find(1001), nullptr);
}
