#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <source_location>
#include <sstream>
#include <string>
#include <typeinfo>

namespace testsupport {

// The readable name of a type, as the compiler spells it in source.
std::string TypeName(const std::type_info& type);

// Runs statement and expects it to throw EX (or a class derived from it) whose what() matches
// message: a string for the exact text, or a matcher such as testing::HasSubstr("part").
// A failure (nothing thrown, another exception, another message) is reported at the caller's
// line and the test goes on, as with EXPECT_THROW. Returns a copy of the caught exception for
// further checks, even when only its message was wrong; nothing when EX was not thrown.
template <typename EX, typename Statement>
std::optional<EX>
ExpectThrowWithMessage(Statement&& statement, const testing::Matcher<const std::string&>& message,
                       const std::source_location where = std::source_location::current()) {
    const auto expected = [&] {
        std::ostringstream text;
        text << "Expected: throws " << TypeName(typeid(EX)) << " whose message ";
        message.DescribeTo(&text);
        return text.str();
    };
    try {
        statement();
    } catch (const EX& error) {
        testing::StringMatchResultListener why;
        if (!message.MatchAndExplain(error.what(), &why))
            ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
                << expected() << "\n  Actual: its message is \"" << error.what() << "\""
                << (why.str().empty() ? "" : ", ") << why.str();
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
            << expected() << "\n  Actual: throws " << TypeName(typeid(other)) << " with message \""
            << other.what() << "\"";
        return std::nullopt;
    } catch (...) {
        ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
            << expected() << "\n  Actual: throws something not derived from std::exception";
        return std::nullopt;
    }
    ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
        << expected() << "\n  Actual: throws nothing";
    return std::nullopt;
}

} // namespace testsupport
