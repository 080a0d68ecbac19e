/*
 * Builds the exceptions' message texts and stores their details, and quotes file names through the
 * shared helper.
 */
#include "xmldoc/Errors.h"

#include "shared/FileIO.h"

#include <utility>

namespace xmldoc {

// The base is initialised first, so the message copies reason and srcText before the members move
// them away.
EDOMParseError::EDOMParseError(std::string reason, int line, std::string srcText, int column)
    : Exception(reason + "\r\nLine: " + std::to_string(line) + "\r\n" + srcText),
      FReason(std::move(reason)), FLine(line), FColumn(column), FSrcText(std::move(srcText)) {}

ECodedError::ECodedError(const std::string& message, int errorCode)
    : Exception(message), FErrorCode(errorCode) {}

std::string QuotedFileName(std::string_view name) {
    return detail::QuotedName(name);
}

} // namespace xmldoc
