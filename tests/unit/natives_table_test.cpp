// The native table: the fixed registration order, the natives registered twice, the nop
// numbers, the full table refusing a registration, and the refusal of the host natives for
// instructions received over a connection, applied by native_call before the native runs.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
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
    const std::pair<int, int> twice[] = {{142, 231}, {143, 232}, {144, 233}, {156, 234},
                                         {196, 197}};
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
    for (int i = 126; i <= 137; ++i) nops.push_back(i);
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

TEST(NativesTable, HostNativesRefuseReceivedCodeBeforeTheyRun) {
    struct Host {
        int number;
        Value failure;
    };
    const Host hosts[] = {{35, 1}, {36, 1}, {37, 0}, {38, 0},
                          {41, 0}, {42, 0}, {88, 0}, {89, 1}};
    std::set<int> host_numbers;
    for (const Host& h : hosts) host_numbers.insert(h.number);
    for (int i = 0; i < NATIVE_COUNT; ++i) {
        EXPECT_EQ(NATIVE_INDEX[i].access == NATIVE_HOST, host_numbers.count(i) == 1) << i;
    }

    const std::unique_ptr<Module> module = assemble_module(".string name \"f.txt\"\nRET\n");
    ASSERT_TRUE(module);
    const std::unique_ptr<Instance> instance = bare_instance(module.get());
    ASSERT_TRUE(instance);
    std::memcpy(instance->heap.data() + 16, "f.txt", 6);
    std::memcpy(instance->heap.data() + 32, "w", 2);
    const Value args[] = {16, 32, 2};  // valid references for every one of them

    for (const Host& h : hosts) {
        const SlotRecorder recorder(h.number);
        instance->executing_received = 1;
        EXPECT_EQ(native_call(h.number, instance.get(), 3, args), h.failure) << h.number;
        EXPECT_EQ(last_error(), ERROR_ACCESS_DENIED) << h.number;
        EXPECT_EQ(SlotRecorder::calls, 0) << h.number;

        // The same native from module code runs.
        instance->executing_received = 0;
        EXPECT_EQ(native_call(h.number, instance.get(), 3, args), 42u) << h.number;
        EXPECT_EQ(SlotRecorder::calls, 1) << h.number;
    }

    // Every other native stays callable from received code.
    instance->executing_received = 1;
    for (const int n : {39, 47, 54, 93, 116, 196}) {
        const SlotRecorder recorder(n);
        native_call(n, instance.get(), 3, args);
        EXPECT_EQ(SlotRecorder::calls, 1) << n;
    }
}

}  // namespace
