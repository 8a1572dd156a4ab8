// `tolvane info` on Windows: a DLL of this program's own kind is loaded and
// listed as on Linux; one of the other kind (a 32-bit DLL for the 64-bit
// tool) cannot be loaded, so its exports and version resource are read from
// the file itself.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host/utf8_path.h"
#include "tools/info/info.h"
#include "tools/tool_error.h"

namespace tolvane::tools {

namespace {

#ifdef _WIN64
constexpr const char *OWN_BUILD = "win64";
#else
constexpr const char *OWN_BUILD = "win32";
#endif

// The names a DLL exports, from its export directory. Mapped as an image
// resource, the sections sit at their addresses, so the directory's
// addresses are offsets from the mapping's start.
std::vector<std::string> exported_names(const std::string &path) {
    HMODULE mapped = LoadLibraryExW(utf8_path(path).c_str(), nullptr,
                                    LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE);
    if (mapped == nullptr) {
        throw ToolError(path + ": cannot be read as a Windows DLL");
    }
    // The low bits of such a handle mark it as a data mapping.
    const auto *base = reinterpret_cast<const uint8_t *>(
        reinterpret_cast<uintptr_t>(mapped) & ~static_cast<uintptr_t>(3));
    std::vector<std::string> names;
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const uint8_t *nt = base + dos->e_lfanew;
    const auto *file = reinterpret_cast<const IMAGE_FILE_HEADER *>(nt + 4);
    const uint8_t *optional = nt + 4 + sizeof(IMAGE_FILE_HEADER);
    const IMAGE_DATA_DIRECTORY *directory =
        file->Machine == IMAGE_FILE_MACHINE_I386
            ? &reinterpret_cast<const IMAGE_OPTIONAL_HEADER32 *>(optional)->DataDirectory[0]
            : &reinterpret_cast<const IMAGE_OPTIONAL_HEADER64 *>(optional)->DataDirectory[0];
    if (directory->VirtualAddress != 0) {
        const auto *exports =
            reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base + directory->VirtualAddress);
        const auto *name_addresses = reinterpret_cast<const DWORD *>(base + exports->AddressOfNames);
        for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
            names.emplace_back(reinterpret_cast<const char *>(base + name_addresses[i]));
        }
    }
    FreeLibrary(mapped);
    return names;
}

}  // namespace

// Read back with the Windows API.
std::optional<std::string> version_resource(const std::string &path) {
    const std::wstring name = utf8_path(path).wstring();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(name.c_str(), &ignored);
    std::vector<char> data(size);
    if (size == 0 || !GetFileVersionInfoW(name.c_str(), 0, size, data.data())) {
        return "none";
    }
    std::string text;
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    if (VerQueryValueA(data.data(), "\\", reinterpret_cast<void **>(&fixed), &length) &&
        fixed != nullptr) {
        char numbers[64];
        std::snprintf(numbers, sizeof numbers, "FileVersion %lu.%lu.%lu.%lu",
                      fixed->dwFileVersionMS >> 16, fixed->dwFileVersionMS & 0xffff,
                      fixed->dwFileVersionLS >> 16, fixed->dwFileVersionLS & 0xffff);
        text = numbers;
    }
    for (const char *key :
         {"ProductName", "ProductVersion", "Commit", "FileDescription", "OriginalFilename"}) {
        char *value = nullptr;
        const std::string query = std::string("\\StringFileInfo\\040904b0\\") + key;
        if (VerQueryValueA(data.data(), query.c_str(), reinterpret_cast<void **>(&value), &length) &&
            value != nullptr) {
            text += (text.empty() ? "" : ", ") + std::string(key) + " " + value;
        }
    }
    return text;
}

int print_windows_info(const std::string &path, const std::string &build) {
    if (build == OWN_BUILD) {
        print_info(path);
        return 0;
    }
    const char *bits = build == "win32" ? "32-bit" : "64-bit";
    std::printf("provider  %s\n", path.c_str());
    std::printf("build     %s: a %s DLL, which this %s program cannot load; read from the "
                "file alone\n",
                build.c_str(), bits, build == "win32" ? "64-bit" : "32-bit");
    std::printf("resource  %s\n", version_resource(path)->c_str());
    std::printf("identity  %s\n", file_identity(path).c_str());
    const std::vector<std::string> names = exported_names(path);
    std::printf("exports   %zu\n", names.size());
    for (const std::string &name : names) {
        std::printf("  %s\n", name.c_str());
    }
    return 0;
}

}  // namespace tolvane::tools
