/* tolvane: the binary contract between a host's interface broker and the
 * tolvane.flt equaliser provider. Plain C; HOST.md tells how a host loads
 * and drives the provider.
 *
 * The header gives the types of every entry point, the records and the
 * constants; it declares no function. The library exports one symbol,
 * RIB_Main, which the host finds by name (RIB_MAIN_EXPORT_NAME); every other
 * entry is an address the provider registers with the host's broker, and the
 * three broker functions are the host's own. So a host names its pointers as
 * it likes:
 *
 *     FLT_startup_fn *startup = (FLT_startup_fn *)entry->value;
 *
 * and may check its broker against the contract by declaring it from the
 * same types before defining it:
 *
 *     RIB_register_interface_fn RIB_register_interface;
 *
 * On 32-bit Windows every function is stdcall and every value is 32 bits, so
 * the records below have the host's exact layout there (InterfaceEntry: 16
 * bytes). Elsewhere the platform's C convention applies and every value that
 * may carry an address is pointer-sized. */
#ifndef TOLVANE_H
#define TOLVANE_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define TOLVANE_CALL __stdcall
#else
#define TOLVANE_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t HPROVIDER;

/* InterfaceEntry.kind */
#define ENTRY_FUNCTION 0
#define ENTRY_PROPERTY 1

/* InterfaceEntry.subtype of a property: how its value slot is read. The high
 * bit marks provider attributes, which are reported and never changed. */
#define SUBTYPE_INTEGER 2                       /* signed 32-bit integer */
#define SUBTYPE_FLOAT 4                         /* 32-bit float */
#define SUBTYPE_BOOLEAN 6                       /* 32-bit integer, 0 or 1 */
#define SUBTYPE_PROVIDER_INTEGER 0x80000003u    /* 32-bit integer */
#define SUBTYPE_PROVIDER_TEXT 0x80000007u       /* address of a text */

typedef struct InterfaceEntry {
    int32_t kind;         /* ENTRY_FUNCTION or ENTRY_PROPERTY */
    const char *name;     /* lives as long as the provider library */
    intptr_t value;       /* function: its address; property: its token */
    uint32_t subtype;     /* function: 0; property: a SUBTYPE_ code */
} InterfaceEntry;

/* Interface names. */
#define INTERFACE_FILTER "MSS pipeline filter"
#define INTERFACE_SAMPLE "Pipeline filter sample services"

/* Provider property tokens, answered by PROVIDER_property. Tokens 1 and 2
 * have no registered name: they tell the host how much memory to supply. */
#define TOKEN_FLAGS 0
#define TOKEN_SAMPLE_STATE_SIZE 1
#define TOKEN_DRIVER_STATE_SIZE 2
#define TOKEN_NAME (-100)
#define TOKEN_VERSION (-101)

/* Sample property tokens, answered by FLTSMP_sample_property.
 * A band parameter's token is TOKEN_BAND_FIRST + TOKENS_PER_PRESET*preset +
 * TOKENS_PER_BAND*band + k, k in the order Freq, Q, Gain, Type, Enable. */
#define TOKEN_LERP 3
#define TOKEN_BAND_FIRST 4
#define TOKEN_BAND_LAST 33
#define TOKENS_PER_BAND 5
#define TOKENS_PER_PRESET 15
#define TOKEN_BAND(preset, band, k) \
    (TOKEN_BAND_FIRST + TOKENS_PER_PRESET * (preset) + TOKENS_PER_BAND * (band) + (k))
#define PARAM_FREQ 0
#define PARAM_Q 1
#define PARAM_GAIN 2
#define PARAM_TYPE 3
#define PARAM_ENABLE 4

/* Results of FLT_startup and FLT_shutdown. */
#define RESULT_OK 0
#define RESULT_ALREADY_STARTED 2
#define RESULT_NOT_INITIALIZED 8

/* The host driver record holds the driver's sample rate, a signed 32-bit
 * integer, this many bytes from its start: at least 24 bytes of it must be
 * readable. FLTSMP_open_sample reads it; nothing reads it later. */
#define HOST_DRIVER_RATE_OFFSET 20

/* The entry points' function types. A function-type typedef carries the
 * calling convention, so `NAME_fn *` is the right pointer type on every
 * build. */

/* Supplied by the host's broker. Attach makes one alloc call and ten
 * register calls (one interface in several calls: the broker adds their
 * entries together); detach makes one unregister call with a null name, 0
 * and a null array, meaning everything the handle registered. The provider
 * never looks at what the broker returns. */
typedef HPROVIDER TOLVANE_CALL RIB_alloc_provider_handle_fn(int32_t zero);
typedef int32_t TOLVANE_CALL RIB_register_interface_fn(HPROVIDER provider,
                                                       const char *interface_name,
                                                       int32_t entry_count,
                                                       const InterfaceEntry *entries);
typedef int32_t TOLVANE_CALL RIB_unregister_interface_fn(HPROVIDER provider,
                                                         const char *interface_name,
                                                         int32_t entry_count,
                                                         const InterfaceEntry *entries);

/* The provider's one export: attach (nonzero) or detach (zero). Returns 1.
 * Its exported name carries the stdcall decoration on 32-bit Windows. */
#if defined(_WIN32) && !defined(_WIN64)
#define RIB_MAIN_EXPORT_NAME "_RIB_Main@20"
#else
#define RIB_MAIN_EXPORT_NAME "RIB_Main"
#endif
typedef int32_t TOLVANE_CALL RIB_Main_fn(HPROVIDER ignored1, int32_t attach, uintptr_t ignored3,
                                         uintptr_t ignored4, uintptr_t ignored5);

/* Reached by name through the registered tables. */

/* Writes a provider property's value to *value and returns 1; returns 0,
 * writing nothing, for an unknown token or a null value. */
typedef int32_t TOLVANE_CALL PROVIDER_property_fn(int32_t token, void *value,
                                                  const void *unused1, void *unused2);
/* A nesting count: every call, refused or not, needs its FLT_shutdown. */
typedef int32_t TOLVANE_CALL FLT_startup_fn(void);
/* The last failure's text, or a null address if nothing failed since the
 * last start-up from a count of zero. */
typedef const char *TOLVANE_CALL FLT_error_fn(void);
typedef int32_t TOLVANE_CALL FLT_shutdown_fn(void);
/* Fills the driver record at memory and returns memory (a null memory: a
 * null address, and "Out of memory"). The three opening values are stored
 * and never read; host_driver (which may be null) is stored, and read by
 * FLTSMP_open_sample. */
typedef void *TOLVANE_CALL FLT_open_driver_fn(uintptr_t open_param1, uintptr_t open_param2,
                                              uintptr_t open_param3, const void *host_driver,
                                              void *memory);
/* Also registered as FLTSMP_close_sample. Does nothing; returns 0. */
typedef int32_t TOLVANE_CALL FLT_close_driver_fn(void *unused);
typedef FLT_close_driver_fn FLTSMP_close_sample_fn;
/* Do nothing; a host need not call them. */
typedef void TOLVANE_CALL FLT_premix_process_fn(void *unused);
typedef int32_t TOLVANE_CALL FLT_postmix_process_fn(void *unused1, void *unused2);
/* Fills the sample state at memory and returns memory (a null memory: as
 * above). driver is what FLT_open_driver returned (or null: rate 0); sample
 * is stored and never read. */
typedef void *TOLVANE_CALL FLTSMP_open_sample_fn(void *driver, uintptr_t sample, void *memory);
/* Equalises a block of 16-bit PCM, `frames` frames long (interleaved left
 * and right if stereo is nonzero), at `rate` Hz. The block is read whole
 * before it is written: in place, into another buffer, or into one that
 * overlaps the source in any way, the output is the same. A null state does
 * nothing; a null source or destination processes no frame (a block of 0
 * frames, which still takes its rate). */
typedef void TOLVANE_CALL FLTSMP_sample_process_fn(void *state, const int16_t *source,
                                                   int16_t *destination, int32_t frames,
                                                   int32_t rate, int32_t stereo);
/* Old value to before, new_value clamped and stored, stored value to after;
 * a null slot is skipped. Returns 1, or 0, writing nothing, for a token
 * outside 3 .. 33 or a null state. */
typedef int32_t TOLVANE_CALL FLTSMP_sample_property_fn(void *state, int32_t token, void *before,
                                                       const void *new_value, void *after);

#ifdef __cplusplus
}
#endif

#endif
