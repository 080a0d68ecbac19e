#pragma once

#include <cstdint>
#include <functional>

namespace xmldoc {

// What a long load, save or copy is doing, for a progress display. Rewriting: a file that
// cannot be replaced by a rename (several hard links, a folder that takes no new file) is
// rewritten in place from its recovery copy; that step cannot be cancelled. Waiting: another
// save of the same file is under way, and this one waits for it (done and total in
// milliseconds). Copying: a copy of a node's content is taken, the document still unchanged;
// Attaching: the copies are added to the target, which cannot be cancelled. The two copy phases
// count nodes, not bytes.
enum class TProgressPhase { Reading, Writing, Checking, Rewriting, Waiting, Copying, Attaching };
// Called often during loads, saves and copies with the bytes (or nodes) done so far, out of
// total (0 when not known in advance). It may repaint a window; it must not use the document.
// Returning false cancels the action, which then raises EAbort; while Rewriting or Attaching,
// the result is ignored.
using TProgress =
    std::function<bool(TProgressPhase phase, std::uint64_t done, std::uint64_t total)>;

} // namespace xmldoc
