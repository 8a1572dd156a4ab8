/* The plain C host of c_host.c, for the tests that drive it. */
#ifndef TOLVANE_TESTS_C_HOST_H
#define TOLVANE_TESTS_C_HOST_H

#include "tolvane.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Finds every function entry by name into a pointer of the same name; the
 * name of the first one missing, or a null address. */
const char *c_host_resolve(HPROVIDER handle);

/* Through those pointers: starts up, opens a voice at rate with a +6 dB peak
 * at 1 kHz in band 0, processes one mono block, closes and shuts down. 0 if
 * a step failed or the records would not fit. */
int32_t c_host_process_peak(int32_t rate, const int16_t *input, int16_t *output, int32_t frames);

#ifdef __cplusplus
}
#endif

#endif
