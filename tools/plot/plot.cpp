/*
 * Turns a response into a plot file. The path's extension is checked first, ignoring case, and the
 * picture is built once. It is then rendered as SVG or PNG by that same extension, and the bytes
 * go through a pending output that only commit puts in place.
 */
#include "tools/plot/plot.h"

#include "host/utf8_path.h"
#include "tools/output_file.h"
#include "tools/plot/picture.h"
#include "tools/tool_error.h"

namespace fs = std::filesystem;

namespace tolvane::tools {

namespace {

// Lowercases ASCII letters only, so "Plot.SVG" matches ".svg"; any other byte passes through
// unchanged.
std::string extension_of(const fs::path &path) {
    std::string extension = path_text(path.extension());
    for (char &c : extension) {
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return extension;
}

}  // namespace

void check_plot_name(const fs::path &path) {
    const std::string extension = extension_of(path);
    if (extension != ".png" && extension != ".svg") {
        throw ToolError(path_text(path) + ": a plot is drawn as .png or .svg; name it so");
    }
}

void plot_response(const Response &response, const std::string &name, const fs::path &path,
                   bool force) {
    check_plot_name(path);
    const plot::Picture picture = plot::response_picture(response, name);
    PendingOutput pending(path, force);
    pending.write(extension_of(path) == ".svg" ? plot::svg(picture) : plot::png(picture));
    pending.commit();
}

}  // namespace tolvane::tools
