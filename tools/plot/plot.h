// Response plots, drawn by the tool itself: an SVG, or a PNG, the same
// picture on every system, with no program to install.
#pragma once

#include <filesystem>
#include <string>

#include "tools/response.h"

namespace tolvane::tools {

// Throws ToolError unless `path` names a plot the tool draws (.png or .svg):
// checked before any work, so a refusal leaves nothing behind.
void check_plot_name(const std::filesystem::path &path);

// Draws the two presets and their mix into the file `path` names (.png or
// .svg); `name` titles the plot. Written like every output: beside the
// target, renamed when complete.
void plot_response(const Response &response, const std::string &name,
                   const std::filesystem::path &path, bool force);

}  // namespace tolvane::tools
