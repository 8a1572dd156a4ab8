/*
 * Holds a host's floating-point control state around each provider entry call and records what
 * each call left behind. A per-architecture table lists named host states; fp_state_argument or
 * find_fp_state picks one, and set_host_fp_state makes it current and installs a trap handler. An
 * FpCall saves the program's registers, loads the current state and notes the entry's name for
 * trap reports; its destructor restores the program's registers and queues a fault text for each
 * register that differs, which take_fp_faults drains. division_by_zero_traps probes a state by
 * dividing 1 by 0, with the trap handler resuming past the division.
 */
#include "host/fp_state.h"

#if !defined(__aarch64__)
#include <xmmintrin.h>
#endif

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>
#endif

namespace tolvane::host {

#if defined(__aarch64__)
#include "host/fp_states_arm64.inc"
#else
#include "host/fp_states_x86.inc"
#endif
// Number of entries in the per-architecture table; both lookups scan all of them.
const size_t FP_STATE_COUNT = sizeof FP_STATES / sizeof FP_STATES[0];

namespace {

// The state set_host_fp_state chose, or null; read by the trap handlers and by every FpCall.
std::atomic<const FpState *> current_state{nullptr};
// Name of the entry whose FpCall is innermost on this thread; each FpCall keeps the one it
// replaced and puts it back, so nested calls unwind in order.
thread_local const char *current_entry = nullptr;

// FpCall destructors on any thread append here; the mutex orders them against take_fp_faults.
std::mutex faults_mutex;
std::vector<std::string> faults;

// While a probe runs, a trap resumes at its label instead of ending the program.
void *volatile probe_resume = nullptr;
// Set by a trap handler when it redirected a probe; each probe clears it first and returns it.
volatile bool probe_trapped = false;

#if defined(__aarch64__)
// The "memory" clobber keeps the compiler from moving memory accesses across these register reads
// and writes.
uint64_t read_fpcr() {
    uint64_t value;
    __asm__ volatile("mrs %0, fpcr" : "=r"(value) : : "memory");
    return value;
}
uint64_t read_fpsr() {
    uint64_t value;
    __asm__ volatile("mrs %0, fpsr" : "=r"(value) : : "memory");
    return value;
}
void write_fpcr(uint64_t value) { __asm__ volatile("msr fpcr, %0" : : "r"(value) : "memory"); }
void write_fpsr(uint64_t value) { __asm__ volatile("msr fpsr, %0" : : "r"(value) : "memory"); }
#else
uint16_t x87_control() {
    uint16_t word;
    __asm__ volatile("fnstcw %0" : "=m"(word));
    return word;
}
// fnstsw reads the status word without waiting, so the read itself does not raise a pending
// exception.
uint16_t x87_status() {
    uint16_t word;
    __asm__ volatile("fnstsw %0" : "=m"(word));
    return word;
}
// fnclex clears pending flags first, so loading a word that unmasks an already flagged exception
// does not trap at the next x87 instruction.
void load_x87_control(uint16_t word) { __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(word)); }
#endif

// Names the trap, the innermost entry or the test program when none runs, and the current host
// state.
void report_trap(const char *what) {
    const FpState *state = current_state.load();
    char line[256];
    const char *entry = current_entry != nullptr ? current_entry : "the test program itself";
    const int n =
        std::snprintf(line, sizeof line, "floating-point trap (%s) in %s, host state %s\n", what,
                      entry, state != nullptr ? state->name : "none");
    // A negative count from snprintf writes nothing.
    std::fwrite(line, 1, n > 0 ? static_cast<size_t>(n) : 0, stderr);
    std::fflush(stderr);
}

#ifdef _WIN32
// With a probe pending, the instruction pointer moves to the probe's label and execution
// continues; otherwise floating-point exception codes are reported and end the process with status
// 3, and other codes pass to the next handler.
LONG CALLBACK on_exception(EXCEPTION_POINTERS *info) {
    const DWORD code = info->ExceptionRecord->ExceptionCode;
    if (probe_resume != nullptr) {
        probe_trapped = true;
#ifdef _WIN64
        info->ContextRecord->Rip = reinterpret_cast<DWORD64>(probe_resume);
#else
        info->ContextRecord->Eip = reinterpret_cast<DWORD>(probe_resume);
#endif
        // Cleared so a later trap outside any probe is reported, not redirected.
        probe_resume = nullptr;
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    switch (code) {
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_FLT_UNDERFLOW:
    case 0xc00002b4:  // STATUS_FLOAT_MULTIPLE_FAULTS: SSE on 32-bit Windows
    case 0xc00002b5:  // STATUS_FLOAT_MULTIPLE_TRAPS
        char what[32];
        std::snprintf(what, sizeof what, "exception 0x%08lx", static_cast<unsigned long>(code));
        report_trap(what);
        ExitProcess(3);
    default:
        return EXCEPTION_CONTINUE_SEARCH;
    }
}

void install_trap_handler() {
    // The static adds the handler once per process; the 1 puts it first in the chain.
    static const bool installed = AddVectoredExceptionHandler(1, on_exception) != nullptr;
    (void)installed;
}
#else
// As on Windows: a pending probe resumes at its label through the saved pc or RIP restored on
// return; any other SIGFPE is reported and leaves with status 3 through _exit.
void on_sigfpe(int, siginfo_t *, void *context) {
    if (probe_resume != nullptr) {
        probe_trapped = true;
#if defined(__aarch64__)
        static_cast<ucontext_t *>(context)->uc_mcontext.pc =
            reinterpret_cast<uint64_t>(probe_resume);
#else
        static_cast<ucontext_t *>(context)->uc_mcontext.gregs[REG_RIP] =
            reinterpret_cast<greg_t>(probe_resume);
#endif
        probe_resume = nullptr;
        return;
    }
    report_trap("SIGFPE");
    _exit(3);
}

void install_trap_handler() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = on_sigfpe;
    // SA_SIGINFO selects the three-argument form, whose context holds the pc to rewrite.
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGFPE, &action, nullptr);
}
#endif

#if defined(__aarch64__)
// 1/0 under `fpcr`; true if it trapped. FPCR and the flags the division
// raised are put back after.
__attribute__((noinline)) bool division_traps(uint64_t fpcr) {
    // The label's address is stored inside the same asm as the division, so the handler finds it
    // set exactly while the fdiv can trap.
    const uint64_t program = read_fpcr(), flags = read_fpsr();
    probe_trapped = false;
    float x = 1.0f;
    const float zero = 0.0f;
    void *scratch;
    __asm__ volatile("adr %[scratch], 1f\n\t"
                     "str %[scratch], %[resume]\n\t"
                     "msr fpcr, %[fpcr]\n\t"
                     "fdiv %s[x], %s[x], %s[zero]\n"
                     "1:"
                     : [x] "+w"(x), [scratch] "=&r"(scratch), [resume] "=m"(probe_resume)
                     : [zero] "w"(zero), [fpcr] "r"(fpcr)
                     : "memory");
    // Cleared when no trap happened, so no later trap is redirected to this label.
    probe_resume = nullptr;
    write_fpcr(program);
    write_fpsr(flags);
    return probe_trapped;
}
#else
#if defined(__x86_64__)
// Stores local label 1's address in probe_resume: RIP-relative on x86-64, absolute on 32-bit x86.
#define LOAD_RESUME "leaq 1f(%%rip), %[scratch]\n\tmov %[scratch], %[resume]\n\t"
#else
#define LOAD_RESUME "movl $1f, %[scratch]\n\tmov %[scratch], %[resume]\n\t"
#endif

// 1/0 on the SSE unit under `mxcsr`; true if it trapped.
__attribute__((noinline)) bool sse_division_traps(uint32_t mxcsr) {
    // Only MXCSR is saved: it holds the flags too, so restoring it undoes both the mask change and
    // any flag the division raised.
    const uint32_t program = _mm_getcsr();
    probe_trapped = false;
    float x = 1.0f;
    const float zero = 0.0f;
    void *scratch;
    __asm__ volatile(LOAD_RESUME
                     "ldmxcsr %[csr]\n\t"
                     "divss %[zero], %[x]\n"
                     "1:"
                     : [x] "+x"(x), [scratch] "=&r"(scratch), [resume] "=m"(probe_resume)
                     : [zero] "x"(zero), [csr] "m"(mxcsr)
                     : "memory");
    probe_resume = nullptr;
    _mm_setcsr(program);
    return probe_trapped;
}

// 1/0 on the x87 unit under `control`; true if it trapped. The exception is
// raised at the fwait, and cleared before the unit is used again.
__attribute__((noinline)) bool x87_division_traps(uint16_t control) {
    const uint16_t program = x87_control();
    probe_trapped = false;
    void *scratch;
    // The first fnclex keeps an earlier flag from trapping at the fldcw; the two fstp pop the
    // loaded values so the register stack is empty again, trapped or not.
    __asm__ volatile(LOAD_RESUME
                     "fnclex\n\t"
                     "fldcw %[control]\n\t"
                     "fldz\n\t"
                     "fld1\n\t"
                     "fdiv %%st(1), %%st\n\t"
                     "fwait\n"
                     "1:\n\t"
                     "fnclex\n\t"
                     "fstp %%st(0)\n\t"
                     "fstp %%st(0)"
                     : [scratch] "=&r"(scratch), [resume] "=m"(probe_resume)
                     : [control] "m"(control)
                     : "memory", "st", "st(1)");
    probe_resume = nullptr;
    // load_x87_control also clears the flags the division raised before the program's control word
    // returns.
    load_x87_control(program);
    return probe_trapped;
}
#endif

void add_fault(std::string text) {
    std::lock_guard<std::mutex> lock(faults_mutex);
    faults.push_back(std::move(text));
}

}  // namespace

// Exact match of the whole name; null when no entry has it.
const FpState *find_fp_state(const std::string &name) {
    for (size_t i = 0; i < FP_STATE_COUNT; ++i) {
        if (name == FP_STATES[i].name) {
            return &FP_STATES[i];
        }
    }
    return nullptr;
}

// Every argument is scanned, so the last --host-fp-state= wins; an unknown name lists the table's
// names and exits with 2; with no such argument the result is null.
const FpState *fp_state_argument(int argc, char **argv) {
    constexpr char OPTION[] = "--host-fp-state=";
    const FpState *state = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], OPTION, sizeof OPTION - 1) == 0) {
            state = find_fp_state(argv[i] + sizeof OPTION - 1);
            if (state == nullptr) {
                std::fprintf(stderr, "no host floating-point state %s; there are:", argv[i]);
                for (size_t s = 0; s < FP_STATE_COUNT; ++s) {
                    std::fprintf(stderr, " %s", FP_STATES[s].name);
                }
                std::fprintf(stderr, "\n");
                std::exit(2);
            }
        }
    }
    return state;
}

// A non-null state installs the handler before it becomes current; null clears the state and
// leaves the handler as it is.
void set_host_fp_state(const FpState *state) {
    if (state != nullptr) {
        install_trap_handler();
    }
    current_state.store(state);
}

const FpState *host_fp_state() { return current_state.load(std::memory_order_relaxed); }

#if defined(__aarch64__)
bool unmasks_division_by_zero(const FpState &state) {
    // Cores without trapping (most) hold the enables at 0.
    const uint64_t program = read_fpcr();
    write_fpcr(state.fpcr);
    // Reading back shows whether the core kept the tested enable bit; the program's FPCR is put
    // back either way.
    const bool held = (read_fpcr() & 0x200) != 0;
    write_fpcr(program);
    return held;
}

bool division_by_zero_traps(const FpState &state) {
    install_trap_handler();
    return division_traps(state.fpcr);
}

// Out of line, both of them: nothing the compiler computes around the call may
// move into the host's state.
__attribute__((noinline)) FpCall::FpCall(const char *entry)
    : entry_(entry), outer_entry_(current_entry), program_fpcr_(read_fpcr()),
      program_fpsr_(read_fpsr()) {
    // A current state must have been set; this dereferences it.
    const FpState &state = *host_fp_state();
    current_entry = entry;
    write_fpcr(state.fpcr);
    write_fpsr(state.fpsr);
    // The values the core actually holds are kept, and the destructor compares against them rather
    // than the table's, since bits a core does not keep read back differently.
    loaded_fpcr_ = read_fpcr();
    loaded_fpsr_ = read_fpsr();
}

__attribute__((noinline)) FpCall::~FpCall() {
    // Read before anything is restored, so the comparison sees what the entry left.
    const uint64_t fpcr = read_fpcr(), fpsr = read_fpsr();
    write_fpcr(program_fpcr_);
    write_fpsr(program_fpsr_);
    current_entry = outer_entry_;

    const FpState &state = *host_fp_state();
    char line[200];
    if (fpcr != loaded_fpcr_) {
        std::snprintf(line, sizeof line, "%s in host state %s: FPCR %08llx afterwards, %08llx before",
                      entry_, state.name, static_cast<unsigned long long>(fpcr),
                      static_cast<unsigned long long>(loaded_fpcr_));
        add_fault(line);
    }
    if (fpsr != loaded_fpsr_) {
        std::snprintf(line, sizeof line, "%s in host state %s: FPSR %08llx afterwards, %08llx before",
                      entry_, state.name, static_cast<unsigned long long>(fpsr),
                      static_cast<unsigned long long>(loaded_fpsr_));
        add_fault(line);
    }
}
#else
bool unmasks_division_by_zero(const FpState &state) {
    // True when the tested mask bit is clear in either MXCSR or the x87 control word.
    return (state.mxcsr & 0x200) == 0 || (state.x87_control & 0x4) == 0;
}

bool division_by_zero_traps(const FpState &state) {
    install_trap_handler();
    // Both units are probed, each under its own register, and either one trapping counts.
    const bool sse = sse_division_traps(state.mxcsr);
    const bool x87 = x87_division_traps(state.x87_control);
    return sse || x87;
}

// Out of line, both of them: nothing the compiler computes around the call may
// move into the host's state.
__attribute__((noinline)) FpCall::FpCall(const char *entry)
    : entry_(entry), outer_entry_(current_entry), program_mxcsr_(_mm_getcsr()),
      program_x87_control_(x87_control()) {
    const FpState &state = *host_fp_state();
    current_entry = entry;
    // The x87 flags start clear, so any the call raises and leaves show.
    load_x87_control(state.x87_control);
    _mm_setcsr(state.mxcsr);
}

__attribute__((noinline)) FpCall::~FpCall() {
    // Read before restoring, as on arm64, but compared with the table's values directly.
    const uint32_t mxcsr = _mm_getcsr();
    const uint16_t control = x87_control(), status = x87_status();
    _mm_setcsr(program_mxcsr_);
    load_x87_control(program_x87_control_);
    current_entry = outer_entry_;

    const FpState &state = *host_fp_state();
    char line[200];
    if (mxcsr != state.mxcsr) {
        std::snprintf(line, sizeof line, "%s in host state %s: MXCSR %04x afterwards, %04x before",
                      entry_, state.name, static_cast<unsigned>(mxcsr),
                      static_cast<unsigned>(state.mxcsr));
        add_fault(line);
    }
    if (control != state.x87_control) {
        std::snprintf(line, sizeof line,
                      "%s in host state %s: x87 control word %04x afterwards, %04x before", entry_,
                      state.name, static_cast<unsigned>(control),
                      static_cast<unsigned>(state.x87_control));
        add_fault(line);
    }
    // Any bit left in the status word's low byte is reported, since the constructor started from
    // cleared flags.
    if ((status & 0xff) != 0) {
        std::snprintf(line, sizeof line,
                      "%s in host state %s: x87 exception flags %02x left raised", entry_,
                      state.name, static_cast<unsigned>(status & 0xff));
        add_fault(line);
    }
}
#endif

// Swapping hands over every fault so far and leaves the list empty, so each fault is taken once.
std::vector<std::string> take_fp_faults() {
    std::lock_guard<std::mutex> lock(faults_mutex);
    std::vector<std::string> taken;
    taken.swap(faults);
    return taken;
}

}  // namespace tolvane::host
