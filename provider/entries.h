// Every function the provider defines or calls across the host boundary,
// declared from the public function types: a definition or a call that
// strays from the contract does not compile. The engine's two entries are
// declared with the engine.
#pragma once

#include "eq/eq_entries.h"
#include "tolvane.h"

extern "C" {

// Supplied by the host's broker: imported from mss32.dll on Windows, resolved
// from the loading program elsewhere.
RIB_alloc_provider_handle_fn RIB_alloc_provider_handle;
RIB_register_interface_fn RIB_register_interface;
RIB_unregister_interface_fn RIB_unregister_interface;

// The one export.
RIB_Main_fn RIB_Main;

// Registered with the broker.
PROVIDER_property_fn PROVIDER_property;
FLT_startup_fn FLT_startup;
FLT_error_fn FLT_error;
FLT_shutdown_fn FLT_shutdown;
FLT_open_driver_fn FLT_open_driver;
FLT_close_driver_fn FLT_close_driver;  // also registered as FLTSMP_close_sample
FLT_premix_process_fn FLT_premix_process;
FLT_postmix_process_fn FLT_postmix_process;
FLTSMP_open_sample_fn FLTSMP_open_sample;
}
