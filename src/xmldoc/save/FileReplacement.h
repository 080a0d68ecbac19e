#pragma once

#include "save/SaveSteps.h"
#include "shared/FileVersion.h"
#include "tree/Tree.h"
#include "xmldoc/Progress.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace xmldoc::detail {

// Replaces the file with the serialised document, checked first to load again with the same
// content: elements, attributes, values and text. Replaced by a rename, or, for a file with
// several hard links or in a folder that takes no new file, rewritten in place from a recovery
// copy (RecoveryCopy.h). Raises EOleException, or EAbort when progress cancels (possible until
// the file is touched); the old file stays whole, or, after a write error while it is
// rewritten, the copy holds the new content and the error names it. Anything but a regular file
// is refused. A successful save removes the copies an interrupted one left. With expected, the file
// must still be that version just before it is replaced. Returns the version written.
//
// Two saves of one file never interleave: each holds an advisory lock (flock) on the file from
// its last check that no other program changed it until the file is replaced, waiting up to
// kSaveLockWait for another save to finish (progress hears of it as Waiting, and may cancel)
// before it is refused in words. A save that waited finds the file changed, and is refused.
// A rename gives the new file the old one's owner, group, mode, extended attributes and ACL; where
// any cannot be reproduced, or the rename cannot be made there (EBUSY, EXDEV), the file is
// rewritten in place.
FileVersion SaveToFile(const DocumentState& doc, const std::string& path,
                       const TProgress& progress = nullptr, const FileVersion* expected = nullptr);

// What a save writes, for SaveToTarget: write puts the whole content into fd, checks it and
// returns the hash of the bytes written; loadedBytes are the file's bytes as the caller read
// them, for a version without a hash. With refuseAppeared, a file missing when the save starts
// is never replaced by one that appeared meanwhile: the save is refused instead.
struct SaveContent {
    std::function<std::uint64_t(int fd, const TProgress& writing, const TProgress& progress)> write;
    std::string_view loadedBytes;
    bool refuseAppeared = false;
};
FileVersion SaveToTarget(const SaveContent& content, const std::string& path,
                         const TProgress& progress, const FileVersion* expected);

// How long a save waits for another save of the same file before it is refused.
inline constexpr std::chrono::milliseconds kSaveLockWait{60'000};
// For tests: another bound. Set it only while no save runs.
void SetSaveLockWait(std::chrono::milliseconds wait);

} // namespace xmldoc::detail
