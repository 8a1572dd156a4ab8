// `tolvane info` on a Windows DLL: only a Windows program can load one, so the
// listing comes from the Windows build's tolvane-info.exe, run under Wine.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/provider_host.h"
#include "tools/info/info.h"
#include "tools/system.h"
#include "tools/tool_error.h"

namespace fs = std::filesystem;

namespace tolvane::tools {

namespace {

// Wine shows the whole Unix file system as drive Z:.
std::string windows_path(const fs::path &path) {
    std::string text = "Z:" + fs::absolute(path).lexically_normal().string();
    for (char &c : text) {
        c = c == '/' ? '\\' : c;
    }
    return text;
}

}  // namespace

int print_windows_info(const std::string &path, const std::string &build) {
    const char *bits = build == "win32" ? "32-bit" : "64-bit";
    // Beside this program's build folder: build/linux/tolvane finds
    // build/win32/tolvane-info.exe.
    const fs::path builds = fs::path(host::default_provider_path()).parent_path().parent_path();
    const fs::path program = builds / build / "tolvane-info.exe";
    std::error_code ec;
    if (!fs::is_regular_file(program, ec)) {
        throw ToolError(path + ": a " + bits + " Windows DLL, which only a Windows program can "
                        "load; " + program.string() + " is missing: build it with `cmake "
                        "--preset " + build + " && cmake --build --preset " + build + "`");
    }
    if (!sys::on_path("wine")) {
        throw ToolError(path + ": a " + bits + " Windows DLL, which only a Windows program can "
                        "load, and that takes Wine, which is not installed (Debian packages "
                        "wine, wine64 and wine32:i386; ./scripts/setup installs them)");
    }
    return sys::run_program(TOLVANE_WINE_RUN, {program.string(), windows_path(path)});
}

// No system call here reads a Windows version resource.
std::optional<std::string> version_resource(const std::string &) { return std::nullopt; }

}  // namespace tolvane::tools
