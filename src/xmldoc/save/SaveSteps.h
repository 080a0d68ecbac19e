#pragma once

#include <functional>

namespace xmldoc::detail {

// For tests of crashes and races: called with the name of each step a save reaches, so that a
// test can kill the process, or hold it, there. A save in place reports "copy-writing" after
// each piece written to the recovery copy, "copy-written" once it is complete and checked,
// "indexing" once the index folder is open and before the copy's entry is made in it,
// "copy-named" once the copy is named and flushed, "rewriting" after each piece written to the
// file and "rewritten" once the file holds the new bytes. A rename reports "written" once the new
// file is complete, "checked" just before the rename and "replaced" after it. Both report
// "locking" before the save lock is taken and "locked" once it is held. Empty, the default, does
// nothing. Set it only while no save runs.
using SaveStepHook = std::function<void(const char* step)>;
void SetSaveStepHook(SaveStepHook hook);
// Tells the hook, if any, that a save reached step.
void ReachStep(const char* step);

} // namespace xmldoc::detail
