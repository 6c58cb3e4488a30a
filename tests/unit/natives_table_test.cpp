// The native table: the fixed registration order, the natives registered twice, the nop
// numbers, the full table refusing a registration, and what instructions received over a
// connection may call, which native_call decides before the native runs.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "natives/native_index.h"
#include "platform/errors.h"
#include "unit/script_harness.h"

namespace {

TEST(NativesTable, NumbersFollowTheIndexTableInRegistrationOrder) {
    ASSERT_EQ(native_count(), NATIVE_COUNT);
    for (int i = 0; i < NATIVE_COUNT; ++i) {
        EXPECT_EQ(NATIVE_INDEX[i].number, i);
        EXPECT_EQ(native_table().slots[i].fn, NATIVE_INDEX[i].fn) << i;
    }
    struct Fixed {
        int number;
        const char* name;
    };
    // clang-format off
    const Fixed fixed[] = {
        {0, "isalnum"},    {12, "toupper"},       {13, "acos"},
        {34, "fmod"},      {35, "remove"},        {41, "fopen"},
        {45, "fprintf"},   {60, "puts"},          {88, "getenv"},
        {89, "system"},    {92, "abs"},           {94, "labs"},
        {96, "memcpy"},    {116, "strlen"},       {125, "strftime"},
        {138, "piece_add"}, {142, "entity_open"}, {196, "print_line"},
        {205, "user_refuse"}, {210, "user_login"}, {230, "world_set_frozen"},
        {235, "world_setup"}, {244, "entity_queue_event"}, {246, "user_take_avatar"},
        {247, "server_shutdown"},
    };
    // clang-format on
    for (const Fixed& f : fixed) EXPECT_STREQ(native_name(f.number), f.name) << f.number;
    EXPECT_EQ(native_name(NATIVE_COUNT), nullptr);
    EXPECT_EQ(native_name(-1), nullptr);
}

TEST(NativesTable, FiveNativesAreRegisteredTwice) {
    const std::pair<int, int> twice[] = {
        {142, 231}, {143, 232}, {144, 233}, {156, 234}, {196, 197}};
    for (const auto& [first, second] : twice) {
        EXPECT_STREQ(native_name(first), native_name(second));
        EXPECT_EQ(NATIVE_INDEX[first].fn, NATIVE_INDEX[second].fn) << second;
        EXPECT_EQ(NATIVE_INDEX[first].access, NATIVE_INDEX[second].access) << second;
        // A name stands for its first number.
        EXPECT_EQ(native_number(native_name(second)), first);
    }
}

std::unique_ptr<Instance> bare_instance(const Module* module) {
    return instance_create(module, 256, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
}

TEST(NativesTable, NopNumbersReturnZeroAndChangeNothing) {
    std::vector<int> nops = {93, 95, 203, 204, 209, 245};
    for (int i = 128; i <= 137; ++i) nops.push_back(i);
    const std::unique_ptr<Module> module = assemble_module("RET\n");
    ASSERT_TRUE(module);
    const std::unique_ptr<Instance> instance = bare_instance(module.get());
    ASSERT_TRUE(instance);
    const std::vector<uint8_t> heap = instance->heap;
    const Value args[] = {1, 0xFFFFFFFF, 100, 0x123456789};
    for (const int n : nops) {
        EXPECT_STREQ(native_name(n), "nop") << n;
        set_last_error(ERROR_ACCESS_DENIED);  // native_call clears it first
        for (const int argc : {0, 4}) {
            EXPECT_EQ(native_call(n, instance.get(), argc, args), 0u) << n;
            EXPECT_EQ(last_error(), ERROR_SUCCESS) << n;
        }
    }
    EXPECT_EQ(instance->heap, heap);
    EXPECT_TRUE(instance->heap_blocks.empty());
    EXPECT_TRUE(instance->value_stack.empty());

    // From a script: each nop's result is pushed and the run ends normally.
    const ScriptRun run = run_script("ARGI.4 7\nNATIVE 93\nNATIVE 245\nARGI.1 1\nNATIVE 137\n");
    EXPECT_EQ(run.exit_code, ERROR_SUCCESS);
    EXPECT_EQ(run.stack(), (std::vector<Value>{0, 0, 0}));
}

Value unreached_native(Instance*, int32_t, const Value*) { return 0; }

TEST(NativesTable, TheFullTableRefusesTheNextRegistration) {
    // A table of its own: the server's table stays as start-up left it.
    auto table = std::make_unique<NativeTable>();
    for (int i = 0; i < NATIVE_TABLE_SIZE; ++i) {
        ASSERT_EQ(native_register(*table, native_nop), i);
    }
    set_last_error(ERROR_SUCCESS);
    EXPECT_EQ(native_register(*table, unreached_native), 0);
    EXPECT_EQ(last_error(), ERROR_BAD_ENVIRONMENT);
    EXPECT_EQ(table->count, NATIVE_TABLE_SIZE);
    EXPECT_EQ(table->slots[0].fn, native_nop);
    EXPECT_EQ(table->slots[NATIVE_TABLE_SIZE - 1].fn, native_nop);
}

// Puts a recorder into a native's slot for the life of the object (the slot's access column is
// kept), so a test sees whether native_call ran the native at all.
struct SlotRecorder {
    int number;
    NativeSlot saved;
    static inline int calls = 0;

    explicit SlotRecorder(int n) : number(n), saved(native_table().slots[n]) {
        calls = 0;
        native_table().slots[n].fn = &record;
    }
    ~SlotRecorder() { native_table().slots[number] = saved; }

    static Value record(Instance*, int32_t, const Value*) {
        ++calls;
        return 42;
    }
};

// What received code may call, written from the list of what a connected user may do rather
// than from the index table, so that a wrong row cannot pass by restating itself.
enum class Received { ALLOWED, OWN_AVATAR, REFUSED };

Received received_access(int n) {
    struct Range {
        int first, last;
        Received access;
    };
    constexpr Received A = Received::ALLOWED;
    constexpr Received O = Received::OWN_AVATAR;
    const Range ranges[] = {
        {0, 34, A},     // character classes, case, mathematics
        {49, 50, A},    // sprintf, sscanf
        {73, 84, A},    // conversions, rand, srand, heap allocation
        {86, 86, A},    // atexit: the run's own exit list
        {90, 125, A},   // bsearch, qsort, abs, labs, strings and memory, time
        {128, 137, A},  // nop
        {142, 144, O},  // entity_open, entity_close, entity_select
        {147, 150, O},  // entity_id, the module names, entity_get_name
        {153, 153, O},  // piece_get_location
        {155, 156, O},  // piece_get_velocity, piece_select
        {163, 163, O},  // entity_get_mass
        {165, 165, O},  // entity_get_elasticity
        {167, 167, O},  // entity_get_speed
        {169, 169, O},  // piece_get_orientation
        {171, 171, O},  // piece_get_spin
        {173, 173, O},  // entity_get_active
        {175, 175, O},  // entity_get_render_active
        {177, 177, O},  // entity_get_stationary
        {179, 179, O},  // entity_get_global
        {181, 181, O},  // entity_get_owner
        {188, 188, A},  // user_send_key
        {190, 190, A},  // user_send_message
        {192, 192, A},  // user_click
        {194, 195, A},  // event_get_text1, event_get_text2
        {198, 198, O},  // entity_write_user
        {200, 202, A},  // the matrices
        {203, 204, A},  // nop
        {206, 206, A},  // user_get_avatar
        {209, 209, A},  // nop
        {223, 223, O},  // entity_get_note
        {229, 229, A},  // world_get_frozen
        {231, 234, O},  // entity_open, entity_close, entity_select, piece_select again
        {236, 239, A},  // world and zone sizes
        {242, 242, O},  // piece_get_angular_speed
        {245, 245, A},  // nop
    };
    for (const Range& r : ranges) {
        if (r.first <= n && n <= r.last) return r.access;
    }
    return Received::REFUSED;
}

TEST(NativesTable, ReceivedCodeMayCallOnlyTheAllowedNatives) {
    const std::unique_ptr<Module> module = assemble_module("RET\n");
    ASSERT_TRUE(module);
    const std::unique_ptr<Instance> instance = bare_instance(module.get());
    ASSERT_TRUE(instance);
    const Value args[] = {16, 32, 2, 0};

    int allowed = 0;
    int own_avatar = 0;
    for (int n = 0; n < NATIVE_COUNT; ++n) {
        const Received expected = received_access(n);
        const NativeAccess access = NATIVE_INDEX[n].access;
        EXPECT_EQ(access == NATIVE_ALLOWED, expected == Received::ALLOWED) << n;
        EXPECT_EQ(access == NATIVE_OWN_AVATAR, expected == Received::OWN_AVATAR) << n;
        allowed += expected == Received::ALLOWED;
        own_avatar += expected == Received::OWN_AVATAR;

        // Received code: an allowed native runs; any other does nothing, not even look at its
        // arguments, and fails with its row's failure value (the avatar rows too, until there
        // is an avatar to check against).
        const SlotRecorder recorder(n);
        instance->executing_received = 1;
        set_last_error(ERROR_INVALID_DATA);
        const Value result = native_call(n, instance.get(), 4, args);
        if (expected == Received::ALLOWED) {
            EXPECT_EQ(result, 42u) << n;
            EXPECT_EQ(SlotRecorder::calls, 1) << n;
            EXPECT_EQ(last_error(), ERROR_SUCCESS) << n;
        } else {
            EXPECT_EQ(result, NATIVE_INDEX[n].refused_result) << n;
            EXPECT_EQ(SlotRecorder::calls, 0) << n;
            EXPECT_EQ(last_error(), ERROR_ACCESS_DENIED) << n;
        }
        // The server's own code calls every native.
        instance->executing_received = 0;
        EXPECT_EQ(native_call(n, instance.get(), 4, args), 42u) << n;
    }
    // 0-34, 49-50, 73-84, 86, 90-125, 14 nops, 3 matrices, 6 user actions, 5 world readers;
    // on the avatar: 3 + 3 selection, 4 entity readers, 2 + 2 pieces, 3 + 2 motion readers,
    // 5 flag and owner readers, the note, the angular speeds, entity_write_user.
    EXPECT_EQ(allowed, 35 + 2 + 12 + 1 + 36 + 14 + 3 + 6 + 5);
    EXPECT_EQ(own_avatar, 6 + 4 + 4 + 5 + 5 + 1 + 1 + 1);
    // A slot that no row filled refuses too.
    EXPECT_EQ(NativeSlot{}.access, NATIVE_REFUSED);
}

TEST(NativesTable, ARefusedNativeReturnsItsUsualFailureValue) {
    struct Failure {
        int number;
        int64_t value;
    };
    const Failure failures[] = {
        {35, 1},   {36, 1},  {37, 0},   {38, 0},   {39, -1},  {41, 0},  {42, 0},  {45, -1},
        {47, 0},   {48, 0},  {51, -1},  {52, 0},   {57, 0},   {60, -1}, {64, 1},  {66, 1},
        {68, 0},   {85, 0},  {87, 0},   {88, 0},   {89, 1},   {126, 1}, {127, 1}, {138, 1},
        {142, 1},  {145, 0}, {147, -1}, {181, -1}, {196, 1},  {198, 1}, {206, 0}, {212, -1},
        {213, -1}, {215, 0}, {219, -1}, {221, 0},  {222, -1}, {247, 1},
    };
    for (const Failure& f : failures) {
        EXPECT_EQ(NATIVE_INDEX[f.number].refused_result, static_cast<Value>(f.value)) << f.number;
    }
}

}  // namespace
