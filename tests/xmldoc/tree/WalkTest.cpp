// The one depth-first walk every walker of the tree uses: document order, subtrees skipped on
// request, state kept per level, children appended meanwhile found, no recursion.
#include "tree/Walk.h"

#include <algorithm>
#include <deque>
#include <gtest/gtest.h>
#include <string>

using namespace xmldoc::detail;

namespace {

// The walk needs only first and next.
struct TestNode {
    std::string name;
    TestNode* first = nullptr;
    TestNode* next = nullptr;
    TestNode* last = nullptr;
};

class Forest {
public:
    TestNode* Make(std::string name, TestNode* parent = nullptr) {
        TestNode* node = &FNodes.emplace_back(TestNode{std::move(name)});
        if (parent != nullptr) {
            (parent->last != nullptr ? parent->last->next : parent->first) = node;
            parent->last = node;
        }
        return node;
    }

private:
    std::deque<TestNode> FNodes;
};

} // namespace

TEST(TreeWalk, EntersInDocumentOrderAndLeavesAfterTheChildrenItWasAskedFor) {
    Forest forest;
    TestNode* r = forest.Make("r");
    TestNode* a = forest.Make("a", r);
    forest.Make("b", a);
    forest.Make("c", a);
    TestNode* d = forest.Make("d", r); // skipped: e is never reached
    forest.Make("e", d);
    forest.Make("f", r);
    std::string events;
    WalkSubtree(
        r,
        [&](TestNode* node) {
            events += "+" + node->name;
            return node->name != "d";
        },
        [&](TestNode* node) { events += "-" + node->name; });
    EXPECT_EQ(events, "+r+a+b-b+c-c-a+d+f-f-r");
}

TEST(TreeWalk, KeepsEachLevelsStateAndFindsChildrenAppendedAfterTheLastWasReached) {
    Forest forest;
    TestNode* r = forest.Make("r");
    forest.Make("a", r);
    TreeWalk<TestNode, int> walk;
    walk.Descend(r, 1);
    ASSERT_EQ(walk.NextChild()->name, "a");
    EXPECT_EQ(walk.NextChild(), nullptr);
    // A tree that grows while it is walked, as one does while a load is followed.
    forest.Make("b", r);
    TestNode* b = walk.NextChild();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->name, "b");
    walk.Descend(b, 2);
    EXPECT_EQ(walk.Depth(), 2u);
    EXPECT_EQ(walk.NextChild(), nullptr);
    EXPECT_EQ(walk.Ascend().state, 2);
    const auto level = walk.Ascend();
    EXPECT_EQ(level.parent, r);
    EXPECT_EQ(level.state, 1);
    EXPECT_TRUE(walk.Done());
}

TEST(TreeWalk, NestsDeeperThanTheCallStackCould) {
    constexpr int kLevels = 500'000;
    Forest forest;
    TestNode* top = forest.Make("n");
    TestNode* node = top;
    for (int i = 1; i < kLevels; ++i)
        node = forest.Make("n", node);
    int deepest = 0;
    int depth = 0;
    WalkSubtree(
        top,
        [&](TestNode*) {
            deepest = std::max(deepest, ++depth);
            return true;
        },
        [&](TestNode*) { --depth; });
    EXPECT_EQ(deepest, kLevels);
    EXPECT_EQ(depth, 0);
}
