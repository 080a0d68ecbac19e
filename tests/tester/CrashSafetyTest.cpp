// The runner killed at random moments while it saves: the file is always the whole old or the
// whole new document. And an automatic save that fails at the end is reported, not lost.
#include "FileSizeLimit.h"
#include "Runner.h"
#include "TempDir.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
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
