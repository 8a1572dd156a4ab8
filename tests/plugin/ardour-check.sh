#!/bin/bash
# Ardour 7, headless (ardour7-lua on its dummy backend, no JACK, no display):
# for each example setting, a session with a file on a track and the plugin
# inserted, Lerp stepped once by automation on a 64-frame cycle boundary, is
# saved, loaded again and exported as float WAV without dither; the export
# must equal `tolvane render --automation` with the step at the same frame,
# every sample.
#
# Stereo: the stereo plugin, its setting given only as the session's saved
# plugin state (the settings file's text), its controls left at their
# defaults: loading the session restores it. Mono: the mono plugin on the
# same stereo track (Ardour runs one per channel), its setting given as
# control values; each channel must equal the mono render of that channel.
#
#   tests/plugin/ardour-check.sh BUILD_DIR
# Exits 77 (skipped) where ardour7-lua is not installed.
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
wav=$source_dir/tests/plugin
command -v ardour7-lua >/dev/null || { echo "skipped: ardour7-lua is not installed (Debian's ardour)"; exit 77; }

work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
export LV2_PATH=$build/lv2 ARDOUR_EXPORT_FORMATS_PATH=$work/formats
frames=48000 step=24000  # one second; the step on a 64-frame boundary and a beat (at 120 bpm)
mkdir -p "$work/formats"
# Float, no dither: the stock formats dither.
cat >"$work/formats/float.format" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<ExportFormatSpecification name="tolvane float" id="6b0e8a52-6c9e-4a57-9f59-6f1d1b2c7a01" with-cue="false" with-toc="false" with-mp4chaps="false" command="" analyse="false" soundcloud-upload="false">
  <Encoding id="F_WAV" type="T_Sndfile" extension="wav" name="WAV" has-sample-format="true" channel-limit="256"/>
  <SampleRate rate="SR_Session"/>
  <SRCQuality quality="SRC_SincBest"/>
  <EncodingOptions>
    <Option name="sample-format" value="SF_Float"/>
    <Option name="dithering" value="D_None"/>
    <Option name="tag-metadata" value="false"/>
    <Option name="tag-support" value="false"/>
    <Option name="broadcast-info" value="false"/>
  </EncodingOptions>
  <Processing>
    <Normalize enabled="false" loudness="no" dbfs="0" lufs="-23" dbtp="-1"/>
    <Silence>
      <Start><Trim enabled="false"/><Add enabled="false"><Duration format="Timecode" hours="0" minutes="0" seconds="0" frames="0"/></Add></Start>
      <End><Trim enabled="false"/><Add enabled="false"><Duration format="Timecode" hours="0" minutes="0" seconds="0" frames="0"/></Add></End>
    </Silence>
  </Processing>
</ExportFormatSpecification>
XML
cat >"$work/formats/float.preset" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="3d1f4c2e-98a7-4b8e-a1d3-0c5e7f9b2a11" name="tolvane float">
  <ExportFormat id="6b0e8a52-6c9e-4a57-9f59-6f1d1b2c7a01"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="label" enabled="1" value="out"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="0"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
XML

# The input: the tool's music-like signal, as float files (k/32768).
"$build/tolvane" synth "$work/in16.wav" --seconds 1 --rate 48000 >/dev/null
python3 - "$wav" "$work" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import wav
work = sys.argv[2]
channels, rate, values = wav.read(work + '/in16.wav')
wav.write_float(work + '/in.wav', 2, rate, values)
wav.write_float(work + '/L.wav', 1, rate, values[0::2])
wav.write_float(work + '/R.wav', 1, rate, values[1::2])
PY

failed=0
start=$SECONDS
for example in ${EXAMPLES:-"$source_dir"/examples/*.toml}; do
    name=$(basename "$example" .toml)
    for layout in stereo mono; do
        case_dir=$work/$name-$layout
        mkdir -p "$case_dir"
        export XDG_CONFIG_HOME=$case_dir/config
        mapfile -t controls < <("$build/tolvane-lv2-turtle" --args "$example" | awk '{ print $3 }')
        lerp0=${controls[0]}
        lerp1=$(python3 -c "print(0.25 if float('$lerp0') > 0.5 else 0.75)")
        sets=""
        if [ "$layout" = mono ]; then
            for i in "${!controls[@]}"; do sets+="ARDOUR.LuaAPI.set_processor_param(p, $i, ${controls[$i]})"$'\n'; done
        fi
        cat >"$case_dir/create.lua" <<LUA
AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:set_buffer_size(64)
assert(create_session("$case_dir/s", "s", 48000), "no session")
local track = Session:new_audio_track(2, 2, nil, 1, "T", ARDOUR.PresentationInfo.max_order,
                                      ARDOUR.TrackMode.Normal, true):front()
-- A take recorded from the dummy inputs, for its sources and regions: the
-- input file replaces them below (7.3 has no headless import).
track:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
Session:maybe_enable_record(false)
Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
os.execute("sleep 1.5")
Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
os.execute("sleep 0.5")
track:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
local p = ARDOUR.LuaAPI.new_plugin(Session, "urn:tolvane:eq:$layout", ARDOUR.PluginType.LV2, "")
assert(not p:isnil(), "no plugin")
track:add_processor_by_index(p, 0, nil, true)
$sets
local al, cl, pd = ARDOUR.LuaAPI.plugin_automation(p, 0)
cl:add(Temporal.timepos_t(0), $lerp0, false, true)
cl:add(Temporal.timepos_t($step), $lerp1, false, true)
Session:save_state("", false, false, false, false, false)
close_session()
print("created")
LUA
        if ! timeout 120 ardour7-lua "$case_dir/create.lua" >"$case_dir/create.log" 2>&1 ||
           ! grep -q '^created' "$case_dir/create.log"; then
            cat "$case_dir/create.log"
            echo "ardour-check: $name $layout: the session was not made"
            failed=1
            continue
        fi
        # The take becomes the input; fades off (64 frames at each end
        # otherwise); Lerp's automation a step, played.
        python3 - "$case_dir" "$work" "$frames" "$layout" "$example" <<'PY'
import glob, re, shutil, sys
case_dir, work, frames, layout, example = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
path = case_dir + '/s/s.ardour'
x = open(path).read()
length = frames * 5880  # superclock: 282,240,000 per second, at 48 kHz
x = re.sub(r'(<Region [^>]*length=")a\d+@a0', r'\g<1>a%d@a0' % length, x)
x = re.sub(r'<Location [^>]*flags="IsSessionRange"[^>]*>',
           lambda m: re.sub(r'end="a\d+"', 'end="a%d"' % length, m.group(0)), x)
x = x.replace('fade-in-active="1"', 'fade-in-active="0"').replace('fade-out-active="1"', 'fade-out-active="0"')
x, n = re.subn(r'(<AutomationList automation-id="parameter-0"[^>]*)interpolation-style="\w+"([^>]*)state="\w+"',
               r'\1interpolation-style="Discrete"\2state="Play"', x)
assert n == 1, 'no Lerp automation list'
if layout == 'mono':
    assert re.search(r'unique-id="urn:tolvane:eq:mono" count="2"', x), 'the mono plugin does not run per channel'
open(path, 'w').write(x)
files = case_dir + '/s/interchange/s/audiofiles/'
shutil.copy(work + '/L.wav', glob.glob(files + '*%L.wav')[0])
shutil.copy(work + '/R.wav', glob.glob(files + '*%R.wav')[0])
if layout == 'stereo':
    # The setting as the plugin's saved state holds it: the settings file's text.
    states = glob.glob(case_dir + '/s/plugins/*/state*/state.ttl')
    assert len(states) == 1, states
    text = open(example).read().replace('\\', '\\\\').replace('"""', '\\"\\"\\"')
    ttl = open(states[0]).read()
    ttl, n = re.subn(r'(<urn:tolvane:eq:settings-text> """).*?(""")', lambda m: m.group(1) + text + m.group(2), ttl, flags=re.S)
    assert n == 1, 'no settings text in the plugin state'
    open(states[0], 'w').write(ttl)
PY
        cat >"$case_dir/export.lua" <<LUA
AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:set_buffer_size(64)
assert(load_session("$case_dir/s", "s"), "no session")
local e = Session:simple_export()
assert(e:set_preset("3d1f4c2e-98a7-4b8e-a1d3-0c5e7f9b2a11"), "no export preset")
e:set_folder("$case_dir/out")
e:set_name("out")
assert(e:run_export(), "the export failed")
print("exported")
close_session()
LUA
        # Ardour 7.3 itself aborts now and then on the way out ("double free or
        # corruption", with no plugin at all on the track too): an export that
        # did not finish is tried again, up to three times.
        exported=0
        for attempt in 1 2 3; do
            rm -rf "$case_dir/out"
            mkdir -p "$case_dir/out"
            timeout 120 ardour7-lua "$case_dir/export.lua" >"$case_dir/export.log" 2>&1 || true
            if grep -q '^exported' "$case_dir/export.log"; then
                exported=1
                break
            fi
        done
        if [ "$exported" = 0 ]; then
            cat "$case_dir/export.log"
            echo "ardour-check: $name $layout: the export failed three times"
            failed=1
            continue
        fi
        # What the render makes of it: the same step before the block at that frame.
        printf 'rate 48000\nblock 64\n%d Lerp %s\n' $((step / 64)) "$lerp1" >"$case_dir/lerp.automation"
        if [ "$layout" = stereo ]; then
            renders=("$work/in.wav")
        else
            renders=("$work/L.wav" "$work/R.wav")
        fi
        expected=()
        for input in "${renders[@]}"; do
            out=$case_dir/expected-$(basename "$input")
            "$build/tolvane" render "$example" "$input" --automation "$case_dir/lerp.automation" -o "$out" >/dev/null 2>&1
            expected+=("$out")
        done
        if ! python3 - "$wav" "$case_dir/out/out.wav" "$work/in.wav" "$step" "${expected[@]}" <<'PY'; then
import struct, sys
sys.path.insert(0, sys.argv[1])
import wav
exported, original, step, expected = sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5:]
channels, rate, got = wav.read(exported)
if len(expected) == 1:
    want = wav.read(expected[0])[2]
else:
    left, right = wav.read(expected[0])[2], wav.read(expected[1])[2]
    want = [v for pair in zip(left, right) for v in pair]
bits = lambda v: struct.pack('<f', v)
if channels != 2 or len(got) != len(want):
    sys.exit('the export has %d channels and %d values, the render %d values' % (channels, len(got), len(want)))
differ = [i for i in range(len(got)) if bits(got[i]) != bits(want[i])]
if differ:
    i = differ[0]
    sys.exit('%d values differ, the first at frame %d: %r against %r' % (len(differ), i // 2, got[i], want[i]))
if wav.read(original)[2] == got:
    sys.exit('the export is the input: the plugin did not play')
PY
            echo "ardour-check: $name $layout: the export is not the render"
            failed=1
            continue
        fi
        echo "ardour-check: $name $layout: the export equals tolvane render --automation (Lerp $lerp0 to $lerp1 at frame $step), every sample"
    done
done
echo "ardour-check: $((SECONDS - start)) s"
exit $failed
