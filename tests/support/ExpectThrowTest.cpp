// The exception helper itself: it passes only on the expected class and message, says what
// went wrong otherwise, and hands the caught exception back.
#include "ExpectThrow.h"

#include "CaseName.h"

#include <functional>
#include <gtest/gtest-spi.h>
#include <optional>
#include <stdexcept>

namespace {

// Carries a value besides the message, so the test can tell that the caught exception itself comes
// back and not just its text.
struct Coded : std::runtime_error {
    Coded(const std::string& message, int errorCode)
        : std::runtime_error(message), code(errorCode) {}
    int code;
};

struct ExpectThrowCase {
    const char* name;
    std::function<void()> statement;
    testing::Matcher<const std::string&> message;
    std::string failure;     // what the one failure must say; empty: no failure
    std::optional<int> code; // the code of the copy handed back
};

class ExpectThrow : public testing::TestWithParam<ExpectThrowCase> {};

TEST_P(ExpectThrow, ReportsAndReturns) {
    const ExpectThrowCase& c = GetParam();
    testing::TestPartResultArray failures;
    std::optional<Coded> caught;
    {
        // Diverts failures into the array while it lives. The block ends before the checks below,
        // so that their own failures reach the real test result instead of the array.
        const testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        caught = testsupport::ExpectThrowWithMessage<Coded>(c.statement, c.message);
    }
    ASSERT_EQ(failures.size(), c.failure.empty() ? 0 : 1);
    if (!c.failure.empty()) {
        EXPECT_TRUE(failures.GetTestPartResult(0).nonfatally_failed());
        EXPECT_THAT(failures.GetTestPartResult(0).message(), testing::HasSubstr(c.failure));
        // The helper's default source_location argument is evaluated at the call, so the failure
        // names this file and not the header.
        EXPECT_STREQ(failures.GetTestPartResult(0).file_name(), __FILE__);
    }
    // Two empty optionals compare equal, so a case with no code passes only when nothing was
    // handed back.
    EXPECT_EQ(caught ? std::optional<int>(caught->code) : std::nullopt, c.code);
}

// Caught as a Coded and copied into optional<Coded>, which slices off the derived part; the code,
// 8 in its case, survives.
struct Derived : Coded {
    using Coded::Coded;
};

// A plain string must match the whole message: "bad" fails against "bad name", yet code 7 still
// comes back because the class was right. HasSubstr("name") accepts the same message.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExpectThrow,
    testing::Values(
        ExpectThrowCase{"exactMessage", [] { throw Coded("bad name", 7); }, "bad name", "", 7},
        ExpectThrowCase{"messagePart", [] { throw Coded("bad name", 7); },
                        testing::HasSubstr("name"), "", 7},
        ExpectThrowCase{"derivedClass", [] { throw Derived("bad name", 8); }, "bad name", "", 8},
        ExpectThrowCase{"otherMessage", [] { throw Coded("bad name", 7); }, "bad",
                        "is \"bad name\"", 7},
        ExpectThrowCase{"otherClass", [] { throw std::logic_error("bad name"); }, "bad name",
                        "throws std::logic_error with message \"bad name\"", std::nullopt},
        ExpectThrowCase{"notAnException", [] { throw 1; }, "bad name",
                        "not derived from std::exception", std::nullopt},
        ExpectThrowCase{"nothing", [] {}, "bad name", "Actual: throws nothing", std::nullopt}),
    testsupport::CaseName());

} // namespace
