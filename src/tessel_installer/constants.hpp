// Definitions shared by the installation engine, the console output, the package utilities and the
// requirements check. Everything here is fixed before any command runs and never changes.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "tessel_installer/config.hpp"

namespace tessel_installer::constants {

// The kind of a catalogue package. A member equals a text exactly when the text is its value.
enum class ProductType { BASE, BUNDLE };

constexpr std::string_view value_of(ProductType type) noexcept {
    return type == ProductType::BASE ? std::string_view{"base"} : std::string_view{"bundle"};
}
constexpr bool operator==(ProductType type, std::string_view text) noexcept {
    return value_of(type) == text;
}

// Exit statuses; a child's status equal to SUCCESS is success, one >= ERROR is failure.
enum ExitCode : int { SUCCESS = 0, ERROR = 1 };

// Interpreter and machine requirements, read by the requirements check.
inline constexpr std::string_view MIN_PYTHON_VERSION = "3.8";
inline constexpr std::string_view MAX_PYTHON_VERSION = "3.13";
inline constexpr std::string_view REQUIRED_BITNESS = "64-bit";

// Wheel platform tags the packages are built for; published for reference only.
inline constexpr std::array<std::string_view, 15> SUPPORTED_PLATFORM_TAGS{
    "macosx_10_9_x86_64",   "macosx_11_0_universal2", "macosx_11_0_x86_64",
    "macosx_12_0_arm64",    "macosx_12_0_x86_64",     "macosx_13_0_arm64",
    "macosx_13_0_x86_64",   "macosx_14_0_arm64",      "macosx_14_0_x86_64",
    "manylinux2010_x86_64", "manylinux2014_x86_64",   "manylinux_2_17_x86_64",
    "manylinux_2_28_x86_64", "musllinux_1_1_x86_64",  "win_amd64",
};

// The package names the system manages (an unordered set; membership by exact name).
inline constexpr std::array<std::string_view, 6> EXPECTED_PACKAGES{
    "tessel-enterprise", "tessel-enterprise-full", "bundle-alder",
    "bundle-birch",      "bundle-cedar",           "bundle-dogwood",
};
bool is_expected_package(std::string_view name) noexcept;

// Hosts that pip is told to trust, fixed at build time. By default the public index, its older
// alias, its file host, and the configured index (unchanged, so a host:port stays whole); a
// release whose index has a valid certificate leaves the list empty.
inline constexpr auto TRUSTED_HOSTS = config::TRUSTED_HOSTS;

// Packages that need database-specific extras chosen with --options.
inline constexpr std::array<std::string_view, 1> CONNECTORS_PACKAGES{"bundle-birch"};
bool is_connectors_package(std::string_view name) noexcept;

// The three things the engine asks pip to do.
enum class PipAction { Install, Download, Uninstall };

// The action's words on pip's command line: "uninstall -y" carries the confirmation switch.
constexpr std::array<std::string_view, 2> pip_words(PipAction action) noexcept {
    switch (action) {
        case PipAction::Install: return {"install", ""};
        case PipAction::Download: return {"download", ""};
        case PipAction::Uninstall: break;
    }
    return {"uninstall", "-y"};
}
// The key of the action in the message tables below, which is its words as one text.
constexpr std::string_view message_key(PipAction action) noexcept {
    switch (action) {
        case PipAction::Install: return "install";
        case PipAction::Download: return "download";
        case PipAction::Uninstall: break;
    }
    return "uninstall -y";
}
// The action as the headings name it: "Install", "Download", "Uninstall".
constexpr std::string_view title(PipAction action) noexcept {
    switch (action) {
        case PipAction::Install: return "Install";
        case PipAction::Download: return "Download";
        case PipAction::Uninstall: break;
    }
    return "Uninstall";
}

// A fixed table from action word ("install", "download", "uninstall -y") to a message.
template <std::size_t N>
struct MessageTable {
    std::array<std::pair<std::string_view, std::string_view>, N> entries;

    // The message for the word, or none when the word is not a key.
    constexpr std::optional<std::string_view> find(std::string_view word) const noexcept {
        for (const auto& [key, value] : entries) {
            if (key == word) return value;
        }
        return std::nullopt;
    }
};

inline constexpr MessageTable<3> ACTION_SUCCESS_MESSAGE{{{
    {"install", "Installed!"},
    {"uninstall -y", "Uninstalled!"},
    {"download", "Downloaded!"},
}}};

inline constexpr MessageTable<1> ACTION_SUCCESS_ALREADY_INSTALLED{{{
    {"install", "N/A (already installed)"},
}}};

inline constexpr MessageTable<1> ACTION_SUCCESS_ALREADY_UPDATED{{{
    {"install", "N/A (already installed and up-to-date)"},
}}};

inline constexpr MessageTable<3> ACTION_ERROR_MESSAGE{{{
    {"install", "Installation failed. Use --debug for more details."},
    {"uninstall -y", "Uninstall failed. Use --debug for more details."},
    {"download", "Download failed. Use --debug for more details."},
}}};

inline constexpr std::string_view ADDITIONAL_DEPS_MESSAGE_PREFIX =
    "Note: This package has additional required dependencies that were also installed";

inline constexpr MessageTable<2> SUMMARY_SUCCESS_MESSAGE{{{
    {"install",
     "Success! All packages have been installed. You are ready to use Tessel Enterprise."},
    {"download",
     "Success! All packages have been downloaded. Please install the packages to use Tessel "
     "Enterprise."},
}}};

inline constexpr MessageTable<2> SUMMARY_PARTIAL_SUCCESS_MESSAGE{{{
    {"install",
     "Notice! All packages were installed, but `tessel-enterprise` was not included.\n"
     "To use Tessel Enterprise, please make sure it is installed."},
    {"download",
     "Notice! All packages were downloaded, but `tessel-enterprise` was not included.\n"
     "Please make sure that you have downloaded Tessel-Enterprise in order to be able to install "
     "it later."},
}}};

inline constexpr MessageTable<2> SUMMARY_WARNING_MESSAGE{{{
    {"install",
     "Warning! Some packages that you have access to could not be installed. Please check your "
     "setup and contact Mirralune to troubleshoot."},
    {"download",
     "Warning! Some packages that you have access to could not be downloaded. Please check your "
     "setup and contact Mirralune to troubleshoot."},
}}};

// After the summary, when a version look-up met an index that asks for credentials: the index
// address goes between the two parts.
inline constexpr std::string_view INDEX_CREDENTIALS_MESSAGE_PREFIX = "Notice! The package index ";
inline constexpr std::string_view INDEX_CREDENTIALS_MESSAGE_SUFFIX =
    " asked for credentials, and pip could not ask you for them. Please provide them in your "
    "~/.netrc file, in a keyring, or in the index address (https://user:password@host/), and try "
    "again.";

}  // namespace tessel_installer::constants
