/*
 * Builds two exceptions; the parse error's message is joined from reason, line and source text
 * before the members take those strings over.
 */
#include "xmldoc/Errors.h"

#include <utility>

namespace xmldoc {

EDOMParseError::EDOMParseError(std::string reason, int line, std::string srcText)
    : Exception(reason + "\r\nLine: " + std::to_string(line) + "\r\n" + srcText),
      FReason(std::move(reason)), FLine(line), FSrcText(std::move(srcText)) {}

ECodedError::ECodedError(const std::string& message, int errorCode)
    : Exception(message), FErrorCode(errorCode) {}

} // namespace xmldoc
