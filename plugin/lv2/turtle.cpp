// Writes the bundle's Turtle from the parameter table, so that ranges,
// defaults and units have one home: `tolvane-lv2-turtle DIR VERSION` writes
// DIR/manifest.ttl and DIR/tolvane.ttl. `tolvane-lv2-turtle --args SETTINGS`
// prints a settings file as lv2apply's control values ("-c SYMBOL VALUE"),
// every one of the 31 as the setting stores it.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "plugin/core.h"
#include "plugin/lv2/uris.h"
#include "settings/settings_file.h"
#include "tolvane.h"

using namespace tolvane::plugin;
namespace lv2 = tolvane::plugin::lv2;

namespace {

std::string number(const Parameter &p, float value) {
    if (p.facts->subtype == SUBTYPE_FLOAT) {
        return tolvane::settings::float_text(value);
    }
    return std::to_string(static_cast<int>(value));
}

// No escaping is done, so any quote inside the text must already be escaped, as the rdfs:comment
// in control_port does with \".
std::string quoted(const std::string &text) { return "\"" + text + "\""; }

// Built from preset and band alone, e.g. preset 1, band 2 gives "p1_b2". All five properties of
// one band therefore share a symbol, which lets each port's pg:group refer to a group that
// plugin_turtle declares only once.
std::string group_symbol(const Parameter &p) {
    std::string symbol = "p";
    symbol += std::to_string(p.facts->preset);
    symbol += "_b";
    symbol += std::to_string(p.facts->band);
    return symbol;
}

std::string group_uri(const Parameter &p) { return "<urn:tolvane:eq:group:" + group_symbol(p) + ">"; }

// The port's lv2:index is the parameter index itself, following the layout in uris.h. A port ends
// with "] ," rather than "." because plugin() always follows the control ports with audio and atom
// ports, and the last of those closes the list.
void control_port(std::ostream &out, int index) {
    const Parameter &p = parameter(index);
    out << "    [\n"
        << "        a lv2:InputPort , lv2:ControlPort ;\n"
        << "        lv2:index " << index << " ;\n"
        << "        lv2:symbol " << quoted(p.symbol) << " ;\n"
        << "        lv2:name " << quoted(p.name) << " ;\n"
        << "        rdfs:comment " << quoted("\\\"" + std::string(p.facts->name) + "\\\" in a settings file")
        << " ;\n"
        << "        lv2:default " << number(p, p.facts->default_value) << " ;\n"
        << "        lv2:minimum " << number(p, p.facts->minimum) << " ;\n"
        << "        lv2:maximum " << number(p, p.facts->maximum) << " ;\n";
    // Lerp has an empty group, so it belongs to no port group.
    if (!p.group.empty()) {
        out << "        pg:group " << group_uri(p) << " ;\n";
    }
    // A unit other than "Hz" or "dB" gets no units:unit line at all.
    if (std::string(p.facts->unit) == "Hz") {
        out << "        units:unit units:hz ;\n";
    } else if (std::string(p.facts->unit) == "dB") {
        out << "        units:unit units:db ;\n";
    }
    if (p.logarithmic) {
        out << "        lv2:portProperty pprops:logarithmic ;\n";
    }
    if (p.kind == Kind::toggle) {
        out << "        lv2:portProperty lv2:toggled , lv2:integer ;\n";
    }
    if (p.kind == Kind::enumeration) {
        out << "        lv2:portProperty lv2:integer , lv2:enumeration ;\n";
        // One scale point is written for each integer from minimum to maximum inclusive, with both
        // bounds truncated as number() does. Each point is labelled by shape_name, which gives "?"
        // for a value outside the five known shapes.
        for (int t = static_cast<int>(p.facts->minimum); t <= static_cast<int>(p.facts->maximum); ++t) {
            out << "        lv2:scalePoint [ rdfs:label " << quoted(shape_name(t)) << " ; rdf:value " << t
                << " ] ;\n";
        }
    }
    out << "    ] ,\n";
}

void audio_port(std::ostream &out, int index, bool input, const char *symbol, const char *name) {
    out << "    [\n"
        << "        a lv2:AudioPort , " << (input ? "lv2:InputPort" : "lv2:OutputPort") << " ;\n"
        << "        lv2:index " << index << " ;\n"
        << "        lv2:symbol " << quoted(symbol) << " ;\n"
        << "        lv2:name " << quoted(name) << " ;\n"
        << "    ] ,\n";
}

// The channels argument must be 1 or 2, because the symbol and name tables below are indexed by
// channels - 1.
void plugin(std::ostream &out, const char *uri, int channels, const std::string &version) {
    // For "1.4.2", the text after the first dot is "4.2", so stoi reads minor 4, and the text
    // after the last dot gives micro 2. For "1.4", both searches find the same dot, so minor and
    // micro are both 4. Without any dot, npos + 1 wraps to 0 and the whole string is parsed. A
    // part that is not numeric makes std::stoi throw.
    const int minor = std::stoi(version.substr(version.find('.') + 1));
    const int micro = std::stoi(version.substr(version.rfind('.') + 1));
    out << "<" << uri << ">\n"
        << "    a lv2:Plugin , lv2:EQPlugin ;\n"
        << "    doap:name " << quoted(channels == 2 ? "tolvane (stereo)" : "tolvane (mono)") << " ;\n"
        << "    doap:license <https://spdx.org/licenses/MIT> ;\n"
        << "    rdfs:comment \"The game's equaliser itself: 16-bit audio through the engine, "
           "the setting a settings file (version "
        << version << ")\" ;\n"
        << "    lv2:minorVersion " << minor << " ;\n"
        << "    lv2:microVersion " << micro << " ;\n"
        << "    lv2:optionalFeature lv2:hardRTCapable , urid:map , log:log , work:schedule ;\n"
        << "    lv2:extensionData state:interface , work:interface ;\n"
        << "    patch:writable <" << lv2::URI_SETTINGS_FILE << "> ;\n"
        << "    lv2:port\n";
    // Control ports take indices 0 to PARAMETERS - 1, ahead of every audio port.
    for (int i = 0; i < PARAMETERS; ++i) {
        control_port(out, i);
    }
    // Row 0 holds the mono names and row 1 the stereo names. The empty strings in row 0 are never
    // read, because c stays below channels.
    const char *in_symbols[2][2] = {{"in", ""}, {"in_l", "in_r"}};
    const char *out_symbols[2][2] = {{"out", ""}, {"out_l", "out_r"}};
    const char *in_names[2][2] = {{"In", ""}, {"In L", "In R"}};
    const char *out_names[2][2] = {{"Out", ""}, {"Out L", "Out R"}};
    for (int c = 0; c < channels; ++c) {
        // For stereo, the inputs get 31 and 32, the outputs 33 and 34, control 35 and notify 36.
        // For mono, they are 31, 32, 33 and 34.
        audio_port(out, lv2::audio_in(c), true, in_symbols[channels - 1][c], in_names[channels - 1][c]);
    }
    for (int c = 0; c < channels; ++c) {
        audio_port(out, lv2::audio_out(channels, c), false, out_symbols[channels - 1][c],
                   out_names[channels - 1][c]);
    }
    // Optional: a host without messages (lv2apply) leaves them unconnected.
    out << "    [\n"
        << "        a lv2:InputPort , atom:AtomPort ;\n"
        << "        atom:bufferType atom:Sequence ;\n"
        << "        atom:supports patch:Message ;\n"
        << "        lv2:designation lv2:control ;\n"
        << "        lv2:portProperty lv2:connectionOptional ;\n"
        << "        lv2:index " << lv2::control_port(channels) << " ;\n"
        << "        lv2:symbol \"control\" ;\n"
        << "        lv2:name \"Control\" ;\n"
        << "    ] , [\n"
        << "        a lv2:OutputPort , atom:AtomPort ;\n"
        << "        atom:bufferType atom:Sequence ;\n"
        << "        atom:supports patch:Message ;\n"
        << "        lv2:designation lv2:control ;\n"
        << "        lv2:portProperty lv2:connectionOptional ;\n"
        << "        lv2:index " << lv2::notify_port(channels) << " ;\n"
        << "        lv2:symbol \"notify\" ;\n"
        << "        lv2:name \"Notify\" ;\n"
        << "    ] .\n\n";
}

// Builds tolvane.ttl in this order: the prefixes, the settings-file parameter, the port groups,
// then both plugins. The settings-file parameter has range atom:Path so a host can offer a file
// for it. The groups come before the plugins because both plugins' ports refer to the same group
// URIs.
std::string plugin_turtle(const std::string &version) {
    std::ostringstream out;
    out << "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
        << "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
        << "@prefix log: <http://lv2plug.in/ns/ext/log#> .\n"
        << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
        << "@prefix patch: <http://lv2plug.in/ns/ext/patch#> .\n"
        << "@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .\n"
        << "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
        << "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
        << "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
        << "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
        << "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
        << "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
        << "@prefix work: <http://lv2plug.in/ns/ext/worker#> .\n\n"
        << "# Written by tolvane-lv2-turtle from the settings library's table.\n\n"
        << "<" << lv2::URI_SETTINGS_FILE << ">\n"
        << "    a lv2:Parameter ;\n"
        << "    rdfs:label \"Settings file\" ;\n"
        << "    rdfs:comment \"A settings file (TOML), as the studio saves it\" ;\n"
        << "    rdfs:range atom:Path .\n\n";
    // Starts at 1 to skip Lerp and steps by the five properties of a band, so each step lands on
    // the first parameter of a new band. With 31 parameters it visits 1, 6, 11, 16, 21 and 26,
    // giving six groups.
    for (int i = 1; i < PARAMETERS; i += 5) {
        const Parameter &p = parameter(i);
        out << group_uri(p) << "\n"
            << "    a pg:Group ;\n"
            << "    lv2:symbol " << quoted(group_symbol(p))
            << " ;\n"
            << "    rdfs:label " << quoted(p.group) << " .\n\n";
    }
    plugin(out, lv2::URI_STEREO, 2, version);
    plugin(out, lv2::URI_MONO, 1, version);
    return out.str();
}

// Lists both plugins with the shared binary. rdfs:seeAlso is relative to the bundle directory,
// where main writes tolvane.ttl.
std::string manifest_turtle() {
    std::ostringstream out;
    out << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
        << "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n";
    for (const char *uri : {lv2::URI_STEREO, lv2::URI_MONO}) {
        out << "<" << uri << ">\n"
            << "    a lv2:Plugin ;\n"
            << "    lv2:binary <" << lv2::BINARY << "> ;\n"
            << "    rdfs:seeAlso <tolvane.ttl> .\n\n";
    }
    return out.str();
}

// Binary mode keeps "\n" line endings on every platform. The stream is tested after close(), so a
// failed open, write or final flush is reported. After a failed open, << does nothing and close()
// sets failbit.
bool write(const std::string &path, const std::string &text) {
    std::ofstream file(path, std::ios::binary);
    file << text;
    file.close();
    if (!file) {
        std::fprintf(stderr, "tolvane-lv2-turtle: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    // This is tested before the usage check because it also has three arguments; otherwise "--args
    // FILE" would be taken as DIR and VERSION.
    if (argc == 3 && std::string(argv[1]) == "--args") {
        Setting setting;
        std::string reason;
        if (!read_settings_file(argv[2], setting, reason)) {
            std::fprintf(stderr, "tolvane-lv2-turtle: %s\n", reason.c_str());
            return 1;
        }
        // Prints one line per parameter in index order, using number() so float and integer values
        // are written as the Turtle declares them.
        for (int i = 0; i < PARAMETERS; ++i) {
            std::printf("-c %s %s\n", parameter(i).symbol.c_str(),
                        number(parameter(i), setting.values[i]).c_str());
        }
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: tolvane-lv2-turtle DIR VERSION | --args SETTINGS\n");
        return 2;
    }
    const std::string dir = argv[1];
    // Because && short-circuits, tolvane.ttl is not attempted once manifest.ttl fails, and either
    // failure exits with 1.
    return write(dir + "/manifest.ttl", manifest_turtle()) && write(dir + "/tolvane.ttl", plugin_turtle(argv[2]))
               ? 0
               : 1;
}
