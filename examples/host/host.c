/* A complete host for tolvane.flt, in plain C: it loads the provider, attaches
 * it, finds its entries by name, opens a driver and one voice, sets properties
 * given as NAME=VALUE, equalises a raw 16-bit file in host-sized blocks and
 * detaches.
 *
 *   tolvane-host PROVIDER RATE CHANNELS BLOCK IN OUT.raw [NAME=VALUE ...]
 *
 * An argument @FILE takes NAME=VALUE lines from FILE (as `tolvane table
 * SETTINGS --host-arguments` prints them). N:NAME=VALUE sets the property
 * before block N (counted from 0) instead of before the first: how a game
 * moves Lerp while a sound plays.
 *
 * IN holds native 16-bit samples, interleaved left then right for stereo: a
 * raw file, or a 16-bit PCM WAV file at RATE with CHANNELS. OUT.raw gets the
 * equalised samples the same way, without a header.
 * A value is a number; a switch may be true or false; a type may be lowpass,
 * highpass, lowshelf, highshelf or peaking. Example:
 *
 *   tolvane-host ./tolvane.flt 48000 2 1024 in.raw out.raw \
 *       "0 Type 0=peaking" "0 Freq 0=1000" "0 Gain 0=6" "0 Enable 0=true"
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "broker.h"
#include "tolvane.h"

static int fail(const char *what, const char *detail) {
    fprintf(stderr, "tolvane-host: %s%s\n", what, detail);
    return 1;
}

/* The provider is a DLL on Windows and a shared object elsewhere. */
static void *load_library(const char *path) {
#ifdef _WIN32
    return (void *)LoadLibraryA(path);
#else
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
#endif
}

/* Why the last load failed, in the loader's words. */
static const char *load_error(void) {
#ifdef _WIN32
    static char text[512];
    const DWORD code = GetLastError();
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                                   code, 0, text, sizeof text, NULL);
    if (n == 0) {
        snprintf(text, sizeof text, "error %lu", (unsigned long)code);
    } else {
        text[strcspn(text, "\r\n")] = '\0';
    }
    return text;
#else
    const char *text = dlerror();
    return text != NULL ? text : "unknown error";
#endif
}

static void *find_export(void *library, const char *name) {
#ifdef _WIN32
    return (void *)GetProcAddress((HMODULE)library, name);
#else
    return dlsym(library, name);
#endif
}

static void unload_library(void *library) {
#ifdef _WIN32
    FreeLibrary((HMODULE)library);
#else
    dlclose(library);
#endif
}

static HPROVIDER provider;

/* A registered function, by name. */
static void *function(const char *interface_name, const char *name) {
    const InterfaceEntry *entry = broker_find(provider, interface_name, name);
    return entry != NULL && entry->kind == ENTRY_FUNCTION ? (void *)entry->value : NULL;
}

/* Sets one sample property from "NAME=VALUE" through the property entry;
 * prints what the provider stored when it clamped the value. */
static int set_property(FLTSMP_sample_property_fn *property, void *state, const char *text) {
    static const char *const types[] = {"lowpass", "highpass", "lowshelf", "highshelf", "peaking"};
    char name[64];
    const char *equals = strchr(text, '=');
    if (equals == NULL || (size_t)(equals - text) >= sizeof name) {
        return fail("not NAME=VALUE: ", text);
    }
    memcpy(name, text, (size_t)(equals - text));
    name[equals - text] = '\0';
    const char *value = equals + 1;
    const InterfaceEntry *entry = broker_find(provider, INTERFACE_SAMPLE, name);
    if (entry == NULL || entry->kind != ENTRY_PROPERTY) {
        return fail("the provider has no sample property ", name);
    }
    const int32_t token = (int32_t)entry->value;
    char *end = NULL;
    if (entry->subtype == SUBTYPE_FLOAT) {
        const float number = strtof(value, &end);
        if (end == value || *end != '\0') {
            return fail("not a number: ", text);
        }
        float stored = 0.0f;
        property(state, token, NULL, &number, &stored);
        if (stored != number) {
            printf("%s: %g given, %g stored\n", name, number, stored);
        }
        return 0;
    }
    int32_t number = (int32_t)strtol(value, &end, 10);
    if (strcmp(value, "true") == 0 || strcmp(value, "false") == 0) {
        number = value[0] == 't';
    } else if (end == value || *end != '\0') {
        int found = 0;
        for (int32_t t = 0; t < 5 && !found; ++t) {
            if (strcmp(value, types[t]) == 0) {
                number = t;
                found = 1;
            }
        }
        if (!found) {
            return fail("not a number, switch or type: ", text);
        }
    }
    property(state, token, NULL, &number, NULL);
    return 0;
}

/* Settings given as N:NAME=VALUE, kept to be made before block N. */
#define MAX_MOVES 4096
static struct {
    long block;
    char text[128];
} moves[MAX_MOVES];
static int move_count;

/* Sets one NAME=VALUE now, or keeps N:NAME=VALUE for block N. */
static int set_or_keep(FLTSMP_sample_property_fn *property, void *state, const char *text) {
    char *end = NULL;
    const long block = strtol(text, &end, 10);
    if (end == text || *end != ':') {
        return set_property(property, state, text);
    }
    if (block < 0 || move_count == MAX_MOVES || strlen(end + 1) >= sizeof moves[0].text) {
        return fail("cannot keep the setting for later: ", text);
    }
    moves[move_count].block = block;
    strcpy(moves[move_count].text, end + 1);
    ++move_count;
    return 0;
}

/* Sets the properties of an argument: [N:]NAME=VALUE, or @FILE with one per
 * line. */
static int set_properties(FLTSMP_sample_property_fn *property, void *state, const char *argument) {
    if (argument[0] != '@') {
        return set_or_keep(property, state, argument);
    }
    FILE *file = fopen(argument + 1, "r");
    if (file == NULL) {
        return fail("cannot open ", argument + 1);
    }
    char line[256];
    int failed = 0;
    while (!failed && fgets(line, sizeof line, file) != NULL) {
        line[strcspn(line, "\r\n")] = '\0';
        if (line[0] != '\0') {
            failed = set_or_keep(property, state, line);
        }
    }
    fclose(file);
    return failed;
}

static uint32_t little_endian(const unsigned char *bytes, int count) {
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = value << 8 | bytes[i];
    }
    return value;
}

/* If `in` is a WAV file, checks that it holds 16-bit PCM at `rate` with
 * `channels` and leaves it at its first sample; returns how many bytes of
 * samples follow, or -1 with a message. A raw file is left as it is and gives
 * the largest count. */
static long wav_samples(FILE *in, int32_t rate, int32_t channels) {
    unsigned char header[12];
    if (fread(header, 1, sizeof header, in) != sizeof header ||
        memcmp(header, "RIFF", 4) != 0 || memcmp(header + 8, "WAVE", 4) != 0) {
        rewind(in);
        return 0x7fffffffL;
    }
    int format_seen = 0;
    for (;;) {
        unsigned char chunk[8];
        if (fread(chunk, 1, sizeof chunk, in) != sizeof chunk) {
            fail("a WAV file without a data chunk", "");
            return -1;
        }
        const uint32_t size = little_endian(chunk + 4, 4);
        if (memcmp(chunk, "data", 4) == 0) {
            if (!format_seen) {
                fail("a WAV file whose data comes before its format", "");
                return -1;
            }
            return (long)(size & 0x7fffffffu);
        }
        if (memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
            unsigned char fmt[16];
            if (fread(fmt, 1, sizeof fmt, in) != sizeof fmt) {
                fail("a WAV file cut short", "");
                return -1;
            }
            const uint32_t tag = little_endian(fmt, 2), file_channels = little_endian(fmt + 2, 2),
                           file_rate = little_endian(fmt + 4, 4), bits = little_endian(fmt + 14, 2);
            if ((tag != 1 && tag != 0xfffe) || bits != 16 || file_channels != (uint32_t)channels ||
                file_rate != (uint32_t)rate) {
                fail("the WAV file is not 16-bit PCM at RATE with CHANNELS", "");
                return -1;
            }
            format_seen = 1;
            if (fseek(in, (long)(size - 16 + (size & 1)), SEEK_CUR) != 0) {
                return -1;
            }
        } else if (fseek(in, (long)(size + (size & 1)), SEEK_CUR) != 0) {
            fail("a WAV file cut short", "");
            return -1;
        }
    }
}

int main(int argc, char **argv) {
    if (argc < 7) {
        fprintf(stderr, "usage: tolvane-host PROVIDER RATE CHANNELS BLOCK IN OUT.raw "
                        "[[N:]NAME=VALUE | @FILE ...]\n");
        return 2;
    }
    const int32_t rate = atoi(argv[2]), channels = atoi(argv[3]), block = atoi(argv[4]);
    if (rate <= 0 || (channels != 1 && channels != 2) || block <= 0) {
        return fail("RATE and BLOCK must be positive, CHANNELS 1 or 2", "");
    }

    /* Load and attach: the provider registers its two interfaces with us. */
    void *library = load_library(argv[1]);
    if (library == NULL) {
        fprintf(stderr, "tolvane-host: cannot load %s: %s\n", argv[1], load_error());
        return 1;
    }
    RIB_Main_fn *rib_main = (RIB_Main_fn *)find_export(library, RIB_MAIN_EXPORT_NAME);
    if (rib_main == NULL) {
        return fail("exports no " RIB_MAIN_EXPORT_NAME ": ", argv[1]);
    }
    rib_main(0, 1, 0, 0, 0);
    provider = broker_last_handle(); /* the one that attach asked for */

    PROVIDER_property_fn *provider_property =
        (PROVIDER_property_fn *)function(INTERFACE_FILTER, "PROVIDER_property");
    FLT_open_driver_fn *open_driver =
        (FLT_open_driver_fn *)function(INTERFACE_FILTER, "FLT_open_driver");
    FLT_close_driver_fn *close_driver =
        (FLT_close_driver_fn *)function(INTERFACE_FILTER, "FLT_close_driver");
    FLTSMP_open_sample_fn *open_sample =
        (FLTSMP_open_sample_fn *)function(INTERFACE_SAMPLE, "FLTSMP_open_sample");
    FLTSMP_close_sample_fn *close_sample =
        (FLTSMP_close_sample_fn *)function(INTERFACE_SAMPLE, "FLTSMP_close_sample");
    FLTSMP_sample_process_fn *process =
        (FLTSMP_sample_process_fn *)function(INTERFACE_SAMPLE, "FLTSMP_sample_process");
    FLTSMP_sample_property_fn *property =
        (FLTSMP_sample_property_fn *)function(INTERFACE_SAMPLE, "FLTSMP_sample_property");
    if (!provider_property || !open_driver || !close_driver || !open_sample || !close_sample ||
        !process || !property) {
        return fail("an entry is missing from ", argv[1]);
    }

    /* The host supplies the memory of every record, in the sizes asked. */
    int32_t sample_size = 0, driver_size = 0;
    provider_property(TOKEN_SAMPLE_STATE_SIZE, &sample_size, NULL, NULL);
    provider_property(TOKEN_DRIVER_STATE_SIZE, &driver_size, NULL, NULL);
    void *driver_memory = calloc(1, (size_t)driver_size);
    void *state_memory = calloc(1, (size_t)sample_size);
    unsigned char host_driver[64] = {0}; /* our own driver record: the rate sits 20 bytes in */
    memcpy(host_driver + HOST_DRIVER_RATE_OFFSET, &rate, sizeof rate);
    void *driver = open_driver(0, 0, 0, host_driver, driver_memory);
    void *state = driver != NULL ? open_sample(driver, 0, state_memory) : NULL;
    if (state == NULL) {
        return fail("cannot open a voice", "");
    }
    for (int i = 7; i < argc; ++i) {
        if (set_properties(property, state, argv[i]) != 0) {
            return 1;
        }
    }

    /* Equalise the file in place, one host-sized block at a time. */
    FILE *in = fopen(argv[5], "rb"), *out = fopen(argv[6], "wb");
    if (in == NULL || out == NULL) {
        return fail("cannot open ", in == NULL ? argv[5] : argv[6]);
    }
    long left = wav_samples(in, rate, channels);
    if (left < 0) {
        return 1;
    }
    const size_t frame_bytes = sizeof(int16_t) * (size_t)channels;
    const int raw = left == 0x7fffffffL;
    int16_t *samples = malloc((size_t)block * frame_bytes);
    size_t rest = 0; /* bytes read that make no whole frame */
    for (long block_index = 0; left > 0; ++block_index) {
        /* The settings kept for this block, in the order given. */
        for (int i = 0; i < move_count; ++i) {
            if (moves[i].block == block_index && set_property(property, state, moves[i].text) != 0) {
                return 1;
            }
        }
        const size_t want = (size_t)left < (size_t)block * frame_bytes ? (size_t)left
                                                                       : (size_t)block * frame_bytes;
        const size_t got = fread(samples, 1, want, in);
        const size_t frames = got / frame_bytes;
        rest = got % frame_bytes;
        left -= (long)got;
        if (frames > 0) {
            process(state, samples, samples, (int32_t)frames, rate, channels == 2);
            fwrite(samples, frame_bytes, frames, out);
        }
        if (got < want || rest != 0) {
            break;
        }
    }
    /* Only whole frames are processed: say what was left out, and why. */
    if (rest != 0) {
        fprintf(stderr, "tolvane-host: the last %lu byte(s) of the data are not a whole frame: "
                        "left out\n", (unsigned long)rest);
    } else if (!raw && left > 0 && !ferror(in)) {
        fprintf(stderr, "tolvane-host: the file ends %ld byte(s) before its data chunk says\n", left);
    }
    const int failed = ferror(in) || fclose(out) != 0;
    fclose(in);

    /* Close the voice and the driver, detach, unload. */
    close_sample(state);
    close_driver(driver);
    rib_main(0, 0, 0, 0, 0);
    unload_library(library);
    free(samples);
    free(state_memory);
    free(driver_memory);
    return failed ? fail("cannot read or write the audio", "") : 0;
}
