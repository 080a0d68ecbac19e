#include "save/Metadata.h"

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <cerrno>
#include <sys/xattr.h>
#include <unistd.h>

namespace xmldoc::detail {
namespace {

constexpr const char* kAccessAcl = "system.posix_acl_access";

bool HasAttribute(int fd, const char* name) {
    return ::fgetxattr(fd, name, nullptr, 0) >= 0;
}

} // namespace

bool CopyMetadata(int from, const struct stat& old, int to) {
    struct stat info {};
    if (::fstat(to, &info) != 0)
        return false;
    if ((info.st_uid != old.st_uid || info.st_gid != old.st_gid) &&
        ::fchown(to, old.st_uid, old.st_gid) != 0)
        return false;
    const bool oldHasAcl = HasAttribute(from, kAccessAcl);
    if (!oldHasAcl && HasAttribute(to, kAccessAcl) && ::fremovexattr(to, kAccessAcl) != 0)
        return false;
    if (::fchmod(to, old.st_mode & 07777) != 0)
        return false;
    // Everything but the ACLs (and what /etc/xattr.conf says the kernel keeps for itself), which
    // perm_copy_fd sets with the mode they belong with.
    if (attr_copy_fd("the old file", from, "the new file", to, nullptr, nullptr) != 0)
        return false;
    if (oldHasAcl && perm_copy_fd("the old file", from, "the new file", to, nullptr) != 0)
        return false;
    // The system may drop a bit silently (setgid for a group the user is not in).
    if (::fstat(to, &info) != 0)
        return false;
    return info.st_uid == old.st_uid && info.st_gid == old.st_gid &&
           (info.st_mode & 07777) == (old.st_mode & 07777);
}

} // namespace xmldoc::detail
