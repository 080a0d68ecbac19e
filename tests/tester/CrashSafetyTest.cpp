// The runner killed at random moments while it saves: the file is always the whole old or the
// whole new document. Saves that rewrite the file in place (a second hard link, a folder that
// takes no new file) killed at each of their steps: the old file, the new one, or the new
// content whole in the recovery copy, and the next open says which. And an automatic save that
// fails at the end is reported, not lost.
#include "ChildProcess.h"
#include "FileSizeLimit.h"
#include "Runner.h"
#include "TempDir.h"
#include "TesterActions.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

pid_t StartRunner(const std::vector<std::string>& arguments) {
    std::vector<char*> argv{const_cast<char*>(RUNNER_PATH)};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, STDOUT_FILENO);
        ::dup2(devnull, STDERR_FILENO);
        ::execv(RUNNER_PATH, argv.data());
        ::_exit(127);
    }
    return child;
}

int Wait(pid_t child) {
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

std::string LargeDocument() {
    std::string bytes = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>";
    for (int i = 0; i < 20000; ++i)
        bytes += "<item id=\"" + std::to_string(i) + "\" name=\"n\xC3\xA9" + std::to_string(i) +
                 "\">text &amp; more text " + std::to_string(i) + "</item>";
    return bytes + "<N1 Attrib1=\"old\"/></root>\n";
}

} // namespace

TEST(CrashSafety, AKilledSaveLeavesTheWholeOldOrTheWholeNewFile) {
    TempDir dir;
    const std::string path = dir.File("large.xml");
    const std::string original = LargeDocument();
    const std::vector<std::string> arguments{"create",  path,  "write", "N1",
                                             "Attrib1", "new", "save"};

    WriteFile(path, original);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Wait(StartRunner(arguments)), 0);
    const auto fullRun = std::chrono::steady_clock::now() - start;
    const std::string saved = ReadFile(path);
    ASSERT_NE(saved, original);

    std::mt19937 random(20261215);
    const auto longest = std::chrono::duration_cast<std::chrono::microseconds>(fullRun * 12 / 10);
    int old = 0, whole = 0, leftovers = 0;
    for (int run = 0; run < 200; ++run) {
        WriteFile(path, original);
        const pid_t child = StartRunner(arguments);
        std::this_thread::sleep_for(
            std::chrono::microseconds(random() % static_cast<std::uint64_t>(longest.count())));
        ::kill(child, SIGKILL);
        Wait(child);
        const std::string now = ReadFile(path);
        ASSERT_TRUE(now == original || now == saved)
            << "run " << run << ": " << now.size() << " bytes";
        (now == original ? old : whole)++;
        leftovers +=
            static_cast<int>(std::distance(std::filesystem::directory_iterator(dir.Path()), {})) -
            1;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
            if (entry.path() != path)
                std::filesystem::remove(entry.path());
    }
    std::printf("200 kills: %d left the old file, %d the new one, %d temporary files left behind\n",
                old, whole, leftovers);
}

namespace {

// The outcome of a save killed part way, as the tests must find it.
enum class Left { OldFile, NewFile, CopyOfNewContent };

const char* Describe(Left left) {
    switch (left) {
    case Left::OldFile:
        return "the old file";
    case Left::NewFile:
        return "the new file";
    default:
        return "the new content in the copy";
    }
}

// Where an in-place save happens, set up in a folder of its own: the file has a second hard link
// in another folder, or the file is writable in a folder where its user may not create files.
// The latter runs as an unprivileged user, since root ignores folder permissions: nobody where
// the tests run as root (through setpriv), else the user running them.
class InPlaceSave {
public:
    enum class Kind { HardLink, ClosedFolder };

    explicit InPlaceSave(Kind kind) : FKind(kind) {
        std::filesystem::create_directories(FolderPath());
        std::filesystem::create_directories(StatePath());
        std::filesystem::create_directories(FDir.File("home"));
        std::filesystem::create_directories(FDir.File("other"));
        WriteFile(FilePath(), LargeDocument());
        if (kind == Kind::HardLink) {
            std::filesystem::create_hard_link(FilePath(), LinkPath());
            return;
        }
        if (::geteuid() == 0) {
            FUser = 65534; // nobody
            ::chmod(FDir.Path().c_str(), 0755);
            for (const std::string& owned : {FilePath(), StatePath(), FDir.File("home")})
                if (::chown(owned.c_str(), *FUser, *FUser) != 0)
                    FSkip = "cannot give files to nobody";
        }
        // The folder itself stays the test's: no new file can go there.
        ::chmod(FolderPath().c_str(), 0555);
    }
    ~InPlaceSave() { ::chmod(FolderPath().c_str(), 0755); }

    // Why the case cannot run here; empty when it can.
    std::string CannotRun() {
        if (!FSkip.empty())
            return FSkip;
        if (FUser && ::access("/usr/bin/setpriv", X_OK) != 0)
            return "setpriv is missing: cannot run as nobody";
        // Reaching the program and the files takes every folder above them to be searchable.
        if (const int status = Run({}).status;
            FUser && !(WIFEXITED(status) && WEXITSTATUS(status) == 2))
            return "nobody cannot run " SAVE_STEP_CHILD_PATH;
        return {};
    }

    std::string FilePath() const { return FolderPath() + "/large.xml"; }
    std::string LinkPath() const { return FDir.File("other/link.xml"); }
    // The recovery copies there are now: beside the file, or in the state folder.
    std::vector<std::string> Copies() const {
        std::vector<std::string> copies;
        for (const std::string& folder : {FolderPath(), StatePath() + "/basicxml"}) {
            if (!std::filesystem::exists(folder))
                continue;
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                if (entry.is_regular_file() && entry.path() != FilePath())
                    copies.push_back(entry.path().string());
        }
        return copies;
    }
    // Where the copy must go.
    std::string CopyFolder() const {
        return FKind == Kind::HardLink ? FolderPath() : StatePath() + "/basicxml";
    }

    using Result = testsupport::ChildResult;
    // Runs save_step_child with the arguments, as the case's user, with its state folder.
    Result Run(const std::vector<std::string>& arguments) const {
        std::vector<std::string> command{SAVE_STEP_CHILD_PATH};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return testsupport::RunChild(
            command, {"XDG_STATE_HOME=" + StatePath(), "HOME=" + FDir.File("home")}, FUser);
    }

    // Puts the old content back into the same file, keeping its links and owner.
    void Reset() const { WriteFile(FilePath(), LargeDocument()); }
    void RemoveCopies() const {
        for (const std::string& copy : Copies())
            std::filesystem::remove(copy);
    }
    // The state folder the case's saves and opens use.
    const std::string& StatePath() const { return FStatePath; }

private:
    std::string FolderPath() const { return FDir.File("folder"); }

    TempDir FDir;
    std::string FStatePath = FDir.File("state");
    Kind FKind;
    std::optional<uid_t> FUser;
    std::string FSkip;
};

bool SameInode(const std::string& a, const std::string& b) {
    struct stat first {
    }, second{};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Kills the save at each step and checks what is left, then what opening says, then that the
// next save leaves the new file and no copy.
void KillAtEachStep(InPlaceSave::Kind kind, const char* caseName) {
    InPlaceSave setup(kind);
    if (const std::string why = setup.CannotRun(); !why.empty())
        GTEST_SKIP() << caseName << " skipped: " << why;
    const std::string path = setup.FilePath();
    const std::string original = LargeDocument();

    // Uninterrupted: the new file, its link kept, and no copy behind.
    const InPlaceSave::Result saved = setup.Run({"save", path, "none", "0"});
    ASSERT_EQ(saved.out, "saved\n");
    const std::string updated = ReadFile(path);
    ASSERT_NE(updated, original);
    EXPECT_TRUE(setup.Copies().empty()) << setup.Copies().front();
    if (kind == InPlaceSave::Kind::HardLink) {
        EXPECT_TRUE(SameInode(path, setup.LinkPath()));
    }

    struct Step {
        const char* name;
        int occurrence;
    };
    // Twice while the copy is written (half way, and complete but not yet checked) and once
    // half way through the rewrite: the document is written in 1 MB pieces.
    for (const Step step :
         {Step{"copy-writing", 1}, Step{"copy-writing", 2}, Step{"copy-written", 1},
          Step{"copy-named", 1}, Step{"rewriting", 1}, Step{"rewritten", 1}}) {
        SCOPED_TRACE(step.name);
        setup.Reset();
        const InPlaceSave::Result killed =
            setup.Run({"save", path, step.name, std::to_string(step.occurrence)});
        ASSERT_TRUE(WIFSIGNALED(killed.status) && WTERMSIG(killed.status) == SIGKILL) << killed.out;
        const std::string now = ReadFile(path);
        const std::vector<std::string> copies = setup.Copies();
        ASSERT_LE(copies.size(), 1u);
        const std::optional<std::string> copy =
            copies.empty() ? std::nullopt : std::optional(copies.front());
        if (copy) {
            // Only its user may read it, and no other user could have put it there.
            EXPECT_EQ(std::filesystem::path(*copy).parent_path(), setup.CopyFolder());
            struct stat copyInfo {
            }, folderInfo{}, fileInfo{};
            ASSERT_EQ(::lstat(copy->c_str(), &copyInfo), 0);
            ASSERT_EQ(::stat(setup.CopyFolder().c_str(), &folderInfo), 0);
            ASSERT_EQ(::stat(path.c_str(), &fileInfo), 0);
            EXPECT_EQ(copyInfo.st_mode & 0777, 0600u);
            if (kind == InPlaceSave::Kind::ClosedFolder) {
                EXPECT_EQ(copyInfo.st_uid, fileInfo.st_uid);
                EXPECT_EQ(folderInfo.st_mode & 0777, 0700u);
                EXPECT_EQ(folderInfo.st_uid, fileInfo.st_uid);
            }
        }
        Left left;
        if (now == original)
            left = Left::OldFile;
        else if (now == updated)
            left = Left::NewFile;
        else
            left = Left::CopyOfNewContent;
        const bool wholeCopy = copy && ReadFile(*copy) == updated;
        ASSERT_TRUE(left != Left::CopyOfNewContent || wholeCopy)
            << now.size() << " bytes, and no whole copy";
        EXPECT_FALSE(copy && !wholeCopy) << "a copy that is not whole";
        if (kind == InPlaceSave::Kind::HardLink) {
            EXPECT_TRUE(SameInode(path, setup.LinkPath()));
        }

        // Opening: a file that is not the copy's content names the copy, loaded or not; one
        // that is loses the copy; no copy, nothing said.
        const std::string opened = setup.Run({"open", path}).out;
        std::string said = "clean";
        if (copy && now != updated) {
            EXPECT_NE(opened.find(*copy), std::string::npos) << opened;
            said = opened.starts_with("copy ") ? "opened, naming the copy"
                                               : "refused, naming the copy";
            if (now == original) {
                EXPECT_EQ(opened, "copy " + *copy + "\n");
            }
            if (kind == InPlaceSave::Kind::HardLink) { // found from the other name too
                EXPECT_EQ(setup.Run({"open", setup.LinkPath()}).out, opened);
            }
            // The runner says so on a line of its own and goes on.
            if (kind == InPlaceSave::Kind::HardLink && opened.starts_with("copy ")) {
                std::ostringstream out, err;
                EXPECT_EQ(tester::RunTester({"create", path, "read", "N1", "Attrib1"}, out, err),
                          0);
                EXPECT_EQ(err.str(), "warning: " + tester::RecoveryNotice(path, *copy) + "\n");
                EXPECT_EQ(out.str(), "old\n");
            }
        } else {
            EXPECT_EQ(opened, "clean\n");
            EXPECT_TRUE(setup.Copies().empty()) << "the copy the file holds stays";
            if (copy)
                said = "clean, the copy removed";
        }
        std::printf("kill at %-13s left %s%s; open: %s\n", step.name, Describe(left),
                    copy ? (", copy " + *copy).c_str() : ", no copy", said.c_str());

        // The next save of a file that loads replaces its content and removes the copy.
        if (said != "refused, naming the copy") {
            EXPECT_EQ(setup.Run({"save", path, "none", "0"}).out, "saved\n");
            EXPECT_EQ(ReadFile(path), updated);
            EXPECT_TRUE(setup.Copies().empty());
        }
        setup.RemoveCopies();
    }
}

} // namespace

TEST(CrashSafety, AKilledSaveOfAHardLinkedFileLeavesTheOldFileTheNewOrAWholeCopy) {
    KillAtEachStep(InPlaceSave::Kind::HardLink, "hard link");
}

TEST(CrashSafety, AKilledSaveInAFolderThatTakesNoNewFileLeavesTheOldFileTheNewOrAWholeCopy) {
    KillAtEachStep(InPlaceSave::Kind::ClosedFolder, "folder that takes no new file");
}

// The runner as the user runs it, killed at random moments of a save of a hard-linked file;
// then, where a copy differs from the file, the runner's next open says so and still succeeds.
TEST(CrashSafety, TheRunnerKilledSavingAHardLinkedFileLosesNothing) {
    InPlaceSave setup(InPlaceSave::Kind::HardLink);
    ::setenv("XDG_STATE_HOME", setup.StatePath().c_str(), 1);
    const std::string path = setup.FilePath();
    const std::string original = LargeDocument();
    const std::vector<std::string> arguments{"create",  path,  "write", "N1",
                                             "Attrib1", "new", "save"};
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Wait(StartRunner(arguments)), 0);
    const auto fullRun = std::chrono::steady_clock::now() - start;
    const std::string saved = ReadFile(path);
    ASSERT_NE(saved, original);
    EXPECT_TRUE(setup.Copies().empty());

    std::mt19937 random(20261216);
    const auto longest = std::chrono::duration_cast<std::chrono::microseconds>(fullRun * 12 / 10);
    int counts[3] = {0, 0, 0};
    bool warned = false;
    for (int run = 0; run < 60; ++run) {
        setup.Reset();
        const pid_t child = StartRunner(arguments);
        std::this_thread::sleep_for(
            std::chrono::microseconds(random() % static_cast<std::uint64_t>(longest.count())));
        ::kill(child, SIGKILL);
        Wait(child);
        const std::string now = ReadFile(path);
        const std::vector<std::string> copies = setup.Copies();
        const bool wholeCopy = copies.size() == 1 && ReadFile(copies.front()) == saved;
        ASSERT_TRUE(now == original || now == saved || wholeCopy)
            << "run " << run << ": " << now.size() << " bytes";
        ASSERT_TRUE(SameInode(path, setup.LinkPath()));
        ++counts[static_cast<int>(wholeCopy         ? Left::CopyOfNewContent
                                  : now == original ? Left::OldFile
                                                    : Left::NewFile)];
        if (wholeCopy && now != saved && !warned) {
            std::ostringstream out, err;
            EXPECT_EQ(tester::RunTester({"create", path}, out, err), 0);
            EXPECT_NE(err.str().find("warning: A save of \"" + path + "\" was interrupted"),
                      std::string::npos)
                << err.str();
            EXPECT_NE(err.str().find(copies.front()), std::string::npos) << err.str();
            warned = true;
        }
        setup.RemoveCopies();
    }
    ::unsetenv("XDG_STATE_HOME");
    std::printf("60 kills of a hard-linked save: %d left the old file, %d the new one, %d the new "
                "content in a copy\n",
                counts[0], counts[1], counts[2]);
}

TEST(CrashSafety, TheRunnerReportsAFailedAutomaticSave) {
    TempDir dir;
    const std::string path = dir.File("doc.xml");
    WriteFile(path, "<root/>");
    std::ostringstream out, err;
    int status = 0;
    {
        const testsupport::FileSizeLimit limit(1024);
        status = tester::RunTester({"create", path, "write", "N1", "big", std::string(4096, 'v')},
                                   out, err);
    }
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.str().find("error: Cannot save \"" + path + "\": File too large"),
              std::string::npos)
        << err.str();
    EXPECT_EQ(ReadFile(path), "<root/>");
}
