// What the program reads from, and shows of, its pip children.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tessel_installer/utils/pkgkit/pip_child.hpp"

namespace tessel_installer::pkgkit {
namespace {

TEST(PipChild, CredentialsMasked) {
    struct Case {
        const char* text;
        const char* masked;
    };
    const std::vector<Case> cases{
        {"https://u:secret@host/simple/", "https://u:****@host/simple/"},
        {"https://token@host/", "https://****@host/"},
        {"https://host:8443/", "https://host:8443/"},
        {"pip install x --index-url https://u:p@a/ --trusted-host a",
         "pip install x --index-url https://u:****@a/ --trusted-host a"},
        {"two: http://a:b@p:3128 and https://c@d/", "two: http://a:****@p:3128 and https://****@d/"},
        {"a password with @: https://u:p@ss@host/", "a password with @: https://u:****@host/"},
        {"no URL user:pass@host", "no URL user:pass@host"},
        {"https://u:p@host", "https://u:****@host"},
    };
    for (const Case& c : cases) EXPECT_EQ(mask_url_credentials(c.text), c.masked) << c.text;
}

TEST(PipChild, IndexVersionsRead) {
    struct Case {
        const char* output;
        bool has_line;
        const char* listed;
        std::optional<std::string> version;
    };
    const std::vector<Case> cases{
        {"bundle-alder (1.1.0)\nAvailable versions: 1.1.0, 1.0.0\n", true, "1.1.0", "1.1.0"},
        {"x (2.0rc1)\r\nAvailable versions: 2.0rc1\r\n", true, "2.0rc1", "2.0rc1"},
        {"Available versions: 6.6.6;sys.platform==\"nope\", 1.0\n", true,
         "6.6.6;sys.platform==\"nope\"", std::nullopt},
        {"Available versions: 1.0\x1b[2J, 0.9\n", true, "1.0\x1b[2J", std::nullopt},
        {"Available versions: --index-url=x\n", true, "--index-url=x", std::nullopt},
        {"", false, "", std::nullopt},
        {"WARNING: quiet\n", false, "", std::nullopt},
    };
    for (const Case& c : cases) {
        const IndexListing listing = read_index_versions(c.output);
        EXPECT_EQ(listing.has_line, c.has_line) << c.output;
        EXPECT_EQ(listing.listed, c.listed) << c.output;
        EXPECT_EQ(listing.version, c.version) << c.output;
    }
}

TEST(PipChild, AnIndexAskingForCredentialsIsSeen) {
    struct Case {
        const char* output;
        bool asked;
    };
    const std::vector<Case> cases{
        {"User for 127.0.0.1:18443: ERROR: Exception:\nTraceback ...\nEOFError: EOF when reading a line\n",
         true},
        {"Exception: No input was expected ($PIP_NO_INPUT set); question: User for host: \n", true},
        {"Password: \nEOFError: EOF when reading a line\n", true},
        {"WARNING: 401 Error, Credentials not correct for https://host/x/\n", true},
        {"HTTPError: 401 Client Error: Unauthorized for url: https://host/x/\n", true},
        {"ERROR: No matching distribution found for bundle-alder\n", false},
        {"EOFError: Ran out of input\n", false},
        {"ERROR: Could not find a version that satisfies the requirement (from versions: 4.0.1)\n",
         false},
    };
    for (const Case& c : cases) EXPECT_EQ(index_asked_for_credentials(c.output), c.asked) << c.output;
}

}  // namespace
}  // namespace tessel_installer::pkgkit
