// How long a load keeps the caller without news: opens a file with a progress callback and
// prints the whole load time and the longest interval between two callbacks. The start of the
// load and its return count as callbacks too, since a window cannot repaint before the first
// one or after the last one either.
//   basicxml-load-gap FILE
#include "basicxml/BasicXML.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

const char* PhaseName(basicxml::TProgressPhase phase) {
    switch (phase) {
    case basicxml::TProgressPhase::Reading:
        return "reading";
    case basicxml::TProgressPhase::Writing:
        return "writing";
    case basicxml::TProgressPhase::Checking:
        return "checking";
    case basicxml::TProgressPhase::Rewriting:
        return "rewriting";
    case basicxml::TProgressPhase::Waiting:
        return "waiting";
    case basicxml::TProgressPhase::Copying:
        return "copying";
    case basicxml::TProgressPhase::Attaching:
        return "attaching";
    case basicxml::TProgressPhase::ReadingContent:
        return "reading content";
    }
    return "?";
}

// One moment the caller heard of: a callback, or the load's start or return.
struct Event {
    Clock::time_point when;
    std::string what;
};

std::string Describe(basicxml::TProgressPhase phase, std::uint64_t done, std::uint64_t total,
                     long number) {
    return "callback " + std::to_string(number) + " (" + PhaseName(phase) + ", byte " +
           std::to_string(done) + " of " + std::to_string(total) + ")";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: basicxml-load-gap FILE\n");
        return 2;
    }
    basicxml::InitializeLibrary();
    long callbacks = 0;
    Event previous{Clock::now(), "the start"};
    const Clock::time_point start = previous.when;
    Clock::duration longest{};
    std::string longestFrom, longestTo;
    const auto note = [&](std::string what) {
        Event now{Clock::now(), std::move(what)};
        if (now.when - previous.when >= longest)
            longest = now.when - previous.when, longestFrom = previous.what, longestTo = now.what;
        previous = std::move(now);
    };
    try {
        basicxml::TCustomXMLFile file(
            argv[1], [&](basicxml::TProgressPhase phase, std::uint64_t done, std::uint64_t total) {
                note(Describe(phase, done, total, ++callbacks));
                return true;
            });
        note("the return");
        file.SetAutoSave(false);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "basicxml-load-gap: %s\n", error.what());
        return 1;
    }
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    std::printf("load %.3f s, %ld callbacks, longest gap %.3f s: from %s to %s\n",
                seconds(previous.when - start), callbacks, seconds(longest), longestFrom.c_str(),
                longestTo.c_str());
    return 0;
}
