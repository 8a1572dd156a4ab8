/* A host in plain C that names its pointers after the entries it finds, as
 * host code often does. It compiles only while the public header declares no
 * function of those names. */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "host/broker.h"
#include "tests/c_host.h"
#include "tolvane.h"

/* Resolves a provider's filter and sample entries by name into these file-level function pointers,
   then drives one processing pass through them. c_host_resolve must run first and return NULL
   before c_host_process_peak is called, since that function calls every pointer without checking
   it. The peak pass asks the provider for its record sizes, supplies static buffers, sets band 0
   of preset 0 to a boost and processes one mono block before tearing everything down. */
static PROVIDER_property_fn *PROVIDER_property;
static FLT_startup_fn *FLT_startup;
static FLT_error_fn *FLT_error;
static FLT_shutdown_fn *FLT_shutdown;
static FLT_open_driver_fn *FLT_open_driver;
static FLT_close_driver_fn *FLT_close_driver;
static FLT_premix_process_fn *FLT_premix_process;
static FLT_postmix_process_fn *FLT_postmix_process;
static FLTSMP_open_sample_fn *FLTSMP_open_sample;
static FLTSMP_close_sample_fn *FLTSMP_close_sample;
static FLTSMP_sample_process_fn *FLTSMP_sample_process;
static FLTSMP_sample_property_fn *FLTSMP_sample_property;

/* The entry's address, or 0 if it is missing or not a function. */
static intptr_t find(HPROVIDER handle, const char *interface_name, const char *name) {
    InterfaceEntry entry;
    /* A lookup that fails and an entry that exists but is not a function both give 0, which
       RESOLVE treats as missing. */
    if (!host_find_entry(handle, interface_name, name, &entry) || entry.kind != ENTRY_FUNCTION) {
        return 0;
    }
    return entry.value;
}

/* The entry name serves three ways: stringized, it is both the name looked up and the name
   returned on failure, and pasted with _fn it is the pointer type. So each pointer must be named
   exactly after its entry. */
#define RESOLVE(interface_name, entry)                                          \
    if ((entry = (entry##_fn *)find(handle, interface_name, #entry)) == NULL) { \
        return #entry;                                                          \
    }

const char *c_host_resolve(HPROVIDER handle) {
    /* The first failing lookup returns from c_host_resolve, so later entries are not looked up. */
    RESOLVE(INTERFACE_FILTER, PROVIDER_property)
    RESOLVE(INTERFACE_FILTER, FLT_startup)
    RESOLVE(INTERFACE_FILTER, FLT_error)
    RESOLVE(INTERFACE_FILTER, FLT_shutdown)
    RESOLVE(INTERFACE_FILTER, FLT_open_driver)
    RESOLVE(INTERFACE_FILTER, FLT_close_driver)
    RESOLVE(INTERFACE_FILTER, FLT_premix_process)
    RESOLVE(INTERFACE_FILTER, FLT_postmix_process)
    RESOLVE(INTERFACE_SAMPLE, FLTSMP_open_sample)
    RESOLVE(INTERFACE_SAMPLE, FLTSMP_close_sample)
    RESOLVE(INTERFACE_SAMPLE, FLTSMP_sample_process)
    RESOLVE(INTERFACE_SAMPLE, FLTSMP_sample_property)
    return NULL;
}

int32_t c_host_process_peak(int32_t rate, const int16_t *input, int16_t *output, int32_t frames) {
    /* Records as a C host allocates them, of the sizes asked for. */
    static double driver_memory[8], state_memory[64];
    unsigned char host_driver[24] = {0};
    int32_t driver_size = 0, state_size = 0;
    /* The sizes are compared in bytes against the arrays, 64 and 512 bytes. A negative size turns
       huge as size_t and fails the check. */
    if (!PROVIDER_property(TOKEN_DRIVER_STATE_SIZE, &driver_size, NULL, NULL) ||
        !PROVIDER_property(TOKEN_SAMPLE_STATE_SIZE, &state_size, NULL, NULL) ||
        (size_t)driver_size > sizeof driver_memory || (size_t)state_size > sizeof state_memory) {
        return 0;
    }
    if (FLT_startup() != RESULT_OK || FLT_error() != NULL) {
        return 0;
    }
    /* Only the rate is written into the zeroed host record. memcpy avoids an unaligned int32_t
       store. */
    memcpy(host_driver + HOST_DRIVER_RATE_OFFSET, &rate, sizeof rate);
    void *driver = FLT_open_driver(0, 0, 0, host_driver, driver_memory);
    void *state = FLTSMP_open_sample(driver, 0, state_memory);
    const int32_t peaking = 4, on = 1;
    const float freq = 1000.0f, gain = 6.0f;
    FLTSMP_sample_property(state, TOKEN_BAND(0, 0, PARAM_TYPE), NULL, &peaking, NULL);
    FLTSMP_sample_property(state, TOKEN_BAND(0, 0, PARAM_FREQ), NULL, &freq, NULL);
    FLTSMP_sample_property(state, TOKEN_BAND(0, 0, PARAM_GAIN), NULL, &gain, NULL);
    FLTSMP_sample_property(state, TOKEN_BAND(0, 0, PARAM_ENABLE), NULL, &on, NULL);
    /* The block runs between the premix and postmix calls. A stereo argument of 0 makes it mono. */
    FLT_premix_process(driver);
    FLTSMP_sample_process(state, input, output, frames, rate, 0);
    FLT_postmix_process(driver, NULL);
    FLTSMP_close_sample(state);
    FLT_close_driver(driver);
    /* Success is decided by shutdown's result alone. */
    return FLT_shutdown() == RESULT_OK;
}
