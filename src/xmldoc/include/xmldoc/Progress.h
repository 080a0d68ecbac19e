#pragma once

#include <cstdint>
#include <functional>

namespace xmldoc {

// What a long load, save or copy is doing, for a progress display. Rewriting (a file rewritten
// in place from its recovery copy) and Attaching (copies added to their target) cannot be
// cancelled; Waiting (for another save of the file) counts milliseconds, Copying and Attaching
// count nodes, the others bytes. ReadingContent is a root child's content read again from the
// file's bytes before a walk (IXMLNode::ReadContent). The phases of a save: doc/saving.md.
enum class TProgressPhase {
    Reading,
    Writing,
    Checking,
    Rewriting,
    Waiting,
    Copying,
    Attaching,
    ReadingContent,
};
// Called often during loads, saves and copies with the bytes (or nodes) done so far, out of
// total (0 when not known in advance). It may repaint a window; it must not use the document.
// Returning false cancels the action, which then raises EAbort; while Rewriting or Attaching,
// the result is ignored.
using TProgress =
    std::function<bool(TProgressPhase phase, std::uint64_t done, std::uint64_t total)>;

} // namespace xmldoc
