// What `tolvane render` is given to read: files, folders of them and, on
// Windows, wildcards, whose shell leaves "Sounds\*.wav" for the program.
#include <algorithm>
#include <system_error>

#include "host/utf8_path.h"
#include "tools/render/parts.h"
#include "tools/tool_error.h"

namespace fs = std::filesystem;

namespace tolvane::tools::render_parts {

namespace {

char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

void add_line(std::string &text, const std::string &line) {
    if (!text.empty()) {
        text += '\n';
    }
    text += line;
}

bool has_wildcard(const fs::path &path) {
    return path_text(path.filename()).find_first_of("*?") != std::string::npos;
}

// A folder's entries in name order: the same outputs in the same order on
// every system, whatever order the file system keeps.
std::vector<fs::directory_entry> entries_of(const fs::path &folder) {
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        entries.push_back(*it);
    }
    if (ec) {
        throw ToolError(path_text(folder) + ": cannot list it: " + ec.message());
    }
    std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) {
        return a.path().filename() < b.path().filename();
    });
    return entries;
}

struct Gatherer {
    bool recursive;
    std::optional<fs::path> out_dir;  // never read back what this render writes
    std::vector<Input> inputs;
    std::vector<std::string> skipped;
    std::vector<fs::path> empty;  // folders named that hold no file

    bool is_out_dir(const fs::path &folder) const {
        std::error_code ec;
        return out_dir && fs::exists(*out_dir, ec) && fs::equivalent(folder, *out_dir, ec);
    }

    // Every file under `folder`; `under` is where its outputs go below --out-dir.
    void walk(const fs::path &folder, const fs::path &under) {
        for (const fs::directory_entry &entry : entries_of(folder)) {
            std::error_code ec;
            const fs::path name = entry.path().filename();
            if (entry.is_directory(ec)) {
                if (is_out_dir(entry.path())) {
                    continue;
                }
                if (recursive) {
                    walk(entry.path(), under / name);
                } else {
                    skipped.push_back(path_text(entry.path()) +
                                      ": a folder (--recursive renders the folders inside too)");
                }
            } else {
                inputs.push_back({entry.path(), under / name, true});
            }
        }
    }

    void add(const fs::path &named) {
        std::error_code ec;
        if (fs::is_directory(named, ec)) {
            const size_t before = inputs.size();
            walk(named, {});
            if (inputs.size() == before) {
                empty.push_back(named);
            }
        } else {
            inputs.push_back({named, named.filename(), false});
        }
    }
};

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view name) {
    // Iterative, with one backtrack point: the last '*' seen.
    size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' || folded(pattern[p]) == folded(name[n]))) {
            // '?' takes one letter, however many bytes UTF-8 gives it.
            if (pattern[p] == '?') {
                while (n + 1 < name.size() && (static_cast<unsigned char>(name[n + 1]) & 0xC0) == 0x80) {
                    ++n;
                }
            }
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

std::vector<Input> gather_inputs(const RenderOptions &options, std::vector<std::string> &skipped,
                                 bool expand_wildcards) {
    Gatherer gatherer{options.recursive, options.out_dir, {}, {}, {}};
    std::string errors;
    for (const fs::path &named : options.inputs) {
        if (!expand_wildcards || !has_wildcard(named)) {
            gatherer.add(named);
            continue;
        }
        // As Windows programs do: the pattern in the last name only, matched
        // without regard to case, its matches in name order.
        const fs::path folder = named.has_parent_path() ? named.parent_path() : fs::path(".");
        const std::string pattern = path_text(named.filename());
        bool any = false;
        std::error_code ec;
        if (fs::is_directory(folder, ec)) {
            for (const fs::directory_entry &entry : entries_of(folder)) {
                if (wildcard_match(pattern, path_text(entry.path().filename()))) {
                    gatherer.add(named.parent_path() / entry.path().filename());
                    any = true;
                }
            }
        }
        if (!any) {
            add_line(errors, path_text(named) + ": no file matches");
        }
    }
    for (const fs::path &folder : gatherer.empty) {
        add_line(errors, path_text(folder) + ": holds no file to render" +
                             (options.recursive ? "" : " (--recursive renders the folders inside too)"));
    }
    if (!errors.empty()) {
        throw ToolError(errors + "\nnothing was written");
    }
    skipped = std::move(gatherer.skipped);
    return std::move(gatherer.inputs);
}

}  // namespace tolvane::tools::render_parts
