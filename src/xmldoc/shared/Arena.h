#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace xmldoc::detail {

// Memory for one document's tree. Blocks come from large chunks populated in one call each (on
// these machines the first touch of every page is costly) and are handed out by moving a
// pointer; nothing is freed before the arena goes, so a handle on a removed node never points
// at reused memory. Under AddressSanitizer every block is its own allocation, so that the
// sanitizer sees each one.
class TreeArena {
public:
    // expectedBytes sizes the chunks: the file the tree is parsed from. An arena of records
    // takes its chunks from the one range where an index stands for an address (RecordAt),
    // also under AddressSanitizer, and has no memory without it.
    explicit TreeArena(std::uint64_t expectedBytes, bool records = false);
    TreeArena(const TreeArena&) = delete;
    TreeArena& operator=(const TreeArena&) = delete;
    ~TreeArena();

    // Null when no memory is left.
    void* Allocate(std::size_t size) noexcept;

private:
    bool Grow(std::size_t atLeast) noexcept;

    std::vector<std::pair<char*, std::size_t>> FChunks;
    std::vector<void*> FSeparateBlocks; // where chunks are off
    char* FCursor = nullptr;
    char* FLimit = nullptr;
    char* FPopulated = nullptr; // committed up to here
    std::size_t FNextChunk;
    bool FRecords;
};

// Where the range of records starts; null until the first record arena takes memory.
extern char* recordBase;

// Records lie at steps of 8 bytes, so that 32-bit indices reach 32 GB of them.
inline constexpr unsigned kRecordStepShift = 3;

// A record of a records arena by a 32-bit index, and back; 0 is none.
inline void* RecordAt(std::uint32_t index) noexcept {
    return index == 0 ? nullptr : recordBase + (std::size_t{index} << kRecordStepShift);
}
inline std::uint32_t RecordIndex(const void* record) noexcept {
    if (record == nullptr)
        return 0;
    const auto offset = static_cast<std::size_t>(static_cast<const char*>(record) - recordBase);
    return static_cast<std::uint32_t>(offset >> kRecordStepShift);
}

// False where blocks are separate allocations: under AddressSanitizer, or where the address
// space for chunks could not be reserved.
bool ArenasEnabled() noexcept;

} // namespace xmldoc::detail
