#pragma once

#include <sys/stat.h>

namespace xmldoc::detail {

// Gives the new file open as to what the file system keeps about the old one (open as from,
// with old its fstat): owner and group first, as a change of owner clears setuid and setgid,
// then every mode bit, then the extended attributes (user.*, and security.* and trusted.* where
// the process may set them) and the access ACL. An ACL the new file took from its folder's
// default is dropped where the old file had none. Returns false where anything could not be
// reproduced exactly: the new file must not replace the old one then, or it would change who
// owns it or who may use it.
bool CopyMetadata(int from, const struct stat& old, int to);

} // namespace xmldoc::detail
