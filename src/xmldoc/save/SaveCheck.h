#pragma once

#include "load/Source.h"
#include "save/ReloadSummary.h"
#include "tree/Tree.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace xmldoc::detail {

// The save check: the saved bytes are read back as the loader would read them, without building
// a tree, and their summary compared with the document's.

// The summary of the document in memory (TreeSummary), content left implied read again from
// the file's text as the loader read it.
ReloadSummary SummarizeDocument(const DocumentState& doc);

// Reads saved bytes as the loader would, without building a tree, into a summary of their
// content to compare with the document's (whose expansion budget they are read with); raises
// EDOMParseError when they do not load.
ReloadSummary SummarizeSaved(std::string_view bytes, std::uint64_t expansionBudget);
// The same for an open file, read from its start.
ReloadSummary SummarizeSavedFromStart(int fd, const std::string& displayName,
                                      std::uint64_t expansionBudget,
                                      const ReadProgress& progress = nullptr);

// The tree's summary, made on a second core while the bytes are written and read back: on a
// large document the two take about as long as each other.
class SummaryBeside {
public:
    explicit SummaryBeside(const DocumentState& doc);
    SummaryBeside(const SummaryBeside&) = delete;
    SummaryBeside& operator=(const SummaryBeside&) = delete;
    ~SummaryBeside();

    const ReloadSummary& Get();

private:
    const DocumentState& FDoc;
    // From before the thread starts to after it is joined: the serialiser writes meanwhile.
    const SavingPhase FSaving;
    std::optional<ReloadSummary> FSummary;
    std::exception_ptr FError;
    std::thread FThread;
};

// The bytes saved from doc into fd must load again with the content of the tree: read from the
// file's start and compared with content. Raises EOleException (DOM_E_NOT_RELOADABLE) where
// they would not load, or would load with other content.
void CheckReloads(const DocumentState& doc, SummaryBeside& content, int fd, const std::string& path,
                  const ReadProgress& progress);

} // namespace xmldoc::detail
