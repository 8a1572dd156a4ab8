/*
 * Lists a provider the way a host sees it. print_info loads and attaches the provider, then scans
 * the host's log of broker calls made since just before the load to find which interfaces the
 * attach registered. It reads the name, version and flags through the provider's property entry,
 * and prints each interface's entries through print_interface. file_identity and windows_build
 * read the file's bytes without loading it: the first searches for the mark a provider build
 * embeds, and the second reads the PE header to tell which Windows build could load the file.
 */
#include "tools/info/info.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/provider_host.h"
#include "host/utf8_path.h"
#include "tools/tool_error.h"

namespace tolvane::tools {

namespace {

// A subtype outside the five known ones prints as its number in hex, so the listing goes on
// instead of failing.
std::string subtype_name(uint32_t subtype) {
    switch (subtype) {
    case SUBTYPE_INTEGER:
        return "integer";
    case SUBTYPE_FLOAT:
        return "float";
    case SUBTYPE_BOOLEAN:
        return "boolean";
    case SUBTYPE_PROVIDER_INTEGER:
        return "provider integer";
    case SUBTYPE_PROVIDER_TEXT:
        return "provider text";
    default: {
        char text[32];
        std::snprintf(text, sizeof text, "subtype 0x%x", subtype);
        return text;
    }
    }
}

// A function prints its name alone; a property adds its token, padded so the columns line up, and
// its subtype's name.
void print_interface(const host::Provider &provider, const char *name) {
    const std::vector<InterfaceEntry> entries = provider.entries(name);
    std::printf("\ninterface \"%s\": %zu entries\n", name, entries.size());
    for (const InterfaceEntry &entry : entries) {
        if (entry.kind == ENTRY_FUNCTION) {
            std::printf("  function  %s\n", entry.name);
        } else {
            std::printf("  property  %-20s token %4ld  %s\n", entry.name,
                        static_cast<long>(entry.value), subtype_name(entry.subtype).c_str());
        }
    }
}

// What precedes the build identity in a provider's file (provider/identity.cpp).
const char *const IDENTITY_MARK = "tolvane build identity: ";

}  // namespace

std::string file_identity(const std::string &path) {
    std::ifstream file(utf8_path(path), std::ios::binary);
    // Reads the whole file into memory. A file that cannot be opened gives no bytes, so it is
    // reported as "none recorded".
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const size_t at = bytes.find(IDENTITY_MARK);
    if (at == std::string::npos) {
        return "none recorded";
    }
    const size_t from = at + std::strlen(IDENTITY_MARK);
    // The identity runs from just after the mark to the next NUL byte, or to the end of the file
    // when no NUL follows, because npos is clamped to the size. For example, with the mark ending
    // at byte 100 and a NUL at byte 120, bytes 100 to 119 are returned.
    return bytes.substr(from, std::min<size_t>(bytes.find('\0', from), bytes.size()) - from);
}

std::string windows_build(const std::string &path) {
    // A DOS header ("MZ", the PE header's offset at 0x3c), then "PE\0\0" and
    // the machine the code is for.
    unsigned char dos[64] = {};
    std::ifstream file(utf8_path(path), std::ios::binary);
    file.read(reinterpret_cast<char *>(dos), sizeof dos);
    // A file with fewer than two bytes, or without "MZ" at its start, is not a Windows program:
    // the answer is "", not an error.
    if (file.gcount() < 2 || dos[0] != 'M' || dos[1] != 'Z') {
        return "";
    }
    unsigned char pe[6] = {};
    // The PE header's offset is a little-endian 32-bit value at 0x3c: the bytes 80 00 00 00 give
    // 128.
    const uint32_t offset = static_cast<uint32_t>(dos[0x3c] | dos[0x3d] << 8 | dos[0x3e] << 16) |
                            static_cast<uint32_t>(dos[0x3f]) << 24;
    // A file shorter than 64 bytes leaves the stream failed after the first read. clear() lets the
    // seek and the second read run; they then fall short and raise the error below.
    file.clear();
    file.seekg(offset);
    file.read(reinterpret_cast<char *>(pe), sizeof pe);
    if (file.gcount() < static_cast<std::streamsize>(sizeof pe) ||
        std::memcmp(pe, "PE\0\0", 4) != 0) {
        throw ToolError(path + ": starts as a Windows program does, but has no PE header");
    }
    const unsigned machine = pe[4] | pe[5] << 8;
    if (machine == 0x14c) {
        return "win32";
    }
    if (machine == 0x8664) {
        return "win64";
    }
    char text[160];
    std::snprintf(text, sizeof text,
                  ": a Windows program for machine 0x%x; the Windows builds are for x86 "
                  "(0x14c) and x86-64 (0x8664)",
                  machine);
    throw ToolError(path + text);
}

void print_info(const std::string &path) {
    // The host counts broker calls across the whole process. Taking the count before the provider
    // loads limits the scan below to this attach's calls.
    const size_t first_call = host_call_count();
    const host::Provider provider(path);
    const auto &fn = provider.fn();

    // The interfaces as the attach registered them, in the order of its calls.
    std::vector<std::string> interfaces;
    size_t calls = 0;
    for (size_t i = first_call; i < host_call_count(); ++i) {
        BrokerCall call;
        // Only registrations made under this provider's handle count. calls counts each of them,
        // while interfaces keeps each name once, in the order first seen.
        if (host_call(i, &call) && call.kind == BROKER_REGISTER &&
            call.handle == provider.handle()) {
            ++calls;
            if (std::find(interfaces.begin(), interfaces.end(), call.interface_name) ==
                interfaces.end()) {
                interfaces.emplace_back(call.interface_name);
            }
        }
    }

    const char *name = nullptr;
    int32_t version = 0, flags = 0;
    // Outputs the provider does not fill keep their initial values, so an unset name prints as
    // "(none)".
    fn.provider_property(TOKEN_NAME, &name, nullptr, nullptr);
    fn.provider_property(TOKEN_VERSION, &version, nullptr, nullptr);
    fn.provider_property(TOKEN_FLAGS, &flags, nullptr, nullptr);

    std::printf("provider  %s\n", provider.path().c_str());
    std::printf("name      %s\n", name != nullptr ? name : "(none)");
    std::printf("version   0x%x (%d)\n", static_cast<unsigned>(version), version);
    std::printf("identity  %s\n", file_identity(provider.path()).c_str());
    // On POSIX, version_resource returns nothing, so this line appears only where the system can
    // read a version resource.
    if (const std::optional<std::string> resource = version_resource(provider.path())) {
        std::printf("resource  %s\n", resource->c_str());
    }
    std::printf("flags     %d\n", flags);
    std::printf("records   sample state %d bytes, driver %d bytes\n",
                provider.sample_state_size(), provider.driver_state_size());
    std::printf("attach    %zu registration calls\n", calls);
    for (const std::string &interface_name : interfaces) {
        print_interface(provider, interface_name.c_str());
    }
}

}  // namespace tolvane::tools
