/*
 * Takes a document's bytes from its file and, for another encoding than UTF-8, makes their text.
 * The two later steps work on DocumentState::file, so its bytes must be in place first: the
 * encoding check quotes them in its error, and decoding fills decoded and undecodedTail from them.
 * Reading and checking raise on failure; decoding just returns.
 */
#include "load/ReadFile.h"

#include "shared/FileIO.h"
#include "shared/Names.h"
#include "shared/Text.h"
#include "xmldoc/Errors.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>
#include <libxml/encoding.h>
#include <libxml/tree.h>
#include <sys/stat.h>

namespace xmldoc::detail {

std::string ReadWholeFile(const std::string& path, const LockWaiting& waiting) {
    FileHandle file;
    const int error = OpenForReading(path, file, waiting);
    if (error == ECANCELED)
        throw EAbort("Reading " + QuotedName(path) + " was cancelled");
    if (error != 0)
        throw EDOMParseError("Cannot open " + QuotedName(path) + ": " + SystemMessage(error), 0,
                             "");
    // The size only sets how much is reserved, 0 where fstat fails: the loop reads until a count
    // of 0, so a file that grows meanwhile is still read to its end.
    struct stat info {};
    const auto size =
        ::fstat(file.Get(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(size));
    for (char buffer[1 << 16];;) {
        const long count = ReadSome(file.Get(), buffer, sizeof buffer);
        if (count < 0)
            throw EDOMParseError("Cannot read " + QuotedName(path) + ": " + SystemMessage(errno), 0,
                                 "");
        if (count == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    file.Close();
    return bytes;
}

void RequireFaithfulEncoding(const DocumentState& doc, const std::string& encoding) {
    // Names such as UTF-16LE pass by their prefix, without iconv being asked.
    if (encoding.empty() || encoding.starts_with("UTF-16"))
        return;
    // Opened only as a probe, in the direction a save needs: from UTF-8 into the encoding.
    const iconv_t converter = ::iconv_open(encoding.c_str(), "UTF-8");
    if (converter != reinterpret_cast<iconv_t>(-1)) {
        ::iconv_close(converter);
        return;
    }
    throw EDOMParseError("The encoding \"" + encoding +
                             "\" is not one this program can read and write without changing "
                             "the text",
                         1, FirstCharactersOfLine(doc.file.bytes, 40));
}

void DecodeText(DocumentState& doc, const std::string& encoding) {
    xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(encoding.c_str());
    if (handler == nullptr)
        return;
    // A UTF-8 byte-order mark before a declaration of another encoding: the parser passed it
    // over, and it is no text of that encoding.
    const std::string_view bytes = WithoutByteOrderMark(doc.file.bytes);
    xmlBufferPtr in = xmlBufferCreateStatic(const_cast<char*>(bytes.data()), bytes.size());
    xmlBufferPtr out = xmlBufferCreate();
    // libxml2 returns -2 for input it cannot convert: what was decoded before it is still kept.
    if (in != nullptr && out != nullptr && xmlCharEncInFunc(handler, out, in) >= -2) {
        doc.file.decoded.assign(AsChars(xmlBufferContent(out)),
                                static_cast<std::size_t>(xmlBufferLength(out)));
        // Converting takes the used bytes off in, so what remains there is the tail: of 100 bytes
        // with 3 left, it starts at 97.
        doc.file.undecodedTail =
            bytes.substr(bytes.size() - static_cast<std::size_t>(std::max(0, xmlBufferLength(in))));
    }
    xmlBufferFree(out);
    xmlBufferFree(in);
    xmlCharEncCloseFunc(handler);
}

} // namespace xmldoc::detail
