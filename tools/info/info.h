// `tolvane info`: what a provider file registers, as a host sees it. The
// listing (info.cpp) needs nothing but the stand-in host, so the Windows
// builds make the same one as tolvane-info.exe. What a Windows DLL takes is
// defined once for POSIX (windows_dll_posix.cpp: its build's tolvane-info.exe
// under Wine) and once for Windows (windows_dll_windows.cpp).
#pragma once

#include <optional>
#include <string>

namespace tolvane::tools {

// Loads and attaches the provider and prints its attributes, record sizes,
// interfaces and entries to standard output. Throws ToolError if the file
// cannot be loaded as a provider.
void print_info(const std::string &provider_path);

// The build a Windows file is for, from its PE header: "win32" (x86) or
// "win64" (x86-64); "" for a file that is not a Windows program. Throws
// ToolError for a Windows file that none of the builds could load.
std::string windows_build(const std::string &path);

// For a Windows DLL of `build`, returning the exit status. On Linux: runs
// that build's tolvane-info.exe, found beside this program's build folder, on
// it under Wine, and throws ToolError saying what is missing if it cannot. On
// Windows: lists a DLL of the program's own kind as print_info does, and of
// the other kind its exports and version resource, read from the file.
int print_windows_info(const std::string &path, const std::string &build);

// The build identity a provider file carries, "VERSION+COMMIT" (the commit's
// first 12 hex digits, "-dirty" when built from changed files, or
// "unknown"), read from the file itself; "none recorded" for a file without
// one.
std::string file_identity(const std::string &path);

// The identity of this program's own build, in the same form.
const char *build_identity();

// The version resource Windows shows in the file's properties, as
// "FileVersion 1.4.0.0, ProductName tolvane, ...", or "none"; nothing where
// the system cannot read one (POSIX).
std::optional<std::string> version_resource(const std::string &path);

}  // namespace tolvane::tools
