#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace xmldoc::detail {

// What a level of a walk keeps where the walker needs nothing.
struct NoLevelState {};

// The explicit stack of a depth-first walk in document order, without recursion: trees built
// by hand, and files, can nest deeper than the call stack. Each level is a node whose children
// are being walked, with the last child reached and what the walker keeps for that level (an
// in-scope flag, a mark in a list of declarations). The next child is found from the last one
// only when asked for, so that children appended meanwhile are found too: the load is followed
// while the tree grows. NodeType is a node record, const or not, with first and next.
template <typename NodeType, typename State = NoLevelState> class TreeWalk {
public:
    struct Level {
        NodeType* parent;
        NodeType* last = nullptr; // null before the first child
        State state{};
    };

    // Opens parent: its children come next, from its first.
    void Descend(NodeType* parent, State state = {}) {
        FLevels.push_back({parent, nullptr, std::move(state)});
    }
    // The next child of the innermost open node; null past its last, where the level stays
    // open until Ascend.
    NodeType* NextChild() noexcept {
        Level& level = FLevels.back();
        NodeType* child = level.last != nullptr ? level.last->next : level.parent->first;
        if (child != nullptr)
            level.last = child;
        return child;
    }
    // Closes the innermost open node, and hands its level back.
    Level Ascend() {
        Level level = std::move(FLevels.back());
        FLevels.pop_back();
        return level;
    }
    bool Done() const noexcept { return FLevels.empty(); }
    std::size_t Depth() const noexcept { return FLevels.size(); }
    Level& Innermost() noexcept { return FLevels.back(); }
    void Clear() noexcept { FLevels.clear(); }

private:
    std::vector<Level> FLevels;
};

// Walks top and everything below it in document order: enter(node) for each node, top first;
// where it returns true, the node's children follow, read after it returned, then leave(node).
template <typename NodeType, typename Enter, typename Leave>
void WalkSubtree(NodeType* top, Enter enter, Leave leave) {
    if (!enter(top))
        return;
    TreeWalk<NodeType> walk;
    walk.Descend(top);
    while (!walk.Done()) {
        if (NodeType* child = walk.NextChild()) {
            if (enter(child))
                walk.Descend(child);
        } else {
            leave(walk.Ascend().parent);
        }
    }
}

// Walks as WalkSubtree does, where the walker keeps something for each open node: enter(node,
// state of the parent's level) returns the state of node's own level, or nothing where its
// children are passed over; leave(node, its level's state) follows its children. outer stands
// for the level above top.
template <typename NodeType, typename State, typename Enter, typename Leave>
void WalkSubtreeKeeping(NodeType* top, const State& outer, Enter enter, Leave leave) {
    std::optional<State> topState = enter(top, outer);
    if (!topState)
        return;
    TreeWalk<NodeType, State> walk;
    walk.Descend(top, std::move(*topState));
    while (!walk.Done()) {
        if (NodeType* child = walk.NextChild()) {
            if (std::optional<State> state = enter(child, std::as_const(walk.Innermost().state)))
                walk.Descend(child, std::move(*state));
        } else {
            auto closed = walk.Ascend();
            leave(closed.parent, std::move(closed.state));
        }
    }
}

} // namespace xmldoc::detail
