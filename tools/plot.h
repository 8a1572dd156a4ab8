// Response plots, drawn by gnuplot's pngcairo terminal.
#pragma once

#include <filesystem>
#include <string>

#include "tools/response.h"
#include "tools/tool_error.h"

namespace tolvane::tools {

// There is no gnuplot to run: the plot cannot be drawn, the numbers still can.
struct GnuplotMissing : ToolError {
    using ToolError::ToolError;
};

// Draws the two presets and their mix into a PNG; `name` titles the plot.
// Written like every output: beside the target, renamed when complete.
// Throws GnuplotMissing, having written nothing, where gnuplot is not found.
void plot_response(const Response &response, const std::string &name,
                   const std::filesystem::path &png, bool force);

}  // namespace tolvane::tools
