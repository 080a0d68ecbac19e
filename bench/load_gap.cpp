// How long a load keeps the caller without news: opens a file with a progress callback and
// prints the whole load time and the longest interval between two callbacks (the start of the
// load and its end count as callbacks, since a window cannot repaint before the first one or
// after the last one either).
//   basicxml-load-gap FILE
#include "basicxml/BasicXML.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: basicxml-load-gap FILE\n");
        return 2;
    }
    using Clock = std::chrono::steady_clock;
    basicxml::InitializeLibrary();
    const Clock::time_point start = Clock::now();
    Clock::time_point last = start;
    Clock::duration longest{};
    std::uint64_t longestFrom = 0, longestTo = 0, previousDone = 0, total = 0;
    long callbacks = 0;
    const auto note = [&](std::uint64_t done) {
        const Clock::time_point now = Clock::now();
        if (now - last > longest)
            longest = now - last, longestFrom = previousDone, longestTo = done;
        last = now;
        previousDone = done;
    };
    try {
        basicxml::TCustomXMLFile file(
            argv[1], [&](basicxml::TProgressPhase, std::uint64_t done, std::uint64_t all) {
                ++callbacks;
                total = all;
                note(done);
                return true;
            });
        note(previousDone);
        file.SetAutoSave(false);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "basicxml-load-gap: %s\n", error.what());
        return 1;
    }
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    std::printf("load %.3f s, %ld callbacks, longest gap %.3f s (bytes %llu to %llu of %llu)\n",
                seconds(last - start), callbacks, seconds(longest),
                static_cast<unsigned long long>(longestFrom),
                static_cast<unsigned long long>(longestTo), static_cast<unsigned long long>(total));
    return 0;
}
