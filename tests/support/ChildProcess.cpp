/*
 * Assembles the argument and environment lists first, then forks a child whose standard output
 * feeds a pipe. The parent reads that pipe to its end before it waits, since a child that fills
 * the pipe would otherwise block and never exit.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {
namespace {

std::string_view NameOf(std::string_view setting) {
    // Without an '=' find gives npos, so the whole setting counts as its name.
    return setting.substr(0, setting.find('='));
}

} // namespace

ChildResult RunChild(const std::vector<std::string>& command,
                     const std::vector<std::string>& environment, std::optional<uid_t> user,
                     bool clearEnvironment) {
    std::vector<std::string> words;
    if (user)
        words = {"/usr/bin/setpriv", "--reuid=" + std::to_string(*user),
                 "--regid=" + std::to_string(*user), "--clear-groups"};
    words.insert(words.end(), command.begin(), command.end());
    std::vector<std::string> settings;
    if (!clearEnvironment)
        for (char** setting = environ; *setting != nullptr; ++setting) {
            const std::string_view name = NameOf(*setting);
            bool overridden = false;
            for (const std::string& given : environment)
                overridden = overridden || NameOf(given) == name;
            // With PATH=/tmp given, an inherited PATH=/bin is left out, so it can't shadow the new
            // value.
            if (!overridden)
                settings.emplace_back(*setting);
        }
    settings.insert(settings.end(), environment.begin(), environment.end());
    // Made before the fork: the child only execs.
    std::vector<char*> argv, envp;
    // The pointers borrow the strings' own buffers: words and settings must stay unchanged until
    // the exec.
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    for (std::string& setting : settings)
        envp.push_back(setting.data());
    envp.push_back(nullptr);

    int out[2];
    if (::pipe(out) != 0)
        return {-1, ""};
    const pid_t child = ::fork();
    // A failed execve ends the child with exit code 127, so the caller gets an ordinary wait
    // status, not -1; _exit keeps the child from flushing stdio buffers copied from the parent.
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, STDERR_FILENO);
        ::close(out[0]);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ChildResult result;
    if (child < 0) {
        ::close(out[0]);
        return {-1, ""};
    }
    char buffer[4096];
    for (ssize_t count; (count = ::read(out[0], buffer, sizeof buffer)) > 0;)
        result.out.append(buffer, static_cast<std::size_t>(count));
    ::close(out[0]);
    ::waitpid(child, &result.status, 0);
    return result;
}

} // namespace testsupport
