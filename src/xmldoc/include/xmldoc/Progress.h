#pragma once

#include <cstdint>
#include <functional>

namespace xmldoc {

// What a long load or save is doing, for a progress display. Rewriting: a file that cannot be
// replaced by a rename (several hard links, a folder that takes no new file) is rewritten in
// place from its recovery copy; that step cannot be cancelled. Waiting: another save of the same
// file is under way, and this one waits for it (done and total in milliseconds).
enum class TProgressPhase { Reading, Writing, Checking, Rewriting, Waiting };
// Called often during loads and saves with the bytes done so far, out of total (0 when not
// known in advance). It may repaint a window; it must not use the document. Returning false
// cancels the load or save, which then raises EAbort; while Rewriting, the result is ignored.
using TProgress =
    std::function<bool(TProgressPhase phase, std::uint64_t done, std::uint64_t total)>;

} // namespace xmldoc
