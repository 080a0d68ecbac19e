// Two saves of one file at once, each in a process of its own, both from the same opened file:
// the first held at each step of its save while the second runs, then both at random moments,
// for a file replaced by a rename, one rewritten in place (a second hard link) and one deleted
// since it was opened. Every outcome is a whole file holding one save's content, the other save
// refused in words; nothing is left beside the file. And a save that waits too long for another
// is refused in words, having told its progress that it waits.
#include "TempDir.h"
#include "save/FileReplacement.h"
#include "xmldoc/XMLDocument.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
using xmldoc::TXMLDocument;

namespace {

enum class Kind { Rename, InPlace, Missing };

const char* Describe(Kind kind) {
    switch (kind) {
    case Kind::Rename:
        return "rename";
    case Kind::InPlace:
        return "in place";
    default:
        return "deleted";
    }
}

const std::string kOriginal =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n<N old=\"1\"/>\n</root>\n";

// A pipe whose ends close themselves.
struct Pipe {
    int read = -1, write = -1;
    Pipe() {
        int ends[2];
        if (::pipe(ends) == 0) {
            read = ends[0];
            write = ends[1];
        }
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe() {
        for (const int end : {read, write})
            if (end >= 0)
                ::close(end);
    }
    void Send(char signal) const {
        [[maybe_unused]] const auto ignored = ::write(write, &signal, 1);
    }
    // What came within the time, or nothing.
    std::string Receive(std::chrono::milliseconds within, bool all = false) const {
        std::string got;
        pollfd ready{read, POLLIN, 0};
        const auto end = std::chrono::steady_clock::now() + within;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
                return got;
            char buffer[4096];
            const ssize_t count = ::read(read, buffer, all ? sizeof buffer : 1);
            if (count <= 0)
                return got;
            got.append(buffer, static_cast<std::size_t>(count));
            if (!all)
                return got;
        }
    }
};

// One save in a process of its own: it opens the file, says so on ready, waits for go, writes
// attribute value of N and saves. Held at step, it says so on ready again and waits for go once
// more; random, it sleeps a random moment at every step. It writes "saved", or "refused CODE
// MESSAGE", on result.
class SaveProcess {
public:
    SaveProcess(const std::string& path, const std::string& value, const std::string& step,
                unsigned seed) {
        FPid = ::fork();
        if (FPid != 0) {
            // Only the child writes there: the result ends where it ends.
            ::close(FResult.write);
            FResult.write = -1;
            return;
        }
        std::string result;
        try {
            TXMLDocument doc;
            doc.LoadFromFile(path);
            FReady.Send('l');
            if (FGo.Receive(std::chrono::seconds(10)).empty())
                ::_exit(3);
            std::mt19937 random(seed);
            bool held = false;
            xmldoc::detail::SetSaveStepHook([&](const char* reached) {
                if (seed != 0) {
                    std::this_thread::sleep_for(std::chrono::microseconds(random() % 1500));
                } else if (step == reached && !held) {
                    // Once: a save that starts again passes the step again.
                    held = true;
                    FReady.Send('r');
                    FGo.Receive(std::chrono::seconds(10));
                }
            });
            doc.DocumentElement().ChildNodes().Get(0).SetAttribute("value", value);
            doc.SaveToFile(path);
            result = "saved";
        } catch (const xmldoc::ECodedError& error) {
            result = "refused " + std::to_string(error.ErrorCode()) + " " + error.what();
        } catch (const std::exception& error) {
            result = std::string("failed ") + error.what();
        }
        FResult.Send('\n');
        [[maybe_unused]] const auto ignored = ::write(FResult.write, result.data(), result.size());
        ::_exit(0);
    }
    SaveProcess(const SaveProcess&) = delete;
    SaveProcess& operator=(const SaveProcess&) = delete;
    ~SaveProcess() {
        if (FPid > 0) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
    }

    bool Reached(std::chrono::milliseconds within) { return !FReady.Receive(within).empty(); }
    void Go() { FGo.Send('g'); }
    // Whether the save ended within the time.
    bool Ended(std::chrono::milliseconds within) {
        if (!FEnded)
            FEnded = !FResult.Receive(within).empty();
        return FEnded;
    }
    std::string Result() {
        if (!Ended(std::chrono::seconds(20)))
            return "no result";
        std::string result = FResult.Receive(std::chrono::seconds(5), true);
        ::waitpid(FPid, nullptr, 0);
        FPid = -1;
        return result;
    }

private:
    Pipe FReady, FGo, FResult;
    pid_t FPid = -1;
    bool FEnded = false;
};

// The file, as each case starts it.
struct SavedFile {
    explicit SavedFile(Kind fileKind) : kind(fileKind) {
        WriteFile(path, kOriginal);
        if (kind == Kind::InPlace)
            std::filesystem::create_hard_link(path, dir.File("link.xml"));
    }
    // What a save of value writes.
    static std::string Saved(const std::string& value) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n<N old=\"1\" value=\"" + value +
               "\"/>\n</root>\n";
    }
    // Anything beside the file and its link: a temporary file or a recovery copy left behind.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
            if (entry.path().filename() != "f.xml" && entry.path().filename() != "link.xml")
                found.push_back(entry.path().filename().string());
        return found;
    }

    TempDir dir;
    Kind kind;
    std::string path = dir.File("f.xml");
};

// One save saved and the other was refused, the file holds the first's content whole.
void ExpectOneSavedOneRefused(const SavedFile& setup, const std::string& first,
                              const std::string& second, const std::string& where) {
    const bool firstSaved = first == "saved";
    const bool secondSaved = second == "saved";
    ASSERT_NE(firstSaved, secondSaved) << where << ": first " << first << "; second " << second;
    const std::string& refusal = firstSaved ? second : first;
    EXPECT_EQ(refusal.rfind("refused " + std::to_string(xmldoc::DOM_E_CHANGED_ON_DISK) +
                                " Cannot save \"" + setup.path + "\": another program changed it",
                            0),
              0u)
        << where << ": " << refusal;
    EXPECT_EQ(ReadFile(setup.path), SavedFile::Saved(firstSaved ? "first" : "second")) << where;
    if (setup.kind == Kind::InPlace) {
        EXPECT_EQ(ReadFile(setup.dir.File("link.xml")), ReadFile(setup.path)) << where;
    }
    EXPECT_EQ(setup.Leftovers(), std::vector<std::string>()) << where;
}

struct HeldCase {
    Kind kind;
    const char* step;
};

} // namespace

// The first save held at each of its steps while the second one runs, then let go.
TEST(ConcurrentSave, OneSaveHeldAtEachStepWhileAnotherRunsLeavesOneWholeSaveAndARefusal) {
    const std::vector<HeldCase> cases{
        {Kind::Rename, "written"},  {Kind::Rename, "locking"},     {Kind::Rename, "locked"},
        {Kind::Rename, "checked"},  {Kind::Rename, "replaced"},    {Kind::InPlace, "copy-written"},
        {Kind::InPlace, "locked"},  {Kind::InPlace, "copy-named"}, {Kind::InPlace, "rewritten"},
        {Kind::Missing, "written"}, {Kind::Missing, "replaced"},
    };
    for (const HeldCase& held : cases) {
        const std::string where = std::string(Describe(held.kind)) + ", held at " + held.step;
        SavedFile setup(held.kind);
        const bool missing = held.kind == Kind::Missing;
        SaveProcess first(setup.path, "first", held.step, 0);
        ASSERT_TRUE(first.Reached(std::chrono::seconds(10))) << where;
        SaveProcess second(setup.path, "second", "", 0);
        ASSERT_TRUE(second.Reached(std::chrono::seconds(10))) << where;
        if (missing)
            std::filesystem::remove(setup.path);
        first.Go();
        ASSERT_TRUE(first.Reached(std::chrono::seconds(10))) << where << ": step not reached";
        second.Go();
        // The second either ends meanwhile, or waits for the first's lock until it goes on.
        second.Ended(std::chrono::milliseconds(80));
        first.Go();
        const std::string firstResult = first.Result();
        const std::string secondResult = second.Result();
        ExpectOneSavedOneRefused(setup, firstResult, secondResult, where);
    }
}

// Both saves let go at once, each sleeping a random moment at every step.
TEST(ConcurrentSave, TwoSavesAtRandomMomentsLeaveOneWholeSaveAndARefusal) {
    for (const Kind kind : {Kind::Rename, Kind::InPlace, Kind::Missing}) {
        int firstWon = 0;
        for (unsigned run = 1; run <= 12; ++run) {
            const std::string where = std::string(Describe(kind)) + ", run " + std::to_string(run);
            SavedFile setup(kind);
            SaveProcess first(setup.path, "first", "", run);
            ASSERT_TRUE(first.Reached(std::chrono::seconds(10))) << where;
            SaveProcess second(setup.path, "second", "", run * 7919);
            ASSERT_TRUE(second.Reached(std::chrono::seconds(10))) << where;
            if (kind == Kind::Missing)
                std::filesystem::remove(setup.path);
            first.Go();
            second.Go();
            const std::string firstResult = first.Result();
            const std::string secondResult = second.Result();
            ExpectOneSavedOneRefused(setup, firstResult, secondResult, where);
            firstWon += firstResult == "saved";
        }
        std::printf("%s: the first save won %d of 12\n", Describe(kind), firstWon);
    }
}

// Another save holds the lock for longer than a save waits: this one is refused in words and
// leaves the file as the other save leaves it; its progress heard that it waited.
TEST(ConcurrentSave, ASaveThatWaitsTooLongIsRefusedInWords) {
    SavedFile setup(Kind::Rename);
    TXMLDocument doc;
    doc.LoadFromFile(setup.path);
    SaveProcess holder(setup.path, "first", "locked", 0);
    ASSERT_TRUE(holder.Reached(std::chrono::seconds(10)));
    holder.Go();
    ASSERT_TRUE(holder.Reached(std::chrono::seconds(10)));
    xmldoc::detail::SetSaveLockWait(std::chrono::milliseconds(150));
    bool waited = false;
    doc.SetProgress([&waited](xmldoc::TProgressPhase phase, std::uint64_t, std::uint64_t total) {
        waited = waited || (phase == xmldoc::TProgressPhase::Waiting && total == 150);
        return true;
    });
    doc.DocumentElement().ChildNodes().Get(0).SetAttribute("value", "second");
    try {
        doc.SaveToFile(setup.path, xmldoc::TChangedFileAction::Overwrite);
        ADD_FAILURE() << "saved while another save held the file";
    } catch (const xmldoc::EOleException& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Cannot save \"" + setup.path +
                      "\": another save of it is still under way after 150 ms; the file is as "
                      "that save leaves it: save again once it is done");
    }
    xmldoc::detail::SetSaveLockWait(xmldoc::detail::kSaveLockWait);
    EXPECT_TRUE(waited);
    EXPECT_TRUE(doc.Modified());
    EXPECT_EQ(ReadFile(setup.path), kOriginal);
    holder.Go();
    EXPECT_EQ(holder.Result(), "saved");
    EXPECT_EQ(ReadFile(setup.path), SavedFile::Saved("first"));
}

namespace {

// Lets a save held where its rewrite in place begins write one piece, and holds it again: the
// file is half rewritten.
void HoldPartWayThroughTheRewrite(SaveProcess& holder) {
    ASSERT_TRUE(holder.Reached(std::chrono::seconds(10)));
    holder.Go();
    ASSERT_TRUE(holder.Reached(std::chrono::seconds(10)));
}

} // namespace

// An open while a save rewrites the file in place waits for it, and reads the whole new file.
TEST(ConcurrentSave, AnOpenWaitsForARewriteInPlace) {
    SavedFile setup(Kind::InPlace);
    SaveProcess holder(setup.path, "first", "rewriting", 0);
    ASSERT_NO_FATAL_FAILURE(HoldPartWayThroughTheRewrite(holder));
    std::string opened;
    std::atomic<bool> finished = false;
    std::thread open([&] {
        TXMLDocument doc;
        doc.LoadFromFile(setup.path);
        opened = doc.SaveToString();
        finished = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(finished);
    holder.Go();
    open.join();
    EXPECT_EQ(holder.Result(), "saved");
    EXPECT_EQ(opened, SavedFile::Saved("first"));
}

// An open that waits for a save tells its progress so, which may cancel it: nothing is opened.
TEST(ConcurrentSave, AnOpenWaitingForASaveReportsTheWaitAndCanBeCancelled) {
    SavedFile setup(Kind::InPlace);
    SaveProcess holder(setup.path, "first", "rewriting", 0);
    ASSERT_NO_FATAL_FAILURE(HoldPartWayThroughTheRewrite(holder));
    TXMLDocument doc;
    int waits = 0;
    doc.SetProgress([&waits](xmldoc::TProgressPhase phase, std::uint64_t, std::uint64_t total) {
        if (phase != xmldoc::TProgressPhase::Waiting)
            return true;
        EXPECT_EQ(total, 60'000u);
        return ++waits < 3;
    });
    try {
        doc.LoadFromFile(setup.path);
        ADD_FAILURE() << "opened while a save rewrote the file";
    } catch (const xmldoc::EAbort& error) {
        EXPECT_EQ(std::string(error.what()), "Reading \"" + setup.path + "\" was cancelled");
    }
    EXPECT_EQ(waits, 3);
    EXPECT_FALSE(doc.Active());
    holder.Go();
    EXPECT_EQ(holder.Result(), "saved");
}

// A save of another file that leaves the recovery index empty removes its folder; where that
// happens between this save's opening of the folder and its entry, the folder is made again
// and the entry is there while the file is rewritten, for the file's other names to find.
TEST(ConcurrentSave, AnIndexFolderRemovedByAnotherSaveIsMadeAgain) {
    TempDir dir;
    const std::string state = dir.File("state");
    std::filesystem::create_directory(state);
    const char* before = std::getenv("XDG_STATE_HOME");
    const std::string kept = before != nullptr ? before : "";
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    const std::string index = state + "/basicxml/index";
    WriteFile(dir.File("a.xml"), "<r/>");
    std::filesystem::create_hard_link(dir.File("a.xml"), dir.File("b.xml"));
    TXMLDocument doc;
    doc.LoadFromFile(dir.File("a.xml"));
    doc.DocumentElement().SetAttribute("a", "1");
    bool removed = false;
    std::ptrdiff_t entriesWhileRewriting = -1;
    xmldoc::detail::SetSaveStepHook([&](const char* step) {
        const std::string_view reached = step;
        if (reached == "indexing" && !removed)
            removed = ::rmdir(index.c_str()) == 0;
        if (reached == "rewriting" && entriesWhileRewriting < 0)
            entriesWhileRewriting =
                std::distance(std::filesystem::directory_iterator(index),
                              std::filesystem::directory_iterator());
    });
    doc.SaveToFile(dir.File("a.xml"));
    xmldoc::detail::SetSaveStepHook(nullptr);
    if (before != nullptr)
        ::setenv("XDG_STATE_HOME", kept.c_str(), 1);
    else
        ::unsetenv("XDG_STATE_HOME");
    EXPECT_TRUE(removed);
    EXPECT_EQ(entriesWhileRewriting, 1);
    EXPECT_NE(ReadFile(dir.File("b.xml")).find("a=\"1\""), std::string::npos);
}
