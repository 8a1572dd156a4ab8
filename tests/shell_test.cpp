// The provider shell through the loaded artifact: registration with the
// broker, the provider properties, start-up accounting, the last-error text
// and the driver record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host/provider_host.h"
#include "tests/c_host.h"

#ifdef _WIN32
#include <windows.h>
#endif

using tolvane::host::Provider;

namespace {

// One entry of a registration call as the host must see it. Kind is compared with
// InterfaceEntry::kind, name by string, and subtype exactly.
struct ExpectedEntry {
    int32_t kind;
    const char *name;
    // Compared with the entry's value only when kind is ENTRY_PROPERTY. Function entries carry 0
    // here because their address can't be known in advance, so the test only requires it to be
    // nonzero.
    intptr_t token;  // properties only
    uint32_t subtype;
};

// Short aliases for the two entry kinds, so each expected entry fits on one line of the tables.
constexpr int32_t F = ENTRY_FUNCTION, P = ENTRY_PROPERTY;

// The two interfaces, call by call, as the host must see them.
const std::vector<std::vector<ExpectedEntry>> FILTER_CALLS = {
    {{F, "PROVIDER_property", 0, 0},
     {P, "Name", -100, SUBTYPE_PROVIDER_TEXT},
     {P, "Version", -101, SUBTYPE_PROVIDER_INTEGER},
     {P, "Flags", 0, SUBTYPE_PROVIDER_INTEGER}},
    {{F, "FLT_startup", 0, 0}, {F, "FLT_error", 0, 0}, {F, "FLT_shutdown", 0, 0},
     {F, "FLT_open_driver", 0, 0}},
    {{F, "FLT_close_driver", 0, 0}, {F, "FLT_premix_process", 0, 0},
     {F, "FLT_postmix_process", 0, 0}},
};

// Builds the seven sample-interface registration calls. The first holds the four functions and
// Lerp; then there is one call per preset and band, 2 × 3 = 6, each with five properties. Added to
// the three FILTER_CALLS calls, this gives the ten the attach test expects.
std::vector<std::vector<ExpectedEntry>> sample_calls() {
    std::vector<std::vector<ExpectedEntry>> calls = {
        {{F, "FLTSMP_open_sample", 0, 0},
         {F, "FLTSMP_close_sample", 0, 0},
         {F, "FLTSMP_sample_process", 0, 0},
         {F, "FLTSMP_sample_property", 0, 0},
         {P, "Lerp", 3, SUBTYPE_FLOAT}}};
    // Static so the c_str() pointers stored in the returned entries outlive this function. Because
    // clear() drops the old strings, a result's names are valid only until the next call.
    static std::vector<std::string> names;  // keeps the c_str()s alive
    names.clear();
    // 2 presets × 3 bands × 5 words = 30 names. Without the reserve, a push_back could reallocate
    // and move strings whose c_str() pointers are already stored in earlier entries.
    names.reserve(30);
    const char *words[5] = {"Freq", "Q", "Gain", "Type", "Enable"};
    const uint32_t types[5] = {SUBTYPE_FLOAT, SUBTYPE_FLOAT, SUBTYPE_FLOAT, SUBTYPE_INTEGER,
                               SUBTYPE_BOOLEAN};
    // Starts at 4 because Lerp holds 3, and counts up in preset, band, word order: token = 4 +
    // 15·preset + 5·band + k. For example, "1 Gain 2" gets 4 + 15 + 10 + 2 = 31, and the last, "1
    // Enable 2", gets 33.
    int32_t token = 4;
    for (int preset = 0; preset < 2; ++preset) {
        for (int band = 0; band < 3; ++band) {
            std::vector<ExpectedEntry> call;
            for (int k = 0; k < 5; ++k) {
                names.push_back(std::to_string(preset) + " " + words[k] + " " +
                                std::to_string(band));
                call.push_back({P, names.back().c_str(), token++, types[k]});
            }
            calls.push_back(call);
        }
    }
    return calls;
}

// Copies the broker calls the test host recorded from index first onward. Tests read
// host_call_count() just before acting, so they see only their own calls.
std::vector<BrokerCall> calls_since(size_t first) {
    std::vector<BrokerCall> calls;
    for (size_t i = first; i < host_call_count(); ++i) {
        BrokerCall call;
        host_call(i, &call);
        calls.push_back(call);
    }
    return calls;
}

// A fresh instance of the library for every test: provider-wide state (the
// start-up count, the last-error text) starts as at load.
class Shell : public testing::Test {
protected:
    // fn refers into this provider, so provider must stay declared first; members are initialized
    // in declaration order.
    Provider provider{tolvane::host::default_provider_path(), true};
    const tolvane::host::ProviderEntries &fn = provider.fn();
};

TEST(Registration, AttachMakesTenCallsInOrderWithEveryEntry) {
    Provider provider(tolvane::host::default_provider_path(), true, false);
    const size_t first = host_call_count();
    // The second argument is the attach flag; the call returns 1. Index 0 of the recorded calls is
    // the handle allocation, which is why registration c is compared against calls[c + 1].
    EXPECT_EQ(provider.rib_main()(0, 1, 0, 0, 0), 1);
    const std::vector<BrokerCall> calls = calls_since(first);
    ASSERT_EQ(calls.size(), 11u) << "one handle, ten registrations";
    EXPECT_EQ(calls[0].kind, BROKER_ALLOC);
    const HPROVIDER handle = calls[0].handle;

    std::vector<std::vector<ExpectedEntry>> expected = FILTER_CALLS;
    for (auto &call : sample_calls()) {
        expected.push_back(call);
    }
    // Three filter calls plus seven sample calls.
    ASSERT_EQ(expected.size(), 10u);
    for (size_t c = 0; c < expected.size(); ++c) {
        SCOPED_TRACE("registration call " + std::to_string(c + 1));
        const BrokerCall &call = calls[c + 1];
        EXPECT_EQ(call.kind, BROKER_REGISTER);
        EXPECT_EQ(call.handle, handle);
        // The first three registrations go under the filter interface, the other seven under
        // sample services.
        EXPECT_STREQ(call.interface_name, c < 3 ? "MSS pipeline filter"
                                                : "Pipeline filter sample services");
        ASSERT_EQ(call.entry_count, static_cast<int32_t>(expected[c].size()));
        for (size_t i = 0; i < expected[c].size(); ++i) {
            const InterfaceEntry &got = call.entries[i];
            const ExpectedEntry &want = expected[c][i];
            SCOPED_TRACE(want.name);
            EXPECT_EQ(got.kind, want.kind);
            EXPECT_STREQ(got.name, want.name);
            EXPECT_EQ(got.subtype, want.subtype);
            if (want.kind == ENTRY_PROPERTY) {
                EXPECT_EQ(got.value, want.token);
            } else {
                EXPECT_NE(got.value, 0);
            }
        }
    }
    // Withdraws the handle so later tests start without these registrations.
    provider.detach();
}

TEST(Registration, OneRoutineServesBothCloseEntriesAndNoOther) {
    Provider provider(tolvane::host::default_provider_path(), true);
    std::vector<InterfaceEntry> functions;
    for (const char *interface_name : {INTERFACE_FILTER, INTERFACE_SAMPLE}) {
        for (const InterfaceEntry &e : provider.entries(interface_name)) {
            if (e.kind == ENTRY_FUNCTION) {
                functions.push_back(e);
            }
        }
    }
    // 8 filter functions (PROVIDER_property and the seven FLT_ entries) plus the 4 FLTSMP_
    // functions.
    ASSERT_EQ(functions.size(), 12u);
    for (size_t i = 0; i < functions.size(); ++i) {
        for (size_t j = i + 1; j < functions.size(); ++j) {
            // Filter functions are collected first, so FLT_close_driver always has the lower index
            // of the pair; only this order needs matching.
            const bool close_pair = std::string(functions[i].name) == "FLT_close_driver" &&
                                    std::string(functions[j].name) == "FLTSMP_close_sample";
            EXPECT_EQ(functions[i].value == functions[j].value, close_pair)
                << functions[i].name << " and " << functions[j].name;
        }
    }
}

TEST(Registration, AttachFlagIsAnyNonzeroValue) {
    for (int32_t flag : {1, 2, -1}) {
        Provider provider(tolvane::host::default_provider_path(), true, false);
        const size_t first = host_call_count();
        EXPECT_EQ(provider.rib_main()(0, flag, 0, 0, 0), 1);
        const std::vector<BrokerCall> calls = calls_since(first);
        ASSERT_EQ(calls.size(), 11u) << "flag " << flag;
        // The registrations went to the broker, but this Provider has looked nothing up yet, so
        // its entry lists are empty until attach() resolves them.
        EXPECT_EQ(provider.entries(INTERFACE_SAMPLE).size(), 0u) << "nothing resolved yet";
        provider.attach(flag);
        // 11 filter entries are 8 functions and 3 provider properties; 35 sample entries are 4
        // functions, Lerp and 30 band properties.
        EXPECT_EQ(provider.entries(INTERFACE_FILTER).size(), 11u);
        EXPECT_EQ(provider.entries(INTERFACE_SAMPLE).size(), 35u);
    }
}

TEST(Registration, DetachBeforeAnyAttachUnregistersHandleZero) {
    Provider provider(tolvane::host::default_provider_path(), true, false);
    const size_t first = host_call_count();
    // Flag 0 detaches whatever the other arguments hold. With no attach before it, the call goes
    // out with handle 0 and every other field 0.
    EXPECT_EQ(provider.rib_main()(7, 0, 1, 2, 3), 1);
    const std::vector<BrokerCall> calls = calls_since(first);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, BROKER_UNREGISTER);
    EXPECT_EQ(calls[0].handle, 0u);
    EXPECT_EQ(calls[0].interface_arg, 0u);
    EXPECT_EQ(calls[0].entry_count, 0);
    EXPECT_EQ(calls[0].entries_arg, 0u);
}

TEST(Registration, HandleZeroFromTheBrokerIsUsedUnchecked) {
    Provider provider(tolvane::host::default_provider_path(), true, false);
    // Makes the broker's next allocation return 0, so all 11 calls below must carry it.
    host_force_next_handle(0);
    const size_t first = host_call_count();
    EXPECT_EQ(provider.rib_main()(0, 1, 0, 0, 0), 1);
    const std::vector<BrokerCall> calls = calls_since(first);
    ASSERT_EQ(calls.size(), 11u);
    for (const BrokerCall &call : calls) {
        EXPECT_EQ(call.handle, 0u);
    }
    // Detaches, so handle 0's registrations don't linger for other tests.
    provider.rib_main()(0, 0, 0, 0, 0);
}

TEST(Registration, ReattachReplacesTheHandleAndDetachWithdrawsOnlyTheLatest) {
    Provider provider(tolvane::host::default_provider_path(), true, false);
    const size_t first = host_call_count();
    provider.rib_main()(0, 1, 0, 0, 0);
    provider.rib_main()(0, 1, 0, 0, 0);
    provider.rib_main()(0, 0, 0, 0, 0);
    const std::vector<BrokerCall> calls = calls_since(first);
    // Two attaches of 11 calls each, then one unregister.
    ASSERT_EQ(calls.size(), 23u);
    const HPROVIDER first_handle = calls[0].handle;
    const HPROVIDER second_handle = calls[11].handle;
    EXPECT_EQ(calls[11].kind, BROKER_ALLOC);
    EXPECT_NE(first_handle, second_handle);
    EXPECT_EQ(calls[22].kind, BROKER_UNREGISTER);
    EXPECT_EQ(calls[22].handle, second_handle);
    // The first handle's interfaces were never withdrawn.
    EXPECT_EQ(host_entries(first_handle, INTERFACE_SAMPLE, nullptr, 0), 35u);
    EXPECT_EQ(host_entries(second_handle, INTERFACE_SAMPLE, nullptr, 0), 0u);
    // A second detach unregisters the same handle again.
    provider.rib_main()(0, 0, 0, 0, 0);
    BrokerCall last;
    host_call(host_call_count() - 1, &last);
    EXPECT_EQ(last.handle, second_handle);
}

// The broker's own withdrawal, as the host calls it: on Windows the stand-in
// mss32.dll's export under the name the provider imports, elsewhere this
// program's own function.
RIB_unregister_interface_fn *broker_unregister() {
#ifdef _WIN32
#ifdef _WIN64
    // 64-bit Windows exports the name undecorated.
    const char *name = "RIB_unregister_interface";
#else
    // The 32-bit stdcall name carries the argument bytes: four 4-byte arguments give @16.
    const char *name = "_RIB_unregister_interface@16";
#endif
    const FARPROC found = GetProcAddress(GetModuleHandleA("mss32.dll"), name);
    // Converted through a plain function-pointer type, since FARPROC doesn't cast directly to this
    // signature.
    return reinterpret_cast<RIB_unregister_interface_fn *>(reinterpret_cast<void (*)()>(found));
#else
    // Off Windows, the broker is this program's own function, linked in directly.
    return &RIB_unregister_interface;
#endif
}

// What a host does about it: detach before it attaches again, which leaves
// nothing registered, or, having attached twice, withdraw the first handle's
// entries in its own broker, since no detach of the provider's reaches them.
TEST(Registration, AHostLeavesNothingRegisteredAfterReattaching) {
    // Total entries the broker holds for a handle across both interfaces; a full registration
    // gives 11 + 35 = 46.
    auto registered = [](HPROVIDER handle) {
        return host_entries(handle, INTERFACE_FILTER, nullptr, 0) +
               host_entries(handle, INTERFACE_SAMPLE, nullptr, 0);
    };
    {
        Provider provider(tolvane::host::default_provider_path(), true, false);
        const size_t first = host_call_count();
        for (int round = 0; round < 2; ++round) {
            provider.rib_main()(0, 1, 0, 0, 0);
            provider.rib_main()(0, 0, 0, 0, 0);
        }
        const std::vector<BrokerCall> calls = calls_since(first);
        // Each round is 11 attach calls and one unregister: 2 × 12 = 24. So calls[11] withdraws
        // the first handle and calls[12] allocates the second.
        ASSERT_EQ(calls.size(), 24u);
        EXPECT_EQ(calls[11].kind, BROKER_UNREGISTER);
        EXPECT_EQ(calls[11].handle, calls[0].handle);
        EXPECT_EQ(calls[23].kind, BROKER_UNREGISTER);
        EXPECT_EQ(calls[23].handle, calls[12].handle);
        EXPECT_EQ(registered(calls[0].handle), 0u);
        EXPECT_EQ(registered(calls[12].handle), 0u);
    }
    {
        Provider provider(tolvane::host::default_provider_path(), true, false);
        const size_t first = host_call_count();
        provider.rib_main()(0, 1, 0, 0, 0);
        provider.rib_main()(0, 1, 0, 0, 0);
        provider.rib_main()(0, 0, 0, 0, 0);
        provider.rib_main()(0, 0, 0, 0, 0);
        const std::vector<BrokerCall> calls = calls_since(first);
        // 11 + 11 for the two attaches, plus two unregisters, both of the second handle.
        ASSERT_EQ(calls.size(), 24u);
        const HPROVIDER first_handle = calls[0].handle;
        EXPECT_EQ(registered(first_handle), 46u) << "no detach reaches the first handle";
        EXPECT_EQ(registered(calls[11].handle), 0u);
        RIB_unregister_interface_fn *unregister = broker_unregister();
        ASSERT_NE(unregister, nullptr);
        // Called with no interface name and no entries, the broker drops everything registered
        // under the handle, as the next check confirms.
        unregister(first_handle, nullptr, 0, nullptr);
        EXPECT_EQ(registered(first_handle), 0u);
    }
}

// A host in plain C (c_host.c) that names its pointers after the entries finds
// every one and hears through them what this host hears.
TEST(Registration, CHostNamesItsPointersAfterTheEntries) {
    Provider provider(tolvane::host::default_provider_path(), true);
    // A null result means the C host found every entry it looks for.
    ASSERT_EQ(c_host_resolve(provider.handle()), nullptr);
    std::vector<int16_t> in(1024);
    for (size_t i = 0; i < in.size(); ++i) {
        // A sine at amplitude 12000 stays well inside 16 bits, so the band's 6 dB lift has
        // headroom to show.
        in[i] = static_cast<int16_t>(12000 * std::sin(0.13 * double(i)));
    }
    for (int32_t rate : {22050, 44100, 48000}) {
        tolvane::host::Voice voice(provider, rate);
        // Band 0 of preset 0 as type 4 at 1000 Hz and +6 dB; c_host_process_peak must produce the
        // same block at each rate.
        voice.set_int(TOKEN_BAND(0, 0, PARAM_TYPE), 4);
        voice.set_float(TOKEN_BAND(0, 0, PARAM_FREQ), 1000.0f);
        voice.set_float(TOKEN_BAND(0, 0, PARAM_GAIN), 6.0f);
        voice.set_int(TOKEN_BAND(0, 0, PARAM_ENABLE), 1);
        std::vector<int16_t> want(in.size()), got(in.size());
        voice.process(in.data(), want.data(), 1024, rate, false);
        ASSERT_EQ(c_host_process_peak(rate, in.data(), got.data(), 1024), 1) << rate;
        EXPECT_EQ(got, want) << rate;
        EXPECT_NE(got, in) << "the peak shapes the block at " << rate;
    }
}

TEST_F(Shell, ProviderPropertiesWriteTheirValues) {
    // The driver record holds four pointer-sized fields (see
    // OpenDriverStoresItsArgumentsInFieldOrder), giving 16 or 32 bytes.
    const int32_t sample_size = sizeof(void *) == 4 ? 448 : 456;
    const int32_t driver_size = sizeof(void *) == 4 ? 16 : 32;
    struct Case {
        int32_t token;
        int32_t value;
    } cases[] = {{0, 1}, {1, sample_size}, {2, driver_size}, {-101, 0x140}};
    for (const Case &c : cases) {
        // The second int is a sentinel. If it stays -7, the property wrote exactly 4 bytes.
        int32_t slot[2] = {-7, -7};
        EXPECT_EQ(fn.provider_property(c.token, slot, nullptr, nullptr), 1) << c.token;
        EXPECT_EQ(slot[0], c.value) << c.token;
        EXPECT_EQ(slot[1], -7) << "token " << c.token << " writes 4 bytes";
    }
    const char *name = nullptr;
    // Token -100 writes a pointer to the name text, not an integer.
    EXPECT_EQ(fn.provider_property(-100, &name, nullptr, nullptr), 1);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "3 Zuvo Vezi Do");
}

TEST_F(Shell, ProviderPropertiesRefuseUnknownTokensAndNullSlots) {
    // Tokens next to the valid ones and far off both return 0 and leave the slot untouched.
    for (int32_t token : {3, -1, 4, 33, 34, -99, -102, 1000}) {
        int32_t slot = -7;
        EXPECT_EQ(fn.provider_property(token, &slot, nullptr, nullptr), 0) << token;
        EXPECT_EQ(slot, -7) << token;
    }
    for (int32_t token : {0, 1, 2, -100, -101}) {
        // A null slot is refused even for tokens that are otherwise valid.
        EXPECT_EQ(fn.provider_property(token, nullptr, nullptr, nullptr), 0) << token;
    }
}

TEST_F(Shell, StartupNestsAndReportsMisuse) {
    EXPECT_EQ(fn.error(), nullptr) << "nothing has failed yet";
    EXPECT_EQ(fn.startup(), RESULT_OK);
    EXPECT_EQ(fn.error(), nullptr);
    // The refused second start-up still raises the count, so two shutdowns succeed below.
    EXPECT_EQ(fn.startup(), RESULT_ALREADY_STARTED);
    ASSERT_NE(fn.error(), nullptr);
    // 16 bytes cover the 15 letters and the terminator.
    EXPECT_EQ(std::memcmp(fn.error(), "Already started", 16), 0);
    EXPECT_EQ(fn.shutdown(), RESULT_OK);
    EXPECT_EQ(fn.shutdown(), RESULT_OK) << "the refused start-up still counted";
    // A successful call leaves the last error text as it was.
    EXPECT_STREQ(fn.error(), "Already started") << "success leaves the message";
    EXPECT_EQ(fn.shutdown(), RESULT_NOT_INITIALIZED);
    EXPECT_EQ(std::memcmp(fn.error(), "Not initialized", 16), 0);
    EXPECT_EQ(fn.shutdown(), RESULT_NOT_INITIALIZED) << "the count stays at zero";
    EXPECT_EQ(fn.startup(), RESULT_OK);
    // Only a start-up from count zero clears the text to null.
    EXPECT_EQ(fn.error(), nullptr) << "a first start-up empties the text";
}

TEST_F(Shell, ShutdownFirstThenStartupClearsTheMessage) {
    EXPECT_EQ(fn.shutdown(), RESULT_NOT_INITIALIZED);
    EXPECT_STREQ(fn.error(), "Not initialized");
    EXPECT_EQ(fn.startup(), RESULT_OK);
    EXPECT_EQ(fn.error(), nullptr);
    EXPECT_EQ(fn.shutdown(), RESULT_OK);
    EXPECT_EQ(fn.shutdown(), RESULT_NOT_INITIALIZED) << "one start-up, one shutdown";
}

TEST_F(Shell, ShorterMessageCarriesItsOwnTerminator) {
    fn.startup();
    fn.startup();
    // Null memory makes open_driver fail and set "Out of memory"; the two start-ups before it
    // leave "Already started" as the text underneath.
    EXPECT_EQ(fn.open_driver(1, 2, 3, nullptr, nullptr), nullptr);
    const char *text = fn.error();
    ASSERT_NE(text, nullptr);
    // "Out of memory" and its terminator over "Already started": the two bytes
    // behind stay as they were.
    EXPECT_EQ(std::memcmp(text, "Out of memory\0d\0", 16), 0);
    EXPECT_EQ(fn.shutdown(), RESULT_OK);
    EXPECT_STREQ(fn.error(), "Out of memory");
}

TEST_F(Shell, OpenDriverStoresItsArgumentsInFieldOrder) {
    fn.shutdown();  // leaves "Not initialized" to see that success keeps it
    const uintptr_t a = 0x11111111, b = 0x22222222, c = 0x33333333;
    unsigned char host_driver[32] = {};
    // Four fields for the record, with 0xfeed as a fifth slot that must survive.
    uintptr_t memory[5] = {9, 9, 9, 9, 0xfeedu};
    // The record order is host_driver, then the three arguments, and the memory pointer is
    // returned.
    EXPECT_EQ(fn.open_driver(a, b, c, host_driver, memory), memory);
    EXPECT_EQ(memory[0], reinterpret_cast<uintptr_t>(host_driver));
    EXPECT_EQ(memory[1], a);
    EXPECT_EQ(memory[2], b);
    EXPECT_EQ(memory[3], c);
    EXPECT_EQ(memory[4], 0xfeedu) << "nothing written past the record";
    EXPECT_STREQ(fn.error(), "Not initialized");
    EXPECT_EQ(fn.close_driver(memory), 0);
    EXPECT_EQ(memory[1], a) << "closing changes nothing";
}

TEST_F(Shell, HooksDoNothing) {
    // Filled with 0x5a so any write by a hook would show.
    unsigned char bytes[16];
    std::memset(bytes, 0x5a, sizeof bytes);
    EXPECT_EQ(fn.close_driver(nullptr), 0);
    EXPECT_EQ(fn.close_sample(bytes), 0);
    fn.premix_process(bytes);
    EXPECT_EQ(fn.postmix_process(bytes, nullptr), 0);
    for (unsigned char byte : bytes) {
        EXPECT_EQ(byte, 0x5a);
    }
    EXPECT_EQ(fn.error(), nullptr);
}

}  // namespace
