#pragma once

#include <csignal>
#include <sys/resource.h>

namespace testsupport {

// While it lives, a write that would make any file larger than the limit fails with EFBIG, as
// on a full disk: a real write failure, caused in-process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &FSaved);
        FPreviousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = FSaved;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &FSaved);
        std::signal(SIGXFSZ, FPreviousHandler);
    }

private:
    rlimit FSaved{};
    void (*FPreviousHandler)(int) = nullptr;
};

} // namespace testsupport
