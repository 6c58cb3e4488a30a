// The world fixture, the probe native and module files for the world tests.
#include "unit/world_support.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "assembler.h"
#include "natives/accounts.h"
#include "natives/run_context.h"
#include "natives/support.h"
#include "natives/world_data.h"
#include "platform/errors.h"
#include "platform/run_state.h"
#include "unit/script_harness.h"
#include "unit/test_dirs.h"
#include "vm/native_table.h"
#include "world/client_queue.h"
#include "world/entity.h"
#include "world/events.h"
#include "world/geometry.h"
#include "world/motion.h"
#include "world/open_modes.h"
#include "world/pieces.h"
#include "world/queued_events.h"
#include "world/tick.h"
#include "world/timers.h"
#include "world/zone_grid.h"

namespace {

// Lets tests see and steer what scripts do, and gives each test an empty world. A script's call of
// native 245 reaches probe_native, which records it under the probe's lock and wakes waiting
// tests; a held script sleeps there until its number is released. Script's methods append assembly
// text that source() joins into one module, which is then assembled and run or written to a file.
// SetUp has to run before the probe is used, because it installs the recorder and empties its
// record.
struct Probe {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<ProbeCall> calls;
    std::set<int64_t> released;
};

Probe& probe() {
    static Probe p;
    return p;
}

Value probe_native(Instance* instance, int32_t argc, const Value* argv) {
    ProbeCall call;
    for (int32_t i = 0; i < argc; ++i) call.args.push_back(static_cast<int64_t>(argv[i]));
    call.context = instance ? instance->run_context : nullptr;
    if (call.context) {
        call.user = call.context->user;
        // The texts are copied because the context's pointers need not outlive the run, while
        // tests read the record afterwards.
        if (call.context->text1) call.text1 = call.context->text1;
        if (call.context->text2) call.text2 = call.context->text2;
    }
    Probe& p = probe();
    std::unique_lock<std::mutex> guard(p.lock);
    p.calls.push_back(call);
    // Tests waiting for a count and scripts waiting for a hold share this one condition variable,
    // so all are woken and each checks its own condition.
    p.changed.notify_all();
    if (argc >= 1 && call.args[0] == PROBE_RUN_QUEUED) {
        // The queued events' scripts call the probe again on this same thread; with the lock still
        // held, that call would block forever, as std::mutex is not recursive.
        guard.unlock();
        queued_events_run_pending();
        return 0;
    }
    if (argc >= 2 && call.args[0] == PROBE_HOLD) {
        const int64_t hold = call.args[1];
        // Waiting gives up the lock, so other scripts can still record and the test can release. A
        // hold released earlier passes at once, and after 20 seconds the script goes on anyway, so
        // a forgotten release cannot hang the tests.
        p.changed.wait_for(guard, std::chrono::seconds(20),
                           [&] { return p.released.count(hold) != 0; });
    }
    return 0;
}

// Keeps the whole slot, not just its function, so TearDown can put back exactly what was there.
NativeSlot saved_slot;

}  // namespace

std::vector<ProbeCall> probe_calls() {
    Probe& p = probe();
    std::lock_guard<std::mutex> guard(p.lock);
    // Returns a copy made under the lock, since scripts on other threads may add calls while a
    // test walks through the result.
    return p.calls;
}

std::vector<std::vector<int64_t>> probe_args() {
    std::vector<std::vector<int64_t>> out;
    for (const ProbeCall& call : probe_calls()) out.push_back(call.args);
    return out;
}

bool probe_wait_for(size_t count) {
    Probe& p = probe();
    std::unique_lock<std::mutex> guard(p.lock);
    // The count runs from SetUp, not from this call: a test that has already seen 2 calls and
    // wants one more passes 3.
    return p.changed.wait_for(guard, std::chrono::seconds(20),
                              [&] { return p.calls.size() >= count; });
}

void probe_release(int64_t hold) {
    Probe& p = probe();
    std::lock_guard<std::mutex> guard(p.lock);
    p.released.insert(hold);
    p.changed.notify_all();
}

std::optional<int64_t> probe_value(int64_t tag) {
    std::optional<int64_t> value;
    for (const ProbeCall& call : probe_calls()) {
        // Runs through to the end so that a later match replaces an earlier one: after (5, 10) and
        // (5, 12), tag 5 gives 12.
        if (call.args.size() >= 2 && call.args[0] == tag) value = call.args[1];
    }
    return value;
}

ScriptRun run_in_context(const std::string& source, RunContext* context, uint32_t heap_size) {
    ScriptRun run;
    run.module = assemble_module(source);
    // Either early return leaves run.instance null, so a caller has to check it before reading the
    // heap.
    if (!run.module) return run;
    run.assembled = true;
    run.instance = instance_create(run.module.get(), heap_size, context, nullptr, nullptr, nullptr,
                                   0, nullptr);
    if (!run.instance) return run;
    run_plain(*run.instance);
    run.exit_code = last_error();
    return run;
}

Script& Script::call(const char* native, const std::vector<std::string>& args) {
    for (const std::string& a : args) {
        // A register, a real (passed as binary32, as the server natives read reals) or an
        // integer (8 bytes, so high bits travel too).
        const bool reg = !a.empty() && (a[0] == 'r' || a[0] == 'R');
        const bool real = !reg && a.find('.') != std::string::npos;
        code += std::string("        ") +
                (reg    ? "ARGR.8 "
                 : real ? "ARGI.4 "
                        : "ARGI.8 ") +
                a + "\n";
    }
    // The result is popped even when nobody wants it, which keeps the stack level. The next call
    // overwrites r12, so report has to follow the call it is meant for.
    code += std::string("        NATIVE ") + native + "\n        POP.8 r12\n";
    return *this;
}

Script& Script::report(int64_t tag) {
    // The probe's own result goes to r13, so r12 keeps the reported value for later lines.
    code += "        ARGI.8 " + std::to_string(tag) +
            "\n        ARGR.8 r12\n        NATIVE 245\n        POP.8 r13\n";
    return *this;
}

Script& Script::check(int64_t tag, const char* native, const std::vector<std::string>& args) {
    return call(native, args).report(tag);
}

Script& Script::hold(int64_t hold) {
    code += "        ARGI.8 " + std::to_string(PROBE_HOLD) + "\n        ARGI.8 " +
            std::to_string(hold) + "\n        NATIVE 245\n        POP.8 r13\n";
    return *this;
}

Script& Script::text(uint32_t at, const std::string& s) {
    // The counter gives each text its own block name, t0, t1 and so on, within one script.
    const std::string name = "t" + std::to_string(block_count++);
    blocks += ".block " + name + " ";
    // Reading the bytes as unsigned writes those above 127 as 128 to 255 instead of negative
    // numbers. "Hi" becomes "72, 105, 0".
    for (unsigned char c : s) blocks += std::to_string(c) + ", ";
    blocks += "0\n";
    code += "        LOADI.4 r14, " + std::to_string(at) + "\n        LOADI.4 r15, " + name +
            "\n        BLOCKCOPY r14, r15\n";
    return *this;
}

Script& Script::vector(uint32_t at, const Vec3& v) {
    const double parts[3] = {v.x, v.y, v.z};
    for (uint32_t i = 0; i < 3; ++i) {
        // With at = 100, x is stored at 100, y at 104 and z at 108. The stores run at this point
        // of the script and overwrite r14.
        code += "        LOADI.4 r14, " + real_operand(parts[i]) + "\n        STOREA.4 " +
                std::to_string(at + 4 * i) + ", r14\n";
    }
    return *this;
}

Script& Script::matrix(uint32_t at, const Matrix4& m) {
    for (uint32_t i = 0; i < 16; ++i) {
        code += "        LOADI.4 r14, " + real_operand(m.m[i]) + "\n        STOREA.4 " +
                std::to_string(at + 4 * i) + ", r14\n";
    }
    return *this;
}

Script& Script::select(int32_t id) {
    const std::string n = std::to_string(id);
    // The entity is opened before it is selected. Both results go to r12, so only that of the
    // selection can be reported afterwards.
    return call("entity_open", {n, "0"}).call("entity_select", {n});
}

Script& Script::lines(const std::string& more) {
    code += more;
    return *this;
}

std::string Script::source() const {
    // HEAPINIT comes before the code, whose copies and stores write to the static area it sets up.
    return blocks + "        HEAPINIT 1023\n" + code + "        RET\n";
}

std::string probe_event_lines(int64_t tag) {
    // The probe's result is popped into r4, so lines added after these find r0 to r3 still holding
    // the event's arguments.
    return "        POP.8 r0\n        POP.8 r1\n        POP.8 r2\n        POP.8 r3\n"
           "        ARGI.8 " +
           std::to_string(tag) +
           "\n        ARGR.8 r0\n        ARGR.8 r1\n"
           "        ARGR.8 r2\n        ARGR.8 r3\n        NATIVE 245\n        POP.8 r4\n";
}

std::string create_self_lines(const std::string& name) {
    // The name goes in a block named after it, so several such lines may share a module.
    return ".string self \"" + name + "\"\n" + R"(
        LOADI.4 r5, 16
        LOADI.4 r6, self
        BLOCKCOPY r5, r6
        ARGI.8 0
        ARGR.8 r5
        NATIVE entity_create
        POP.8 r7
)";
}

std::string real_operand(double x) {
    char text[64];
    // Nine significant digits are enough to bring back any binary32 value exactly.
    std::snprintf(text, sizeof text, "%.9g", x);
    std::string s = text;
    // A whole number prints without a point, so 2 becomes "2.0" and stays a real operand; "0.5"
    // and "1e+20" are left as they are.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

int64_t real_bits(double x) {
    const auto f = static_cast<float>(x);
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    // Widening from unsigned leaves the upper half zero: -1.0 gives 0xBF800000, that is
    // 3212836864, not a negative number.
    return bits;
}

float heap_real(const ScriptRun& run, uint32_t at) {
    float value;
    // Copying the bytes works at any offset, aligned or not; at + 4 has to lie within the heap.
    std::memcpy(&value, run.instance->heap.data() + at, sizeof value);
    return value;
}

Vec3 heap_vector(const ScriptRun& run, uint32_t at) {
    return {heap_real(run, at), heap_real(run, at + 4), heap_real(run, at + 8)};
}

Matrix4 heap_matrix(const ScriptRun& run, uint32_t at) {
    Matrix4 m;
    for (uint32_t i = 0; i < 16; ++i) m.m[i] = heap_real(run, at + 4 * i);
    return m;
}

ScriptRun run_with_context(const Script& script) {
    std::unique_ptr<RunContext> context = run_context_create(nullptr);
    ScriptRun run = run_in_context(script.source(), context.get());
    // The context has to last through the run. The returned instance is then good for reading its
    // heap, not for running again with that context.
    run_context_end(std::move(context));
    return run;
}

std::unique_ptr<Module> test_module(const std::string& source) { return assemble_module(source); }

void world_reset() {
    // The threads stop first, because they work on the entities, timers and geometry released
    // below.
    tick_thread_stop();
    geometry_builder_stop();
    accounts_release_all();
    entities_release_all();
    // Releasing the entities does not empty this queue, since queued events outlive their entity.
    queued_events_discard();
    zone_grid_reset();
    timers_discard();
    world_accelerations_reset();
    world_data_reset();
    geometry_reset();
    piece_table_reset();
    frozen.store(0);
    // The module belongs to the fixture, which is destroyed after TearDown, so the global pointer
    // must not be left pointing to it.
    server_module = nullptr;
}

void WorldTest::SetUp() {
    world_reset();
    NativeSlot& slot = native_table().slots[PROBE_NATIVE];
    saved_slot = slot;
    slot.fn = probe_native;
    Probe& p = probe();
    std::lock_guard<std::mutex> guard(p.lock);
    p.calls.clear();
    p.released.clear();
}

void WorldTest::TearDown() {
    // user_list refers to users it does not own, so they leave it before they are destroyed.
    for (const std::unique_ptr<User>& user : users) user_release_links(user.get());
    users.clear();
    world_reset();
    // Releases scripts still held, so no thread of the test waits beyond it.
    probe_release(-1);
    native_table().slots[PROBE_NATIVE] = saved_slot;
}

std::string WorldTest::module_file(const std::string& source) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The counter starts at 0 in each test, so the suite and test names are what keep files of
    // different tests apart, as in "QueueTest.SomeTest.0.xc".
    std::string name = std::string(info->test_suite_name()) + "." + info->name() + "." +
                       std::to_string(module_files++) + ".xc";
    for (char& ch : name) {
        // Names of parameterized tests contain slashes, which would be taken for directories in
        // the file name.
        if (ch == '/') ch = '_';
    }
    module_file_named(name, source);
    return name;
}

void WorldTest::module_file_named(const std::string& name, const std::string& source) {
    const AsmOutput out = assemble(source, name);
    if (!out.ok) ADD_FAILURE() << out.error.text();
    write_test_file(name, std::string(out.module.begin(), out.module.end()));
}

const Module* WorldTest::set_server_module(const std::string& source) {
    // A second call in one test frees the first module, so no script may still be running in it.
    server_module_owned = test_module(source);
    server_module = server_module_owned.get();
    return server_module;
}

User* WorldTest::add_user(int32_t kind) {
    std::unique_ptr<User> user = user_create();
    if (!user) {
        ADD_FAILURE() << "user_create failed";
        return nullptr;
    }
    // The kind is set before the user joins the list, so whoever finds it there sees its final
    // kind.
    user->kind.store(kind);
    user_list_add(user.get());
    users.push_back(std::move(user));
    // The vector may move its pointers as it grows, but the User stays where it is, so pointers
    // returned earlier remain valid.
    return users.back().get();
}

std::vector<std::vector<int32_t>> WorldTest::queued_client_events(User* user) {
    std::vector<std::vector<int32_t>> out;
    // Held for the whole walk, so no event is added or taken meanwhile; the events themselves stay
    // in the queue.
    std::lock_guard<std::mutex> guard(user->queue_lock);
    for (const ClientEvent* e = user->queue_head.get(); e; e = e->next.get()) {
        out.push_back({e->event, e->a, e->b, e->c});
    }
    return out;
}
