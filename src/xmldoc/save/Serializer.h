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

// Writes the document as doc/saving.md says: unchanged, the bytes as read; changed, the file's
// bytes except where it changed; where the file's text is not known, the declaration and each
// top-level node unindented. Raises EOleException once the sink refuses a write.
void Serialize(const DocumentState& doc, OutputSink& sink);

// The serialised document; raises EOleException when it cannot be encoded.
std::string SerializeToString(const DocumentState& doc);

} // namespace xmldoc::detail
