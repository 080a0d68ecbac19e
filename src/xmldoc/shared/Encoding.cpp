/*
 * Finds the first character of a text that an encoding cannot represent, by letting iconv convert
 * the text and seeing where it stops. Two cheap tests run first, for plain ASCII and for the
 * encodings of all of Unicode, so that a converter is opened only where neither settles the
 * answer.
 */
#include "shared/Encoding.h"

#include "shared/Text.h"

#include <cerrno>
#include <iconv.h>

namespace xmldoc::detail {
namespace {

// The encodings of all of Unicode, by the name's start in capitals without separators.
bool HoldsAllOfUnicode(const std::string& encoding) {
    std::string folded;
    for (const char c : encoding)
        if (c != '-' && c != '_')
            folded += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return folded.empty() || folded.starts_with("UTF") || folded.starts_with("UCS");
}

bool IsAscii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

} // namespace

std::optional<std::uint32_t> FirstCharacterNotHeld(const std::string& encoding,
                                                   std::string_view text) {
    // Every encoding a parser finds markup in holds ASCII's letters, digits and punctuation.
    if (IsAscii(text) || HoldsAllOfUnicode(encoding))
        return std::nullopt;
    const iconv_t converter = ::iconv_open(encoding.c_str(), "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::optional<std::uint32_t> notHeld;
    std::string in(text);
    // Running out of room would end the conversion with E2BIG, which counts as nothing found,
    // hence the generous size.
    std::string out(in.size() * 4 + 16, '\0');
    char* inAt = in.data();
    std::size_t inLeft = in.size();
    char* outAt = out.data();
    std::size_t outLeft = out.size();
    if (::iconv(converter, &inAt, &inLeft, &outAt, &outLeft) == static_cast<std::size_t>(-1) &&
        errno == EILSEQ) {
        // iconv leaves inLeft counting from the character it refused: for "aé€" into ISO-8859-1, 6
        // bytes less 3 left gives offset 3, the start of "€".
        std::size_t at = in.size() - inLeft;
        notHeld = DecodeUtf8(in, at);
    }
    ::iconv_close(converter);
    return notHeld;
}

std::string EncodingInWords(const std::string& encoding) {
    return encoding.empty() ? "UTF-8" : encoding;
}

} // namespace xmldoc::detail
