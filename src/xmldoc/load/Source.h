#pragma once

#include "load/AttributeLimit.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace xmldoc::detail {

// Returns false to cancel: the parse then raises EAbort.
using ReadProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

// Where the parser reads its bytes from: a file or memory, never through libxml2's URI layer.
// Made by one of the named constructors.
struct Source {
    // The whole document, in memory in one piece.
    static Source Document(std::string_view document, const ReadProgress* progress = nullptr);
    // A file of size bytes, read from its start.
    static Source File(int fd, std::uint64_t size, const ReadProgress* progress);
    // Parts of a document that loaded, read again: first, then each piece next gives until it
    // gives none; their start tags were counted then. documentSize, the whole document's, sets
    // what entities may expand to.
    static Source PartsReadAgain(std::string_view first, std::function<std::string_view()> next,
                                 std::uint64_t documentSize);

    int fd = -1;
    // The whole document where it is in memory in one piece (Document): faults are placed and
    // quoted in it. Nothing for a file or parts read again.
    std::optional<std::string_view> document;
    // What is being handed to the parser: the whole document, the piece at hand, or what was
    // read ahead from the file.
    std::string_view bytes;
    int readError = 0;
    bool cancelled = false;
    const ReadProgress* progress = nullptr;
    std::uint64_t total = 0;
    std::uint64_t done = 0;
    // A start tag past the attribute limit stops the reading before the parser has it whole.
    AttributeCounter attributes = {};
    bool screening = true; // see AttributeCounter::Screens
    // Where bytes come in pieces: the next one, empty at the end.
    std::function<std::string_view()> nextPiece = nullptr;
    std::size_t taken = 0; // of bytes
    // Parts of a file that loaded, read again: their start tags were counted then.
    bool readAgain = false;
    std::unique_ptr<char[]> ahead = nullptr; // where bytes are read from the file

    static int Read(void* context, char* buffer, int length);
    // Feeds the attribute counter what was read, after what it screened before; false past the
    // limit.
    bool Count(std::string_view read);
    static int Close(void*) { return 0; }
};

} // namespace xmldoc::detail
