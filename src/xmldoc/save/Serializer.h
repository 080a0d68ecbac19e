#pragma once

#include "shared/FileVersion.h"
#include "tree/Tree.h"
#include "xmldoc/Progress.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace xmldoc::detail {

// Where serialised bytes go: memory, or a file in large writes with progress reports.
class OutputSink {
public:
    OutputSink(int fd, const TProgress& progress);
    explicit OutputSink(std::string& memory) : FMemory(&memory) {}

    // False once a write failed or progress cancelled; Error() tells which (ECANCELED).
    bool Write(std::string_view bytes);
    bool Flush();
    int Error() const noexcept { return FError; }
    // The hash of what reached the file (nothing is hashed in memory).
    std::uint64_t WrittenHash() const noexcept { return FWrittenHash.Value(); }

private:
    bool Pass(std::string_view bytes);

    static constexpr std::size_t kBufferSize = std::size_t{1} << 20;
    int FFd = -1;
    std::string* FMemory = nullptr;
    std::string FBuffer;
    int FError = 0;
    const TProgress* FProgress = nullptr;
    std::uint64_t FWritten = 0;
    ContentHash FWrittenHash;
};

// For tests of the check that follows a save: changes the bytes on their way into every sink,
// as a faulty writer or disk would. Each call gets the bytes of one write (a document under
// 1 MB is written in one); empty, the default, leaves them alone. Set it only while no save
// runs.
using WriteFault = std::function<std::string(std::string_view bytes)>;
void SetWriteFault(WriteFault fault);

// Writes the document in its encoding, with character references for what it cannot hold: an
// unchanged one as its bytes were read; where the layout is known, what did not change as the
// file wrote it and what did in the file's style (save/WritingStyle.h); otherwise the
// declaration, then each top-level node unindented on a line of its own. Raises EOleException
// when the sink fails or is cancelled (its errno), or the text cannot be encoded.
void Serialize(const DocumentState& doc, OutputSink& sink);

// The serialised document; raises EOleException when it cannot be encoded.
std::string SerializeToString(const DocumentState& doc);

} // namespace xmldoc::detail
