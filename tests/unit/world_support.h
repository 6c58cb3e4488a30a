// The world tests' fixture and tools: a clean world per test (no entities, no grid, no queued
// events, no users), modules written into the test program directory from assembly text, users
// made in-process, and the probe: native 245 (a nop) replaced for the test by a recorder that
// keeps every call's arguments and can hold a script at a numbered point until the test lets it
// go, so that tests can see and order what scripts do on several threads.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "math/matrix4.h"
#include "math/vec3.h"
#include "unit/script_harness.h"
#include "vm/module.h"
#include "world/user.h"

struct Entity;
struct RunContext;

// The native the probe takes over: a script calls it as `NATIVE 245`.
inline constexpr int32_t PROBE_NATIVE = 245;

// A probe call whose first argument is PROBE_HOLD records, then waits until the test releases
// the hold named by its second argument.
inline constexpr int64_t PROBE_HOLD = 9999;

// A probe call whose first argument is PROBE_RUN_QUEUED records, then runs the queued events
// waiting, on the script's thread (inside the script's run).
inline constexpr int64_t PROBE_RUN_QUEUED = 9998;

struct ProbeCall {
    std::vector<int64_t> args;
    RunContext* context = nullptr;  // valid only while its run lasts
    User* user = nullptr;           // the run context's user and texts when the call was made
    std::optional<std::string> text1;
    std::optional<std::string> text2;
};

// The probe calls so far, in order.
std::vector<ProbeCall> probe_calls();
// The arguments of the probe calls so far.
std::vector<std::vector<int64_t>> probe_args();
// Waits (bounded) until count probe calls have been made; false on timeout.
bool probe_wait_for(size_t count);
// Lets scripts held at hold (and later ones that reach it) go on.
void probe_release(int64_t hold);

// Lines that pop the event's four arguments into r0..r3 and report them to the probe with a
// first value of tag: the probe sees (tag, event, a, b, c).
std::string probe_event_lines(int64_t tag);

// Lines that create an entity whose event module is the module file `name` (its start event
// then runs on this thread) and leave the new ID# in r7: a module made of them nests its own
// runs as deep as they may go. The static heap area must reach offset 16 + the name.
std::string create_self_lines(const std::string& name);

// The last value the probe saw after tag (the second argument of the last call whose first is
// tag), or missing when there was none.
std::optional<int64_t> probe_value(int64_t tag);

// Runs source in a fresh instance with context as its run context (null: none), on this
// thread, and keeps the instance (the run context stays the caller's).
ScriptRun run_in_context(const std::string& source, RunContext* context,
                         uint32_t heap_size = 10240);

// Script text for the entity natives' tests: native calls whose result is reported to the probe
// under a tag, hold points, and texts in the heap's static area (offsets 16 to 1023).
struct Script {
    std::string blocks;
    std::string code;
    int block_count = 0;

    // Calls native with args (a register "r1".."r11", a real "1.5" passed as binary32, or an
    // integer); the result is in r12.
    Script& call(const char* native, const std::vector<std::string>& args = {});
    // Reports r12 (the last result) to the probe as (tag, result).
    Script& report(int64_t tag);
    // call, then report.
    Script& check(int64_t tag, const char* native, const std::vector<std::string>& args = {});
    // Waits at the probe until the test releases hold.
    Script& hold(int64_t hold);
    // The text and a NUL at heap offset at.
    Script& text(uint32_t at, const std::string& s);
    // The vector (12 bytes) or the matrix (64 bytes) as binary32 words at heap offset at.
    Script& vector(uint32_t at, const Vec3& v);
    Script& matrix(uint32_t at, const Matrix4& m);
    // Opens entity id (mode 0) and selects it.
    Script& select(int32_t id);
    // Any other lines.
    Script& lines(const std::string& more);
    std::string source() const;
};

// The real as a script's immediate operand (binary32 when passed with ARGI.4 or LOADI.4).
std::string real_operand(double x);

// The binary32 bits of x, as a native returns a real.
int64_t real_bits(double x);

// Reals, vectors and matrices of a kept instance's heap, as binary32 words at offset at.
float heap_real(const ScriptRun& run, uint32_t at);
Vec3 heap_vector(const ScriptRun& run, uint32_t at);
Matrix4 heap_matrix(const ScriptRun& run, uint32_t at);

// Runs the script in a run context of its own (ended afterwards) on this thread and keeps the
// instance, so a test can read its heap.
ScriptRun run_with_context(const Script& script);

// A Module assembled from source and kept for the test.
std::unique_ptr<Module> test_module(const std::string& source);

// A clean world with the probe installed, and the tools every world test uses.
class WorldTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Assembles source into a module file of the program directory and returns its name (unique
    // for the test, as the module cache keeps a name's first module).
    std::string module_file(const std::string& source);
    // The same under a name of the caller's (a script that names its own module).
    static void module_file_named(const std::string& name, const std::string& source);

    // Makes the server module from source for the rest of the test.
    const Module* set_server_module(const std::string& source);

    // A user in user_list, with a connection of kind, released at the end of the test.
    User* add_user(int32_t kind = CONNECTION_INPUT);

    // The events in the user's client queue as (event, a, b, c), oldest first.
    static std::vector<std::vector<int32_t>> queued_client_events(User* user);

    std::vector<std::unique_ptr<User>> users;
    std::unique_ptr<Module> server_module_owned;
    int module_files = 0;
};

// Empties the world: the account table, every entity, the grid, the queued events,
// server_module.
void world_reset();
