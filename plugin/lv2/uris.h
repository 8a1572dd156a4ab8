// The bundle's identifiers and port layout, shared by the plugin and the
// program that writes its Turtle. They never change between versions: a DAW
// session names the plugin, its ports and its state by them.
#pragma once

#include "plugin/parameters.h"

namespace tolvane::plugin::lv2 {

inline constexpr const char *URI_STEREO = "urn:tolvane:eq:stereo";
inline constexpr const char *URI_MONO = "urn:tolvane:eq:mono";
// The file parameter a host shows as a file chooser, and the state's key.
inline constexpr const char *URI_SETTINGS_FILE = "urn:tolvane:eq:settings-file";
inline constexpr const char *URI_SETTINGS_TEXT = "urn:tolvane:eq:settings-text";
// Beside it in the state: the control values the saved setting accounts for.
inline constexpr const char *URI_SETTINGS_CONTROLS = "urn:tolvane:eq:settings-controls";
inline constexpr const char *BINARY = "tolvane.so";

// Ports: the 31 controls first, so a control's port index is its parameter
// index; then audio in, audio out (left before right), then the optional
// message ports.
inline constexpr int audio_in(int channel) { return PARAMETERS + channel; }
inline constexpr int audio_out(int channels, int channel) { return PARAMETERS + channels + channel; }
inline constexpr int control_port(int channels) { return PARAMETERS + 2 * channels; }
inline constexpr int notify_port(int channels) { return PARAMETERS + 2 * channels + 1; }
inline constexpr int port_count(int channels) { return PARAMETERS + 2 * channels + 2; }

}  // namespace tolvane::plugin::lv2
