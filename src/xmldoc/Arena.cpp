#include "Arena.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <sys/mman.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 // Linux 5.14
#endif

#if defined(__SANITIZE_ADDRESS__)
#define BASICXML_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BASICXML_ASAN 1
#endif
#endif
#ifndef BASICXML_ASAN
#define BASICXML_ASAN 0
#endif

namespace xmldoc::detail {
namespace {

constexpr std::size_t kAlignment = 16;
constexpr std::size_t kSmallestChunk = std::size_t{1} << 20;
constexpr std::size_t kLargestChunk = std::size_t{64} << 20;
constexpr std::size_t kPopulateStep = std::size_t{2} << 20;
// Address space only: nothing is committed until a chunk is taken from it.
constexpr std::size_t kReservedBytes = std::size_t{64} << 30;

// The reserved range every arena chunk comes from. base and size never change once set, so
// telling arena memory from the C library's needs no lock.
struct Region {
    char* base = nullptr;
    std::size_t size = 0;
    std::mutex mutex; // guards next and spare
    char* next = nullptr;
    std::vector<std::pair<char*, std::size_t>> spare;
};
Region region;

void ReserveRegion() noexcept {
    if (BASICXML_ASAN)
        return;
    void* base = ::mmap(nullptr, kReservedBytes, PROT_NONE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED)
        return;
    region.base = static_cast<char*>(base);
    region.size = kReservedBytes;
    region.next = region.base;
}

bool RegionReserved() noexcept {
    static std::once_flag once;
    std::call_once(once, ReserveRegion);
    return region.base != nullptr;
}

char* TakeChunk(std::size_t size) noexcept {
    const std::lock_guard lock(region.mutex);
    auto spare = std::find_if(region.spare.begin(), region.spare.end(),
                              [size](const auto& chunk) { return chunk.second == size; });
    char* chunk = nullptr;
    if (spare != region.spare.end()) {
        chunk = spare->first;
        region.spare.erase(spare);
    } else if (region.next + size <= region.base + region.size) {
        chunk = region.next;
        region.next += size;
        if (::mprotect(chunk, size, PROT_READ | PROT_WRITE) != 0) {
            region.spare.emplace_back(chunk, size);
            return nullptr;
        }
    } else {
        return nullptr;
    }
    return chunk;
}

void GiveBackChunk(char* chunk, std::size_t size) noexcept {
    ::madvise(chunk, size, MADV_DONTNEED);
    const std::lock_guard lock(region.mutex);
    region.spare.emplace_back(chunk, size);
}

} // namespace

// Chunks are whole multiples of the smallest, so that every one starts on a page boundary.
std::size_t ChunkSizeFor(std::uint64_t bytes) noexcept {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, kLargestChunk));
    return std::max(kSmallestChunk,
                    (wanted + kSmallestChunk - 1) / kSmallestChunk * kSmallestChunk);
}

TreeArena::TreeArena(std::uint64_t expectedBytes) : FNextChunk(ChunkSizeFor(expectedBytes)) {}

TreeArena::~TreeArena() {
    for (const auto& [chunk, size] : FChunks)
        GiveBackChunk(chunk, size);
    for (void* block : FSeparateBlocks)
        std::free(block);
}

bool TreeArena::Grow(std::size_t atLeast) noexcept {
    std::size_t size = FNextChunk;
    while (size < atLeast + kAlignment)
        size *= 2;
    char* chunk = TakeChunk(size);
    if (chunk == nullptr)
        return false;
    try {
        FChunks.emplace_back(chunk, size);
    } catch (...) {
        GiveBackChunk(chunk, size);
        return false;
    }
    FCursor = chunk;
    FLimit = chunk + size;
    FPopulated = chunk;
    FNextChunk = std::min(FNextChunk * 2, kLargestChunk);
    return true;
}

void* TreeArena::Allocate(std::size_t size) noexcept {
    if (!RegionReserved()) {
        if (FSeparateBlocks.size() == FSeparateBlocks.capacity()) {
            try {
                FSeparateBlocks.reserve(FSeparateBlocks.capacity() * 2 + 64);
            } catch (...) {
                return nullptr;
            }
        }
        void* block = std::malloc(std::max<std::size_t>(size, 1));
        if (block != nullptr)
            FSeparateBlocks.push_back(block);
        return block;
    }
    const auto place = [this] {
        const auto address = reinterpret_cast<std::uintptr_t>(FCursor);
        return reinterpret_cast<char*>((address + kAlignment - 1) & ~(kAlignment - 1));
    };
    char* block = place();
    if (FCursor == nullptr || block + size > FLimit) {
        if (!Grow(size))
            return nullptr;
        block = place();
    }
    FCursor = block + size;
    // Pages are committed a stretch at a time, one call each (cheaper than a fault per page),
    // and never far past what is used; where the kernel cannot, pages fault in as used.
    if (FCursor > FPopulated) {
        // Whole steps from the chunk's start keep every call page-aligned.
        const auto steps = (static_cast<std::size_t>(FCursor - FPopulated) + kPopulateStep - 1) /
                           kPopulateStep;
        char* const until =
            FPopulated + std::min(steps * kPopulateStep, static_cast<std::size_t>(FLimit - FPopulated));
        ::madvise(FPopulated, static_cast<std::size_t>(until - FPopulated), MADV_POPULATE_WRITE);
        FPopulated = until;
    }
    return block;
}

bool ArenasEnabled() noexcept {
    return RegionReserved();
}

} // namespace xmldoc::detail
