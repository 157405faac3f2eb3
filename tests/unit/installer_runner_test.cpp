// The pip runner against an in-process stand-in environment: which version each package is pinned
// to, which look-ups run, what each outcome records, how the record of installed packages follows,
// and how a Ctrl-C or a termination request stops the run after the running child.
#include <csignal>
#include <optional>
#include <tuple>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine_fake.hpp"
#include "tessel_installer/constants.hpp"
#include "tessel_installer/errors.hpp"
#include "tessel_installer/installation/engine.hpp"
#include "tessel_installer/platform/signals.hpp"

namespace tessel_installer::installer {
namespace {

using testing::Calls;
using tessel_test::CapturedStdout;
using testing::FakeEnvironment;
using testing::Words;

// The pip words of each call, cut after the package token (index options are checked elsewhere).
Calls heads(const Calls& calls) {
    Calls out;
    for (const auto& call : calls) {
        const std::size_t keep = (call.size() > 1 && call[1] == "-y") ||
                                         (!call.empty() && call[0] == "index")
                                     ? 3
                                     : 2;
        out.emplace_back(call.begin(), call.begin() + std::min(keep, call.size()));
    }
    return out;
}

constexpr auto Install = PipAction::Install;
constexpr auto Download = PipAction::Download;
constexpr auto Uninstall = PipAction::Uninstall;

TEST(PipRunner, VersionChoiceAndPinning) {
    const std::string U = _index_url();
    struct Case {
        const char* what;
        PipAction action;
        Words packages;
        OptionalText version;
        OptionalText index_url;
        Words extra;
        bool upgrade;
        Calls expected;  // heads of the pip calls, look-ups included, in order
    };
    const Case cases[] = {
        {"given version pins all but the connectors package, which is still looked up",
         Install, {"tessel-enterprise", "bundle-birch", "bundle-alder"}, "1.2.3", U, {}, false,
         {{"install", "tessel-enterprise==1.2.3"},
          {"index", "versions", "bundle-birch"},
          {"install", "bundle-birch"},
          {"install", "bundle-alder==1.2.3"}}},
        {"no version: each package is looked up and pinned to the newest", Install,
         {"bundle-alder", "bundle-cedar"}, std::nullopt, U, {}, false,
         {{"index", "versions", "bundle-alder"},
          {"install", "bundle-alder==9.9.9"},
          {"index", "versions", "bundle-cedar"},
          {"install", "bundle-cedar==9.9.9"}}},
        {"a package with extras is looked up as its distribution; the connectors one stays unpinned",
         Install, {"bundle-birch[postgres]", "bundle-alder[x]"}, std::nullopt, U, {}, false,
         {{"index", "versions", "bundle-birch"},
          {"install", "bundle-birch[postgres]"},
          {"index", "versions", "bundle-alder"},
          {"install", "bundle-alder[x]==9.9.9"}}},
        {"a look-up that finds nothing leaves the package unpinned", Install,
         {"noversion-pkg"}, std::nullopt, U, {}, false,
         {{"index", "versions", "noversion-pkg"}, {"install", "noversion-pkg"}}},
        {"upgrade never pins but still looks up", Install, {"bundle-alder"}, std::nullopt, U,
         {}, true, {{"index", "versions", "bundle-alder"}, {"install", "bundle-alder"}}},
        {"upgrade with a given version: no look-up, no pin", Install, {"bundle-alder"}, "1.0.0",
         U, {}, true, {{"install", "bundle-alder"}}},
        {"offline: no look-up and no pin even with a version", Install,
         {"tessel-enterprise", "bundle-birch"}, "1.2.3", std::nullopt,
         {"--no-index", "--find-links", "out"}, false,
         {{"install", "tessel-enterprise"}, {"install", "bundle-birch"}}},
        {"uninstall asks no index, the connectors package included", Uninstall,
         {"bundle-alder", "bundle-birch"}, std::nullopt, std::nullopt, {}, false,
         {{"uninstall", "-y", "bundle-alder"}, {"uninstall", "-y", "bundle-birch"}}},
        {"download pins like install", Download, {"bundle-alder"}, std::nullopt, U,
         {"--dest", "out"}, false,
         {{"index", "versions", "bundle-alder"}, {"download", "bundle-alder==9.9.9"}}},
        {"extras are pinned as part of the text", Install, {"tessel-enterprise[alder]"},
         "1.0.0", U, {}, false, {{"install", "tessel-enterprise[alder]==1.0.0"}}},
    };
    for (const auto& tc : cases) {
        FakeEnvironment env;
        env.rule("noversion-pkg", "noversion");
        CapturedStdout out;
        const PackageStatus status = _perform_pip_action({.action = tc.action,
                                                          .packages = tc.packages,
                                                          .version = tc.version,
                                                          .index_url = tc.index_url,
                                                          .extra_options = tc.extra,
                                                          .offline = !tc.extra.empty() && tc.extra[0] == "--no-index",
                                                          .settings = {.upgrade = tc.upgrade}},
                                                         env).package_status;
        out.text();
        EXPECT_EQ(heads(env.pip_calls()), tc.expected) << tc.what;
        // Keyed by the plain text, never with the pinned version.
        EXPECT_EQ(status.keys(), tc.packages) << tc.what;
    }
}

TEST(PipRunner, LookUpsCarryTheIndexOnlyWhenGiven) {
    FakeEnvironment env;
    CapturedStdout out;
    _perform_pip_action({.packages = {"bundle-alder"}, .index_url = _index_url()}, env);
    _perform_pip_action({.packages = {"bundle-birch"}}, env);
    out.text();
    const Calls calls = env.pip_calls();
    ASSERT_EQ(calls.size(), 4u);
    // The look-up's own command line, trusted hosts included, is the inventory's (pkgkit).
    EXPECT_EQ(calls[0], (Words{"index", "versions", "bundle-alder", "--index-url", _index_url()}));
    EXPECT_EQ(calls[2], (Words{"index", "versions", "bundle-birch"}));
}

TEST(PipRunner, OutcomesFailuresAndSignalsAndTheLoopGoesOn) {
    FakeEnvironment env;
    env.rule("bundle-alder", "2");
    env.rule("bundle-cedar", "-9");  // ended by a signal
    CapturedStdout out;
    const PackageStatus status = _perform_pip_action(
        {.packages = {"tessel-enterprise", "bundle-alder", "bundle-cedar", "bundle-birch"}}, env).package_status;
    const std::string text = out.text();
    EXPECT_EQ(status, (PackageStatus{{"tessel-enterprise", true},
                                     {"bundle-alder", false},
                                     {"bundle-cedar", false},
                                     {"bundle-birch", true}}));
    EXPECT_EQ(heads(env.pip_calls()), (Calls{{"install", "tessel-enterprise"},
                                             {"install", "bundle-alder"},
                                             {"install", "bundle-cedar"},
                                             {"index", "versions", "bundle-birch"},
                                             {"install", "bundle-birch"}}));
    // A child ended by a signal gets the action's failure line like any other failure.
    EXPECT_NE(text.find("\rbundle-cedar - Installation failed. Use --debug for more details.\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\rtessel-enterprise - Installed!\n"), std::string::npos) << text;
}

TEST(PipRunner, HandedInRecordGrowsInPlaceAndAnEmptyListRunsNothing) {
    FakeEnvironment env;
    env.rule("bundle-alder", "1");
    CapturedStdout out;
    const PackageStatus status =
        _perform_pip_action({.packages = {"bundle-alder", "bundle-cedar"},
                             .package_status = {{"tessel-enterprise", true}}},
                            env).package_status;
    out.text();
    EXPECT_EQ(status.keys(), (Words{"tessel-enterprise", "bundle-alder", "bundle-cedar"}));
    EXPECT_EQ(_perform_pip_action({}, env).package_status, PackageStatus{});
    EXPECT_EQ(env.pip_calls().size(), 2u);
}

TEST(PipRunner, RecordFileFollowsInstallsAndUninstalls) {
    FakeEnvironment env;
    env.rule("bundle-alder", "1");
    env.rule("bundle-dogwood", "1");
    CapturedStdout out;
    _perform_pip_action(
        {.packages = {"tessel-enterprise", "bundle-alder", "tessel-enterprise[alder]"}}, env);
    EXPECT_EQ(env.record(), "tessel-enterprise\ntessel-enterprise[alder]\n");
    // An install from a folder is recorded like an online one; a download is not.
    _perform_pip_action({.packages = {"bundle-cedar"},
                         .extra_options = {"--no-index", "--find-links", "f"},
                         .offline = true},
                        env);
    _perform_pip_action(
        {.action = Download, .packages = {"bundle-birch"}, .extra_options = {"--dest", "f"}}, env);
    EXPECT_EQ(env.record(), "tessel-enterprise\ntessel-enterprise[alder]\nbundle-cedar\n");
    // A failed uninstall keeps the entries of its package.
    env.rule("tessel-enterprise", "1");
    const PackageStatus status = _perform_pip_action(
        {.action = Uninstall, .packages = {"tessel-enterprise", "bundle-cedar"}}, env).package_status;
    out.text();
    EXPECT_EQ(status, (PackageStatus{{"tessel-enterprise", false}, {"bundle-cedar", true}}));
    EXPECT_EQ(env.record(), "tessel-enterprise\ntessel-enterprise[alder]\n");
}

// An uninstall removes entries only for a distribution that was installed in this environment
// before its child ran and that the child removed; then every entry naming it goes.
TEST(PipRunner, UninstallKeepsTheRecordTrue) {
    struct Case {
        const char* label;
        bool installed_here;
        const char* rule;  // the uninstall child's behaviour, or none
        std::string package;
        std::string after;
    };
    const std::string before = "bundle-birch\nbundle-birch[postgres]\nbundle-alder\n";
    const Case cases[] = {
        {"removed: every entry of it goes", true, nullptr, "bundle-birch", "bundle-alder\n"},
        {"removed through an extra", true, nullptr, "bundle-birch[postgres]", "bundle-alder\n"},
        {"the child failed", true, "1", "bundle-birch", before},
        {"the child failed after removing it", true, "removes:1", "bundle-birch", "bundle-alder\n"},
        {"installed in another environment", false, nullptr, "bundle-birch", before},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FakeEnvironment env;
        env.write_record(before);
        if (c.installed_here) env.install("bundle-birch", "1.0.0");
        if (c.rule != nullptr) env.rule("bundle-birch", c.rule);
        CapturedStdout out;
        _perform_pip_action({.action = Uninstall, .packages = {c.package}}, env);
        out.text();
        EXPECT_EQ(env.record(), c.after);
    }
}

TEST(PipRunner, OutcomeLinesCompareWithTheInstalledVersionsBeforeTheCall) {
    FakeEnvironment env;
    env.install("bundle-cedar", "1.0.0");
    CapturedStdout out;
    // Read by the runner itself: bundle-cedar is there at the given version.
    _perform_pip_action({.packages = {"bundle-cedar", "bundle-alder"}, .version = "1.0.0"}, env);
    // Handed in by a caller that has just read them: they are what counts.
    _perform_pip_action({.packages = {"bundle-cedar", "bundle-alder"},
                         .version = "1.0.0",
                         .installed_versions = OrderedMap<std::string>{{"bundle-alder", "1.0.0"}}},
                        env);
    // A text with extras, or spelt otherwise, names the distribution that is installed.
    _perform_pip_action({.packages = {"Bundle_Cedar[postgres]"}, .version = "1.0.0"}, env);
    const std::string text = testing::without_frames(out.text());
    EXPECT_EQ(text,
              "\rbundle-cedar - N/A (already installed)\n\rbundle-alder - Installed!\n"
              "\rbundle-cedar - Installed!\n\rbundle-alder - N/A (already installed)\n"
              "\rBundle_Cedar[postgres] - N/A (already installed)\n");
}

TEST(PipRunner, AnIndexAskingForCredentialsIsSaidOnceAfterTheSummary) {
    FakeEnvironment env;
    env.rule("tessel-enterprise", "credentials");
    env.rule("bundle-alder", "credentials");
    CapturedStdout out;
    const ActionResult result = _print_and_perform_action(
        {.packages = {{"tessel-enterprise", "base"}, {"bundle-alder", "bundle"}, {"bundle-cedar", "bundle"}},
         .index_url = "https://u:secret@index.example/"},
        env);
    const std::string text = testing::without_frames(out.text());
    EXPECT_TRUE(result.index_asked_for_credentials);
    // The failed look-up leaves the package unpinned; its own child still runs.
    EXPECT_EQ(heads(env.pip_calls())[1], (Words{"install", "tessel-enterprise"}));
    const std::string summary(*constants::SUMMARY_SUCCESS_MESSAGE.find("install"));
    const std::string notice = "\nNotice! The package index https://u:****@index.example/ asked for "
                               "credentials";
    ASSERT_NE(text.find(summary), std::string::npos) << text;
    EXPECT_EQ(text.find(notice), text.find(summary) + summary.size() + 1) << text;
    EXPECT_EQ(text.find(notice, text.find(notice) + 1), std::string::npos) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}

TEST(PipRunner, InvalidPackageTextStopsTheActionBeforeAnyChild) {
    FakeEnvironment env;
    CapturedStdout out;
    // Checked where the texts enter: a bad bundle stops the base phase from starting too.
    EXPECT_THROW(_print_and_perform_action({.packages = {{"tessel-enterprise", "base"},
                                                         {"--index-url=http://elsewhere/", "bundle"}}},
                                           env),
                 ValueError);
    EXPECT_THROW(_check_package_texts({"bundle-alder", "-r/etc/passwd"}), ValueError);
    out.text();
    EXPECT_TRUE(env.pip_calls().empty());
}

TEST(PipRunner, DebugModePrintsTheCommandAndLetsPipWrite) {
    FakeEnvironment env;
    env.rule("bundle-alder", "3");
    CapturedStdout out;
    const PackageStatus status = _perform_pip_action({.packages = {"bundle-alder", "bundle-cedar"},
                                                      .version = "1.0.0",
                                                      .index_url = _index_url(),
                                                      .settings = {.debug = true}},
                                                     env).package_status;
    const std::string text = out.text();
    EXPECT_EQ(status, (PackageStatus{{"bundle-alder", false}, {"bundle-cedar", true}}));
    std::string hosts;
    for (const auto host : constants::TRUSTED_HOSTS) hosts += " --trusted-host " + std::string(host);
    EXPECT_EQ(text, "\npip install bundle-alder==1.0.0 --index-url " + _index_url() + hosts +
                        "\n" + "\npip install bundle-cedar==1.0.0 --index-url " + _index_url() +
                        hosts + "\n");
}

// What --report, --no-progress and --dry-run make of each package: its line, printed once and
// without frames, and its outcome word, change and exit status in the report.
TEST(PipRunner, ReportOutcomesAndDryRunLines) {
    using Installed = std::vector<std::pair<std::string, std::string>>;
    using Outcomes = std::vector<std::tuple<std::string, bool, nlohmann::ordered_json>>;
    struct Case {
        const char* what;
        PipAction action;
        bool dry_run;
        bool upgrade;
        OptionalText version;
        Installed installed;
        std::string lines;
        Outcomes outcomes;  // of each package in turn: outcome word, changed, exit status
    };
    const Words packages{"bundle-alder", "bundle-cedar", "bundle-dogwood"};
    const Case cases[] = {
        {"install", Install, false, false, "1.0.0", {{"bundle-cedar", "1.0.0"}},
         "bundle-alder - Installed!\nbundle-cedar - N/A (already installed)\n"
         "bundle-dogwood - Installation failed. Use --debug for more details.\n",
         {{"installed", true, 0}, {"already-installed", false, 0}, {"failed", false, 1}}},
        {"upgrade", Install, false, true, std::nullopt, {{"bundle-cedar", "9.9.9"}},
         "bundle-alder - Installed!\nbundle-cedar - N/A (already installed and up-to-date)\n"
         "bundle-dogwood - Installation failed. Use --debug for more details.\n",
         {{"installed", true, 0}, {"up-to-date", false, 0}, {"failed", false, 1}}},
        {"uninstall", Uninstall, false, false, std::nullopt, {{"bundle-alder", "1.0"}},
         "bundle-alder - Uninstalled!\nbundle-cedar - Uninstalled!\n"
         "bundle-dogwood - Uninstall failed. Use --debug for more details.\n",
         {{"uninstalled", true, 0}, {"not-installed", false, 0}, {"failed", false, 1}}},
        {"dry install", Install, true, false, "1.0.0",
         {{"bundle-cedar", "1.0.0"}, {"bundle-dogwood", "0.5"}},
         "bundle-alder - would install\nbundle-cedar - already installed\n"
         "bundle-dogwood - would upgrade\n",
         {{"would-install", true, nullptr}, {"already-installed", false, nullptr},
          {"would-upgrade", true, nullptr}}},
        {"dry upgrade", Install, true, true, std::nullopt,
         {{"bundle-cedar", "9.9.9"}, {"bundle-dogwood", "10.0"}},
         "bundle-alder - would install\nbundle-cedar - already installed\n"
         "bundle-dogwood - already installed\n",
         {{"would-install", true, nullptr}, {"up-to-date", false, nullptr},
          {"up-to-date", false, nullptr}}},
        {"dry uninstall", Uninstall, true, false, std::nullopt, {{"bundle-alder", "1.0"}},
         "bundle-alder - would uninstall\nbundle-cedar - not installed\n"
         "bundle-dogwood - not installed\n",
         {{"would-uninstall", true, nullptr}, {"not-installed", false, nullptr},
          {"not-installed", false, nullptr}}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        FakeEnvironment env;
        env.rule("bundle-dogwood", "1");
        for (const auto& [name, version] : tc.installed) env.install(name, version);
        env.write_record("bundle-alder\n");
        Request request;
        request.report = (env.root() / "report.json").string();
        request.dry_run = tc.dry_run;
        RunJournal journal(tc.action, request);
        CapturedStdout out;
        _perform_pip_action({.action = tc.action,
                             .packages = packages,
                             .version = tc.version,
                             .index_url = tc.action == Install ? OptionalText(_index_url()) : std::nullopt,
                             .settings = {.upgrade = tc.upgrade, .dry_run = tc.dry_run, .no_progress = true},
                             .journal = &journal},
                            env);
        EXPECT_EQ(out.text(), tc.lines);
        const auto report = nlohmann::ordered_json::parse(journal.report_text(3));
        EXPECT_EQ(report["dry_run"], tc.dry_run);
        EXPECT_EQ(report["exit_status"], 3);
        Words names;
        Outcomes outcomes;
        for (const auto& package : report["packages"]) {
            names.push_back(package["name"]);
            outcomes.emplace_back(package["outcome"], package["changed"], package["exit_status"]);
            // Only a failed child keeps the end of pip's standard error: its last 20 lines.
            const auto& tail = package["stderr_tail"];
            EXPECT_EQ(tail.size(), package["outcome"] == "failed" ? 20u : 0u);
            if (!tail.empty()) {
                EXPECT_EQ(tail.back(), "ERROR: " + std::string(package["name"]) + " line 25");
            }
        }
        EXPECT_EQ(names, packages);
        EXPECT_EQ(outcomes, tc.outcomes);
        if (tc.dry_run) {
            // Look-ups that pin still run; no install or uninstall child, and the record is kept.
            for (const auto& call : env.pip_calls()) EXPECT_EQ(call[0], "index");
            EXPECT_EQ(env.record(), "bundle-alder\n");
        }
    }
}

// Ctrl-C and termination requests: the running child ends, its outcome and the record are kept,
// and no later package or look-up starts.
class Interrupts : public ::testing::Test {
protected:
    const tessel_test::InterruptHandlers handlers_;
};

TEST_F(Interrupts, CtrlCDuringAnInstallStopsAfterThatChild) {
    FakeEnvironment env;
    env.rule("bundle-alder", "interrupt");
    CapturedStdout out;
    try {
        _perform_pip_action({.packages = {"tessel-enterprise", "bundle-alder", "bundle-cedar"}},
                            env);
        ADD_FAILURE() << "no interruption";
    } catch (const Interrupted& interrupted) {
        EXPECT_EQ(interrupted.signal_number(), SIGINT);
    }
    const std::string text = out.text();
    EXPECT_EQ(heads(env.pip_calls()),
              (Calls{{"install", "tessel-enterprise"}, {"install", "bundle-alder"}}));
    EXPECT_EQ(env.record(), "tessel-enterprise\n");
    EXPECT_NE(text.find("\rbundle-alder - Installation failed."), std::string::npos) << text;
}

TEST_F(Interrupts, TerminationIsPassedOnToTheChildAndTheUninstallRecordKept) {
    for (const bool debug : {false, true}) {
        platform::clear_pending_interrupt();
        FakeEnvironment env;
        env.write_record("bundle-alder\nbundle-cedar\n");
        env.rule("bundle-alder", "term");
        CapturedStdout out;
        try {
            _perform_pip_action({.action = Uninstall,
                                 .packages = {"bundle-alder", "bundle-cedar"},
                                 .settings = {.debug = debug}},
                                env);
            ADD_FAILURE() << "no interruption";
        } catch (const Interrupted& interrupted) {
            EXPECT_EQ(interrupted.signal_number(), SIGTERM);
        }
        out.text();
        // The child ends only once the termination was recorded for it to receive.
        EXPECT_EQ(heads(env.pip_calls()), (Calls{{"uninstall", "-y", "bundle-alder"}})) << debug;
        // The interrupted child failed: its entry stays.
        EXPECT_EQ(env.record(), "bundle-alder\nbundle-cedar\n") << debug;
    }
}

TEST_F(Interrupts, CtrlCDuringALookUpStartsNoPackageChild) {
    FakeEnvironment env;
    env.rule("bundle-alder", "lookup-interrupt");
    CapturedStdout out;
    EXPECT_THROW(_perform_pip_action(
                     {.packages = {"bundle-alder", "bundle-cedar"}, .index_url = _index_url()}, env),
                 Interrupted);
    out.text();
    EXPECT_EQ(heads(env.pip_calls()), (Calls{{"index", "versions", "bundle-alder"}}));
    EXPECT_FALSE(env.record().has_value());
}

}  // namespace
}  // namespace tessel_installer::installer
