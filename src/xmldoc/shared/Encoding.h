#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace xmldoc::detail {

// The first character of valid UTF-8 text that a file in encoding ("" is UTF-8) cannot hold as
// itself, only as a character reference; nothing where it holds them all, or where no
// converter writes the encoding (a save then says so).
std::optional<std::uint32_t> FirstCharacterNotHeld(const std::string& encoding,
                                                   std::string_view text);

// The encoding's name as a message gives it: "UTF-8" for "".
std::string EncodingInWords(const std::string& encoding);

} // namespace xmldoc::detail
