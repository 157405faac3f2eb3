// pip's configuration as the catalogue request reads it: the files in pip's order, values by
// section, and the certificate bundle and proxy chosen from them and the environment.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "tessel_installer/installation/pip_config.hpp"
#include "tessel_installer/installation/trust_store.hpp"

namespace tessel_installer::installer {
namespace {

using Variables = std::map<std::string, std::string>;
using Files = std::map<std::string, std::string>;

PipConfigPlaces places_of(const Variables& variables, std::string platform = "linux") {
    PipConfigPlaces places;
    places.environment = tessel_test::lookup_in(variables);
    places.platform = std::move(platform);
    places.home = "/home/u";
    places.site_prefix = "/venv";
    return places;
}

TEST(PipConfig, FilesInPipsOrder) {
    struct Case {
        const char* what;
        Variables variables;
        std::string platform;
        std::vector<std::string> files;
    };
    const std::vector<Case> cases{
        {"defaults", {}, "linux",
         {"/etc/xdg/pip/pip.conf", "/etc/pip.conf", "/home/u/.pip/pip.conf",
          "/home/u/.config/pip/pip.conf", "/venv/pip.conf"}},
        {"XDG folders", {{"XDG_CONFIG_DIRS", "/a:/b"}, {"XDG_CONFIG_HOME", "/x"}}, "linux",
         {"/a/pip/pip.conf", "/b/pip/pip.conf", "/etc/pip.conf", "/home/u/.pip/pip.conf",
          "/x/pip/pip.conf", "/venv/pip.conf"}},
        {"PIP_CONFIG_FILE that does not exist comes last, user files kept",
         {{"PIP_CONFIG_FILE", "/nowhere/pip.conf"}}, "linux",
         {"/etc/xdg/pip/pip.conf", "/etc/pip.conf", "/home/u/.pip/pip.conf",
          "/home/u/.config/pip/pip.conf", "/venv/pip.conf", "/nowhere/pip.conf"}},
        {"PIP_CONFIG_FILE that exists drops the user's files", {{"PIP_CONFIG_FILE", "/"}}, "linux",
         {"/etc/xdg/pip/pip.conf", "/etc/pip.conf", "/venv/pip.conf", "/"}},
        {"the null device: no file at all", {{"PIP_CONFIG_FILE", "/dev/null"}}, "linux", {}},
        {"Windows", {{"ProgramData", "C:\\PD"}, {"APPDATA", "C:\\AD"}}, "win32",
         {"C:\\PD\\pip\\pip.ini", "/home/u\\pip\\pip.ini", "C:\\AD\\pip\\pip.ini",
          "/venv\\pip.ini"}},
        {"Windows' null device", {{"PIP_CONFIG_FILE", "NUL"}}, "win32", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_pip_config_files(places_of(c.variables, c.platform)), c.files) << c.what;
    }
}

TEST(PipConfig, ValueBySection) {
    struct Case {
        const char* what;
        const char* text;
        const char* key;
        std::optional<std::string> value;
    };
    const std::vector<Case> cases{
        {"global", "[global]\ncert = /ca.pem\n", "cert", "/ca.pem"},
        {"the command's section wins", "[install]\ncert=/b\n[global]\ncert = /a\n", "cert", "/b"},
        {"another command's section is not read", "[download]\ncert = /b\n", "cert", std::nullopt},
        {"names as pip compares them", "[global]\nExtra_Index_URL: x\n", "extra-index-url", "x"},
        {"continuation lines", "[global]\nfind-links =\n    /a\n    /b\n", "find-links", "\n/a\n/b"},
        {"comments and no section", "cert = /x\n# cert = /y\n[global]\n; cert = /z\n", "cert",
         std::nullopt},
        {"the last one counts", "[global]\nproxy = a\nproxy = b\n", "proxy", "b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_pip_config_value(c.text, c.key, "install"), c.value) << c.what;
    }
}

TEST(TrustStore, ChosenInPipsOrder) {
    struct Case {
        const char* what;
        Variables variables;
        Files files;
        std::optional<std::string> ca_file;
        std::optional<std::string> ca_dir;
        std::string source;
    };
    const Files site_cert{{"/venv/pip.conf", "[global]\ncert = /site.pem\n"}};
    const std::vector<Case> cases{
        {"nothing: the system's store", {}, {}, std::nullopt, std::nullopt, ""},
        {"PIP_CERT before everything", {{"PIP_CERT", "/p.pem"}, {"REQUESTS_CA_BUNDLE", "/r"}},
         site_cert, "/p.pem", std::nullopt, "PIP_CERT"},
        {"a pip config's cert before REQUESTS_CA_BUNDLE", {{"REQUESTS_CA_BUNDLE", "/r"}},
         site_cert, "/site.pem", std::nullopt, "cert in /venv/pip.conf"},
        {"REQUESTS_CA_BUNDLE before CURL_CA_BUNDLE",
         {{"REQUESTS_CA_BUNDLE", "/r"}, {"CURL_CA_BUNDLE", "/c"}}, {}, "/r", std::nullopt,
         "REQUESTS_CA_BUNDLE"},
        {"CURL_CA_BUNDLE", {{"CURL_CA_BUNDLE", "/c"}, {"SSL_CERT_FILE", "/s"}}, {}, "/c",
         std::nullopt, "CURL_CA_BUNDLE"},
        {"a folder is a certificate folder", {{"REQUESTS_CA_BUNDLE", "/dir"}}, {}, std::nullopt,
         "/dir", "REQUESTS_CA_BUNDLE"},
        {"OpenSSL's variables", {{"SSL_CERT_FILE", "/s"}, {"SSL_CERT_DIR", "/d"}}, {}, "/s", "/d",
         "SSL_CERT_FILE and SSL_CERT_DIR"},
        {"empty values are not set", {{"PIP_CERT", ""}, {"REQUESTS_CA_BUNDLE", ""}}, {},
         std::nullopt, std::nullopt, ""},
        {"PIP_CONFIG_FILE=/dev/null reads no file", {{"PIP_CONFIG_FILE", "/dev/null"}}, site_cert,
         std::nullopt, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        const TrustStore trust = _choose_trust_store(
            places_of(c.variables), tessel_test::lookup_in(c.files),
            [](const std::string& path) { return path == "/dir"; });
        EXPECT_EQ(trust.ca_file, c.ca_file) << c.what;
        EXPECT_EQ(trust.ca_dir, c.ca_dir) << c.what;
        EXPECT_EQ(trust.source, c.source) << c.what;
    }
}

TEST(TrustStore, PipProxyOnlyWithoutProxyVariables) {
    struct Case {
        const char* what;
        Variables variables;
        std::optional<std::string> proxy;
    };
    const Files files{{"/venv/pip.conf", "[global]\nproxy = http://p:3128\n"}};
    const std::vector<Case> cases{
        {"a pip config's proxy", {}, "http://p:3128"},
        {"PIP_PROXY first", {{"PIP_PROXY", "http://q:1"}}, "http://q:1"},
        {"https_proxy is libcurl's own", {{"https_proxy", "http://r:1"}}, std::nullopt},
        {"so is ALL_PROXY", {{"ALL_PROXY", "http://r:1"}, {"PIP_PROXY", "x"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto proxy = _pip_proxy(places_of(c.variables), tessel_test::lookup_in(files));
        EXPECT_EQ(proxy ? std::optional<std::string>(proxy->value) : std::nullopt, c.proxy)
            << c.what;
    }
}

TEST(TrustStore, FailureExplained) {
    NetworkSettings settings;
    settings.proxy = PipSetting{"http://u:secret@proxy:3128", "PIP_PROXY"};
    struct Case {
        int code;
        long connect_status;
        std::string proxy;
        std::string expected;
    };
    const std::vector<Case> cases{
        {60, 0, "",
         " (the certificate of h:8443 was checked against the system's store; looked at " +
             std::string(TRUST_STORE_PLACES) +
             ": name the certificate authority of your network in one of them)"},
        {56, 407, "http://u:secret@proxy:3128",
         " (through the proxy http://u:****@proxy:3128 from PIP_PROXY, which asks for "
         "credentials: put them in the proxy address, as user:password@host:port)"},
        {56, 403, "http://u:secret@proxy:3128",
         " (through the proxy http://u:****@proxy:3128 from PIP_PROXY, which refused the "
         "connection with status 403)"},
        {56, 0, "http://u:secret@proxy:3128",
         " (through the proxy http://u:****@proxy:3128 from PIP_PROXY, which ended the connection "
         "without an answer)"},
        {28, 0, "http://u:secret@proxy:3128", ""},
        {28, 200, "http://u:secret@proxy:3128", ""},
        {56, 0, "", ""},
    };
    for (const Case& c : cases) {
        settings.proxy_in_use = c.proxy;
        EXPECT_EQ(_explain_transfer_failure(c.code, "https://k:t@h:8443/api", c.connect_status,
                                            settings),
                  c.expected)
            << c.code;
    }
}

}  // namespace
}  // namespace tessel_installer::installer
