#pragma once

#include "xmldoc/Export.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace xmldoc {

// A file name as every message of the library shows it: in double quotes, control characters
// and backslashes written as \xHH, so that a name cannot move a terminal's cursor or forge a
// line of its own. For callers that name files in messages of their own.
BASICXML_EXPORT std::string QuotedFileName(std::string_view name);

// Root of every failure the document layer and the library raise.
class BASICXML_EXPORT Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A load or save that the caller's progress callback cancelled: nothing to show the user.
class BASICXML_EXPORT EAbort : public Exception {
public:
    using Exception::Exception;
};

// A refusal of the document framework itself ("FileName cannot be blank", "No active document").
class BASICXML_EXPORT EXMLDocError : public Exception {
public:
    using Exception::Exception;
};

// A file that could not be read or parsed. The message is
// reason "\r\n" "Line: N" "\r\n" first 40 characters of the offending line. Column() is where
// the parser stopped in its line, in characters from 1, and 0 where no parser stopped (a file
// that cannot be read, the attribute limit); doc/errors.md.
class BASICXML_EXPORT EDOMParseError : public Exception {
public:
    EDOMParseError(std::string reason, int line, std::string srcText, int column = 0);
    const std::string& Reason() const noexcept { return FReason; }
    int Line() const noexcept { return FLine; }
    int Column() const noexcept { return FColumn; }
    const std::string& SrcText() const noexcept { return FSrcText; }

private:
    std::string FReason;
    int FLine;
    int FColumn;
    std::string FSrcText;
};

// Error codes of EOleException that are not the system's errno values.
enum TDOMErrorCode : int {
    DOM_E_INVALID_NAME = 1001,
    DOM_E_UNDECLARED_PREFIX = 1002,
    DOM_E_INVALID_VALUE = 1003,
    DOM_E_NAMESPACE_CONFLICT = 1004,
    DOM_E_WRONG_NODE = 1005,
    DOM_E_NOT_RELOADABLE = 1006,
    DOM_E_VALUE_TOO_LARGE = 1007,
    // A save refused because another program changed the file since it was opened or saved.
    DOM_E_CHANGED_ON_DISK = 1008,
};

// A failure with a code: the system's errno for failures of the file system, else a
// TDOMErrorCode. The classes below share it and stay apart, so that a catch of one never takes
// the other.
class BASICXML_EXPORT ECodedError : public Exception {
public:
    ECodedError(const std::string& message, int errorCode);
    int ErrorCode() const noexcept { return FErrorCode; }

private:
    int FErrorCode;
};

// An error reported by the DOM: a refused name or value, or a save that failed.
class BASICXML_EXPORT EOleException : public ECodedError {
public:
    using ECodedError::ECodedError;
};

// Failure of plain file output; ErrorCode() is the system's errno.
class BASICXML_EXPORT EInOutError : public ECodedError {
public:
    using ECodedError::ECodedError;
};

} // namespace xmldoc
