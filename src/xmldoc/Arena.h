#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace xmldoc::detail {

// Memory for one parsed tree. While an arena is current on a thread, libxml2's allocations there
// come from large chunks populated in one call each (on these machines the first touch of every
// page is costly) and are handed out by moving a pointer; freeing them costs nothing, and the
// chunks go back to the system with the arena. All other memory is the C library's.
class TreeArena {
public:
    // expectedBytes sizes the chunks: the file the tree is parsed from.
    explicit TreeArena(std::uint64_t expectedBytes);
    TreeArena(const TreeArena&) = delete;
    TreeArena& operator=(const TreeArena&) = delete;
    ~TreeArena();

    // Null when the arena cannot grow: the caller takes the C library's memory instead.
    void* Allocate(std::size_t size) noexcept;
    // The block handed out last can shrink or grow in place; the others stay as they are.
    bool ResizeLast(void* block, std::size_t size) noexcept;
    void FreeIfLast(void* block) noexcept;

private:
    bool Grow(std::size_t atLeast) noexcept;

    std::vector<std::pair<char*, std::size_t>> FChunks;
    char* FCursor = nullptr;
    char* FLimit = nullptr;
    char* FLast = nullptr;
    std::size_t FNextChunk;
};

// Makes an arena current on this thread for the scope's lifetime.
class CurrentArena {
public:
    explicit CurrentArena(TreeArena* arena) noexcept;
    CurrentArena(const CurrentArena&) = delete;
    CurrentArena& operator=(const CurrentArena&) = delete;
    ~CurrentArena();

private:
    TreeArena* FPrevious;
};

// Routes libxml2's memory through the arenas; false (plain C library memory) where the address
// space cannot be reserved, or under AddressSanitizer, which must see every allocation.
bool InstallArenaAllocator() noexcept;
bool ArenasEnabled() noexcept;

} // namespace xmldoc::detail
