// Hostile files: each gives a clear error or a safe document, and nothing outside the named
// file is read or fetched.
#include "CaseName.h"
#include "ExpectThrow.h"
#include "LoadedDocument.h"
#include "TempDir.h"
#include "xmldoc/XMLDocument.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace xmldoc;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// A listener on loopback that tells whether anybody connected.
class LoopbackListener {
public:
    // Non-blocking, so that Connected() can ask for a client and return at once when there is
    // none.
    LoopbackListener() : FSocket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The port stays zero from the initialiser, which lets the system pick a free one, so
        // tests running side by side do not collide.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The order matters: getsockname can tell the chosen port only after bind. A socket that
        // could not be opened is caught here too, as bind fails on it.
        if (::bind(FSocket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(FSocket, 8) != 0 ||
            ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on loopback");
        FPort = ntohs(address.sin_port);
    }
    // The destructor closes the socket, so a copy would close the same descriptor a second time.
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;
    ~LoopbackListener() { ::close(FSocket); }

    // The path must bring its own leading slash, as it follows the port directly.
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(FPort) + path;
    }
    // The system completes and queues connections by itself, so one made during a load is still
    // found afterwards. A call takes the client it finds off the queue, and the next call tells of
    // the next one.
    bool Connected() const {
        const int client = ::accept4(FSocket, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0)
            ::close(client);
        return client >= 0;
    }

private:
    int FSocket;
    // In host byte order, ready to print in a URL.
    int FPort = 0;
};

// The count must not be negative, since it is turned into an unsigned size for the reservation.
std::string Repeat(const std::string& text, int count) {
    std::string result;
    result.reserve(text.size() * static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        result += text;
    return result;
}

struct HostileCase {
    const char* name;
    // Built while the test runs, because the directory's paths and the listener's port do not
    // exist before then.
    std::function<std::string(const TempDir&, const LoopbackListener&)> bytes;
    // Empty: the file must be refused. Otherwise: it loads, and this must hold.
    std::function<void(TXMLDocument&)> whenLoaded;
};

// Text that no case writes into its own document, so finding it in any output means that
// secret.txt was read.
const std::string kSecret = "SECRET-CONTENT";

// Nothing of the secret file shows, whatever is asked of the document.
void NothingFromOutside(TXMLDocument& doc) {
    // A save must succeed whatever the document refers to; only the reads below may throw.
    EXPECT_EQ(doc.SaveToString().find(kSecret), std::string::npos);
    try {
        // The canonical form expands entities, so it would show content that a save hides behind a
        // reference.
        EXPECT_EQ(doc.CanonicalForm().find(kSecret), std::string::npos);
    } catch (const EOleException&) {
        // no canonical form without the external entity: fine, it was not read
    }
    const IXMLNode root = doc.DocumentElement();
    if (root.HasAttribute("a")) {
        try {
            EXPECT_EQ(root.GetAttribute("a").value_or("").find(kSecret), std::string::npos);
        } catch (const EOleException&) {
        }
    }
}

// Each value within the budget reads whole, however many there are.
void EveryValueReads(TXMLDocument& doc) {
    // The last of 200 attributes of 100,000 characters each. Together they make 20,000,000, more
    // than a document of this size may expand to, so this read works only if attribute values are
    // measured one by one and not added up.
    EXPECT_NO_THROW(doc.DocumentElement().GetAttribute("a199"));
}

class HostileFiles : public testing::TestWithParam<HostileCase> {};

// The secret file and the listener must be in place before the load: reading or fetching would
// then succeed and be noticed, where a missing target could hide the attempt.
TEST_P(HostileFiles, GiveAClearErrorOrASafeDocument) {
    testsupport::LoadedDocument loaded;
    const TempDir& dir = loaded.dir;
    LoopbackListener listener;
    WriteFile(dir.File("secret.txt"), kSecret);
    const std::string& path = loaded.path;
    const std::string bytes = GetParam().bytes(dir, listener);
    TXMLDocument& doc = loaded.doc;
    // An empty function converts to false, which marks the cases that must be refused.
    if (!GetParam().whenLoaded) {
        if (const auto error = testsupport::ExpectThrowWithMessage<EDOMParseError>(
                [&] { loaded.Load(bytes); }, testing::_)) {
            EXPECT_FALSE(error->Reason().empty());
        }
    } else {
        // An assertion, as the checks after it need a loaded document.
        ASSERT_NO_THROW(loaded.Load(bytes));
        GetParam().whenLoaded(doc);
        // An edit before the save, so that the file checked next comes from a changed document.
        doc.DocumentElement().SetAttribute("touched", "1");
        doc.SaveToFile(path);
        EXPECT_EQ(ReadFile(path).find(kSecret), std::string::npos);
    }
    // Stands after both branches, so a refused document may not have connected either before its
    // error.
    EXPECT_FALSE(listener.Connected()) << "something was fetched over the network";
}

// Takes the whole root element as markup. Its l10 would expand to 2 characters times ten to the
// tenth, 20,000,000,000.
std::string Laughs(const char* root) {
    std::string dtd = "<!DOCTYPE r [<!ENTITY l0 \"ha\">";
    for (int i = 1; i <= 10; ++i)
        dtd += "<!ENTITY l" + std::to_string(i) + " \"" +
               Repeat("&l" + std::to_string(i - 1) + ";", 10) + "\">";
    return dtd + "]>" + root;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileFiles,
    testing::Values(
        HostileCase{"externalEntityOnLocalFile",
                    [](const TempDir& d, const LoopbackListener&) {
                        // The same file named in two ways, as a file URL and as a plain path,
                        // since a loader may treat them differently.
                        return "<!DOCTYPE r [<!ENTITY e SYSTEM \"file://" + d.File("secret.txt") +
                               "\"><!ENTITY f SYSTEM \"" + d.File("secret.txt") +
                               "\">]><r a=\"x\">&e;&f;</r>";
                    },
                    NothingFromOutside},
        HostileCase{"externalDtdAndEntitiesOverHttp",
                    [](const TempDir&, const LoopbackListener& l) {
                        // Four separate reasons to fetch: the DTD, a general entity, a parameter
                        // entity used right inside the DTD, and an XInclude element. Each points
                        // at the one listener, so a single connection fails the case.
                        return "<!DOCTYPE r SYSTEM \"" + l.Url("/dtd") +
                               "\" [<!ENTITY e SYSTEM \"" + l.Url("/e") +
                               "\"><!ENTITY % p SYSTEM \"" + l.Url("/p") +
                               "\">%p;]><r xmlns:xi=\"http://www.w3.org/2001/XInclude\">&e;"
                               "<xi:include href=\"" +
                               l.Url("/i") + "\"/></r>";
                    },
                    NothingFromOutside},
        HostileCase{
            "billionLaughsInAnAttribute",
            [](const TempDir&, const LoopbackListener&) { return Laughs("<r a=\"&l10;\"/>"); },
            nullptr},
        HostileCase{"billionLaughsInContent",
                    [](const TempDir&, const LoopbackListener&) { return Laughs("<r>&l10;</r>"); },
                    nullptr},
        HostileCase{"billionLaughsInADefaultAttributeValue",
                    [](const TempDir&, const LoopbackListener&) {
                        std::string bytes = Laughs("<r/>");
                        // The first "]>" ends the DTD, so the attribute list lands inside it and
                        // after the entities, which must be declared before a default value uses
                        // them. The root never writes d, so the default is the sole use of l10.
                        return bytes.insert(bytes.find("]>"), "<!ATTLIST r d CDATA \"&l10;\">");
                    },
                    nullptr},
        HostileCase{"quadraticBlowUpInContent",
                    [](const TempDir&, const LoopbackListener&) {
                        // No nesting at all: about 200,000 bytes of file ask for 20,000 times
                        // 100,000, or 2,000,000,000 characters.
                        return "<!DOCTYPE r [<!ENTITY big \"" + std::string(100000, 'x') +
                               "\">]><r>" + Repeat("&big;", 20000) + "</r>";
                    },
                    nullptr},
        HostileCase{"quadraticBlowUpInAnAttribute",
                    [](const TempDir&, const LoopbackListener&) {
                        // 200 references in a single value make 20,000,000 characters, past the
                        // budget of about 11,000,000.
                        return "<!DOCTYPE r [<!ENTITY big \"" + std::string(100000, 'x') +
                               "\">]><r a=\"" + Repeat("&big;", 200) + "\">&big;</r>";
                    },
                    nullptr},
        HostileCase{"quadraticBlowUpInManyAttributes",
                    [](const TempDir&, const LoopbackListener&) {
                        // The same 200 references as in the case before, but one to an attribute,
                        // a0 to a199, and this document has to load.
                        std::string attributes;
                        for (int i = 0; i < 200; ++i)
                            attributes += " a" + std::to_string(i) + "=\"&big;\"";
                        return "<!DOCTYPE r [<!ENTITY big \"" + std::string(100000, 'x') +
                               "\">]><r" + attributes + ">&big;</r>";
                    },
                    EveryValueReads},
        HostileCase{"invalidUtf8",
                    [](const TempDir&, const LoopbackListener&) {
                        // FF and FE occur nowhere in UTF-8, and C0 80 is an overlong form of the
                        // zero character, which UTF-8 forbids.
                        return std::string("<r>\xFF\xFE\xC0\x80</r>");
                    },
                    nullptr},
        HostileCase{
            "byteOrderMarkContradictingTheDeclaration",
            [](const TempDir&, const LoopbackListener&) {
                // The three leading bytes are the UTF-8 byte order mark and C3 A9 is valid UTF-8,
                // so the declared UTF-16 is all that disagrees.
                return std::string(
                    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-16\"?><r>\xC3\xA9</r>");
            },
            nullptr},
        HostileCase{
            "nulBytes",
            [](const TempDir&, const LoopbackListener&) { return std::string("<r>a\0b</r>", 10); },
            nullptr},
        HostileCase{"emptyFile",
                    [](const TempDir&, const LoopbackListener&) { return std::string(); },
                    nullptr}),
    testsupport::CaseName());

// A limit's message says what is too deep in words, never a parser option the user cannot set.
TEST(HostileFileMessages, SayWhatIsTooLargeInWords) {
    testsupport::LoadedDocument loaded;
    // A content model nested 2,100 parentheses deep: well-formed and small, so its depth is the
    // one thing to refuse.
    const std::string nested = Repeat("(", 2100) + "a" + Repeat(")", 2100);
    if (const auto error = testsupport::ExpectThrowWithMessage<EDOMParseError>(
            [&] { loaded.Load("<!DOCTYPE r [<!ELEMENT r " + nested + ">]><r/>"); },
            testing::HasSubstr("levels deep"))) {
        // libxml2's own messages about limits can name such an option, so its text must not be
        // passed on as it is.
        EXPECT_EQ(error->Reason().find("XML_PARSE"), std::string::npos) << error->Reason();
    }
}

} // namespace
