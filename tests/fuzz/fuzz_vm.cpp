// libFuzzer target for the virtual machine. The first input byte picks the mode:
//   even: the rest is a heap size, arguments and module code that run through vm_step for a
//         bounded number of instructions; when bit 1 is set too, the natives are replaced by a
//         deterministic stand-in and a run that ends within the bound is repeated with
//         run_plain, which must leave the instance in exactly the same state;
//   odd:  the rest is a heap and a list of native calls with arguments, made directly: as code
//         received over a connection when bit 1 is set too (the natives outside the allowlist
//         are refused), else as the server's own script (files, streams and the environment
//         included; the streams and files an input leaves are removed before the next one).
// Natives that must not run under a fuzzer (the command interpreter, the process stops, the
// server shutdown, standard-input readers, freopen, which would leave the process-wide
// standard streams changed or closed for every later input, and the password hashes, which
// cost milliseconds and megabytes by design and a stored hash's cost is the caller's to choose)
// are replaced by nop; code runs execute as received code.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "natives/accounts.h"
#include "natives/native_index.h"
#include "natives/stream_table.h"
#include "natives/world_data.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "vm/heap.h"
#include "vm/instance.h"
#include "vm/module.h"
#include "vm/opcodes.h"

namespace {

constexpr int MAX_PASSES = 20000;    // instructions per code run
constexpr uint32_t MAX_HEAP = 4096;  // heap sizes are 0..MAX_HEAP
constexpr int MAX_ARGS = 6;

const char* const EXCLUDED_NATIVES[] = {
    "system", "exit",  "abort",   "server_shutdown", "getchar",
    "gets",   "scanf", "freopen", "password_hash",   "password_check",
};

// The program directory of this process, removed when it exits.
struct FuzzDirectory {
    std::string path;
    ~FuzzDirectory() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};
FuzzDirectory fuzz_directory;

// The natives as registered, so the comparing mode can put them back after its runs.
std::vector<NativeFn>& registered_natives() {
    static std::vector<NativeFn> fns;
    return fns;
}

Value deterministic_native(Instance*, int32_t argc, const Value* argv) {
    return argc > 0 ? argv[0] + static_cast<Value>(argc) : 0;
}

// Puts the deterministic stand-in into every native's slot for its lifetime.
struct DeterministicNatives {
    DeterministicNatives() {
        for (size_t i = 0; i < registered_natives().size(); ++i) {
            native_table().slots[i].fn = deterministic_native;
        }
    }
    ~DeterministicNatives() {
        for (size_t i = 0; i < registered_natives().size(); ++i) {
            native_table().slots[i].fn = registered_natives()[i];
        }
    }
};

std::vector<int32_t>& callable_natives() {
    static std::vector<int32_t> numbers;
    return numbers;
}

bool excluded(std::string_view name) {
    for (const char* e : EXCLUDED_NATIVES) {
        if (name == e) return true;
    }
    return false;
}

// Reads bytes from the input front to back; past the end it yields zeros.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;

    bool empty() const { return pos >= size; }
    uint8_t byte() { return pos < size ? data[pos++] : 0; }
    uint64_t le(int n) {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(byte()) << (8 * i);
        return v;
    }
};

void redirect(int fd, int flags) {
    const int null_fd = ::open("/dev/null", flags);
    if (null_fd >= 0) {
        ::dup2(null_fd, fd);
        ::close(null_fd);
    }
}

// A module file with one 8-byte data block (for BLOCKCOPY) followed by the code.
std::unique_ptr<Module> module_with_code(const uint8_t* code, size_t size) {
    std::vector<uint8_t> file = {8, 0, 0, 0, 'b', 'l', 'o', 'c', 'k', '!', '!', 0, 0, 0, 0, 0};
    file.insert(file.end(), code, code + size);
    return module_parse(file.data(), file.size());
}

// Everything an instruction can change, equal in both instances.
bool same_state(const Instance& a, const Instance& b) {
    auto same_blocks = [](const std::vector<HeapBlock>& x, const std::vector<HeapBlock>& y) {
        if (x.size() != y.size()) return false;
        for (size_t i = 0; i < x.size(); ++i) {
            if (x[i].first != y[i].first || x[i].last != y[i].last) return false;
        }
        return true;
    };
    return a.cursor == b.cursor && std::memcmp(a.registers, b.registers, sizeof a.registers) == 0 &&
           a.flag_equal == b.flag_equal && a.flag_less == b.flag_less && a.heap == b.heap &&
           a.value_stack == b.value_stack && a.call_stack == b.call_stack &&
           a.arg_list == b.arg_list && same_blocks(a.heap_blocks, b.heap_blocks) &&
           a.frame_stack == b.frame_stack && a.route == b.route && a.route_stack == b.route_stack;
}

void run_code(Input& in, bool compare_loops) {
    const uint32_t heap_size = static_cast<uint32_t>(in.le(2)) % (MAX_HEAP + 1);
    const int argc = in.byte() % (MAX_ARGS + 1);
    Value args[MAX_ARGS] = {};
    for (int i = 0; i < argc; ++i) args[i] = in.le(8);
    const size_t start = std::min(in.pos, in.size);
    const std::unique_ptr<Module> module = module_with_code(in.data + start, in.size - start);
    if (!module) return;
    auto create = [&] {
        std::unique_ptr<Instance> instance = instance_create(module.get(), heap_size, nullptr,
                                                             nullptr, nullptr, nullptr, argc, args);
        if (instance) instance->executing_received = 1;
        return instance;
    };
    std::unique_ptr<DeterministicNatives> stand_in;
    if (compare_loops) stand_in = std::make_unique<DeterministicNatives>();

    std::unique_ptr<Instance> stepped = create();
    if (!stepped) return;
    const uint64_t end = static_cast<uint64_t>(stepped->code_end - stepped->code);
    bool ended = false;
    set_last_error(ERROR_SUCCESS);
    for (int pass = 0; pass < MAX_PASSES && !ended; ++pass) {
        if (stepped->cursor > end) {
            if (stepped->cursor != CURSOR_NONE) set_last_error(ERROR_SUCCESS);
            ended = true;
        } else if (vm_step(*stepped, &stepped->cursor, stepped->code) <= 0) {
            ended = true;
        }
    }
    const uint32_t stepped_exit = last_error();
    if (compare_loops && ended) {
        std::unique_ptr<Instance> plain = create();
        if (!plain) return;
        run_plain(*plain);
        if (last_error() != stepped_exit || !same_state(*stepped, *plain)) __builtin_trap();
        instance_destroy(std::move(plain));
    }
    instance_destroy(std::move(stepped));
}

// An argument: a tag byte, then a small integer, a heap offset, 8 raw bytes or a small real.
Value read_argument(Input& in, uint32_t heap_size) {
    switch (in.byte() & 3) {
        case 0: return static_cast<Value>(static_cast<int64_t>(static_cast<int8_t>(in.byte())));
        case 1: return in.le(2) % (heap_size + 1);
        case 2: return in.le(8);
        default: {
            const double x = static_cast<int8_t>(in.byte()) / 4.0;
            Value v;
            std::memcpy(&v, &x, sizeof v);
            return v;
        }
    }
}

// Closes the script streams a server-script input opened, empties the account table and the
// world data block and removes the files it made, so that every input starts from the same
// state.
void clean_up_after_natives() {
    stream_table_cleanup();
    accounts_release_all();
    world_data_reset();
    std::error_code ignored;
    std::filesystem::create_directories(fuzz_directory.path, ignored);
    for (const auto& entry : std::filesystem::directory_iterator(fuzz_directory.path, ignored)) {
        std::filesystem::remove_all(entry.path(), ignored);
    }
}

void run_natives(Input& in, bool received) {
    const std::vector<int32_t>& natives = callable_natives();
    if (natives.empty()) return;
    const uint32_t heap_size = static_cast<uint32_t>(in.le(2)) % (MAX_HEAP + 1);
    const uint8_t setup = in.byte();
    static const uint8_t no_code[1] = {OP_RET};
    const std::unique_ptr<Module> module = module_with_code(no_code, 1);
    std::unique_ptr<Instance> instance =
        instance_create(module.get(), heap_size, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    if (!instance) return;
    instance->executing_received = received ? 1 : 0;
    // The heap's first bytes come from the input; a static area lets natives allocate.
    const size_t fill = std::min<size_t>(in.byte(), heap_size);
    for (size_t i = 0; i < fill; ++i) instance->heap[i] = in.byte();
    if (setup & 1) heap_init(*instance, setup >> 1);
    Value args[MAX_ARGS] = {};
    while (!in.empty()) {
        const int32_t number = natives[in.byte() % natives.size()];
        const int argc = in.byte() % (MAX_ARGS + 1);
        for (int i = 0; i < argc; ++i) args[i] = read_argument(in, heap_size);
        native_call(number, instance.get(), argc, args);
    }
    instance_destroy(std::move(instance));
    if (!received) clean_up_after_natives();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    natives_register_all();
    for (int32_t i = 0; i < native_count(); ++i) {
        registered_natives().push_back(native_table().slots[i].fn);
    }
    for (const NativeEntry& entry : NATIVE_INDEX) {
        if (excluded(entry.name)) {
            native_table().slots[entry.number].fn = native_nop;
            registered_natives()[static_cast<size_t>(entry.number)] = native_nop;
        } else {
            callable_natives().push_back(entry.number);
        }
    }
    // Whatever a native creates lands in a directory of its own; scripts' standard streams
    // read nothing and print nowhere.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kestrane-fuzz-XXXXXX").string();
    if (const char* made = ::mkdtemp(pattern.data())) {
        fuzz_directory.path = made;
        set_program_directory(made);
    }
    redirect(STDIN_FILENO, O_RDONLY);
    redirect(STDOUT_FILENO, O_WRONLY);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Input in{data, size, 1};
    if (data[0] & 1) {
        run_natives(in, (data[0] & 2) != 0);
    } else {
        run_code(in, (data[0] & 2) != 0);
    }
    // A native may have asked the machine to stop; every run here starts afresh.
    vm_stop_requested.store(0);
    set_last_error(ERROR_SUCCESS);
    return 0;
}
