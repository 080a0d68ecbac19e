/*
 * Keeps one process-wide hook and runs it on the thread that reaches a step.
 */
#include "save/SaveSteps.h"

#include <utility>

namespace xmldoc::detail {
namespace {

SaveStepHook& CurrentSaveStepHook() {
    // Constructed on first call, so even static initialisers can set it.
    static SaveStepHook hook;
    return hook;
}

} // namespace

void SetSaveStepHook(SaveStepHook hook) {
    CurrentSaveStepHook() = std::move(hook);
}

void ReachStep(const char* step) {
    if (const SaveStepHook& hook = CurrentSaveStepHook(); hook)
        hook(step);
}

} // namespace xmldoc::detail
