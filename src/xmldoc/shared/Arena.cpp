#include "shared/Arena.h"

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

char* recordBase = nullptr;

namespace {

constexpr std::size_t kAlignment = 16;
constexpr std::size_t kSmallestChunk = std::size_t{1} << 20;
constexpr std::size_t kLargestChunk = std::size_t{64} << 20;
constexpr std::size_t kPopulateStep = std::size_t{2} << 20;
// Address space only: nothing is committed until a chunk is taken from it.
constexpr std::size_t kReservedBytes = std::size_t{64} << 30;
constexpr std::size_t kRecordStep = std::size_t{1} << kRecordStepShift;
// What 32-bit indices reach.
constexpr std::size_t kRecordRangeBytes = (std::size_t{1} << 32) * kRecordStep;

// A reserved range chunks come from. base and size never change once set, so telling its
// memory from the C library's needs no lock.
struct Region {
    char* base = nullptr;
    std::size_t size = 0;
    std::mutex mutex; // guards next and spare
    char* next = nullptr;
    std::vector<std::pair<char*, std::size_t>> spare;
    std::once_flag once;

    void Reserve(std::size_t bytes, std::size_t unused) noexcept {
        void* reserved =
            ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (reserved == MAP_FAILED)
            return;
        base = static_cast<char*>(reserved);
        size = bytes;
        next = base + unused;
    }
};
Region region;
// Records addressed by index: also under AddressSanitizer, whose view of them is their chunks.
// The first chunk's worth stays unused, so that index 0 is no record.
Region recordRegion;

bool RegionReserved() noexcept {
    std::call_once(region.once, [] {
        if (!BASICXML_ASAN)
            region.Reserve(kReservedBytes, 0);
    });
    return region.base != nullptr;
}

bool RecordRegionReserved() noexcept {
    std::call_once(recordRegion.once, [] {
        // Where the address space is limited, a smaller range holds fewer nodes.
        for (std::size_t bytes = kRecordRangeBytes;
             recordRegion.base == nullptr && bytes >= (std::size_t{256} << 20); bytes /= 4)
            recordRegion.Reserve(bytes, kSmallestChunk);
        recordBase = recordRegion.base;
    });
    return recordRegion.base != nullptr;
}

Region& RegionFor(bool records) noexcept {
    return records ? recordRegion : region;
}

char* TakeChunk(Region& from, std::size_t size) noexcept {
    const std::lock_guard lock(from.mutex);
    auto spare = std::find_if(from.spare.begin(), from.spare.end(),
                              [size](const auto& chunk) { return chunk.second == size; });
    char* chunk = nullptr;
    if (spare != from.spare.end()) {
        chunk = spare->first;
        from.spare.erase(spare);
    } else if (from.next + size <= from.base + from.size) {
        chunk = from.next;
        from.next += size;
        if (::mprotect(chunk, size, PROT_READ | PROT_WRITE) != 0) {
            from.spare.emplace_back(chunk, size);
            return nullptr;
        }
    } else {
        return nullptr;
    }
    return chunk;
}

void GiveBackChunk(Region& to, char* chunk, std::size_t size) noexcept {
    ::madvise(chunk, size, MADV_DONTNEED);
    const std::lock_guard lock(to.mutex);
    to.spare.emplace_back(chunk, size);
}

} // namespace

// Chunks are whole multiples of the smallest, so that every one starts on a page boundary.
std::size_t ChunkSizeFor(std::uint64_t bytes) noexcept {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, kLargestChunk));
    return std::max(kSmallestChunk,
                    (wanted + kSmallestChunk - 1) / kSmallestChunk * kSmallestChunk);
}

TreeArena::TreeArena(std::uint64_t expectedBytes, bool records)
    : FNextChunk(ChunkSizeFor(expectedBytes)), FRecords(records) {}

TreeArena::~TreeArena() {
    for (const auto& [chunk, size] : FChunks)
        GiveBackChunk(RegionFor(FRecords), chunk, size);
    for (void* block : FSeparateBlocks)
        std::free(block);
}

bool TreeArena::Grow(std::size_t atLeast) noexcept {
    std::size_t size = FNextChunk;
    while (size < atLeast + kAlignment)
        size *= 2;
    Region& from = RegionFor(FRecords);
    char* chunk = TakeChunk(from, size);
    if (chunk == nullptr)
        return false;
    try {
        FChunks.emplace_back(chunk, size);
    } catch (...) {
        GiveBackChunk(from, chunk, size);
        return false;
    }
    FCursor = chunk;
    FLimit = chunk + size;
    FPopulated = chunk;
    FNextChunk = std::min(FNextChunk * 2, kLargestChunk);
    return true;
}

void* TreeArena::Allocate(std::size_t size) noexcept {
    if (FRecords && !RecordRegionReserved())
        return nullptr;
    if (!FRecords && !RegionReserved()) {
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
    // Records are packed at the step of their indices.
    const std::uintptr_t alignment = FRecords ? kRecordStep : kAlignment;
    const auto place = [this, alignment] {
        const auto address = reinterpret_cast<std::uintptr_t>(FCursor);
        return reinterpret_cast<char*>((address + alignment - 1) & ~(alignment - 1));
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
        const auto steps =
            (static_cast<std::size_t>(FCursor - FPopulated) + kPopulateStep - 1) / kPopulateStep;
        char* const until = FPopulated + std::min(steps * kPopulateStep,
                                                  static_cast<std::size_t>(FLimit - FPopulated));
        ::madvise(FPopulated, static_cast<std::size_t>(until - FPopulated), MADV_POPULATE_WRITE);
        FPopulated = until;
    }
    return block;
}

bool ArenasEnabled() noexcept {
    return RegionReserved();
}

} // namespace xmldoc::detail
