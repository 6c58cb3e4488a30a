// The password natives: password_hash writes a salted, self-describing hash that
// password_check accepts for the same password only; bad places, strings and stored hashes fail
// without writing anything.
#include <gtest/gtest.h>

#include <string>

#include "platform/errors.h"
#include "unit/native_heap.h"
#include "unit/native_script.h"

namespace {

constexpr int64_t PASSWORD = 64;  // heap offsets of the script's texts
constexpr int64_t OTHER = 96;
constexpr int64_t HASH = 200;
constexpr int64_t SECOND_HASH = 400;

std::string texts() {
    return ".string password \"correct horse\"\n.string other \"correct house\"\n"
           "        HEAPINIT 1023\n"
           "        LOADI.4 r1, 64\n        LOADI.4 r2, password\n        BLOCKCOPY r1, r2\n"
           "        LOADI.4 r1, 96\n        LOADI.4 r2, other\n        BLOCKCOPY r1, r2\n";
}

TEST(NativesPassword, AHashMatchesItsPasswordOnly) {
    const ScriptRun run =
        run_script(texts() + native_call_lines("password_hash", {PASSWORD, HASH}) +
                   native_call_lines("password_hash", {PASSWORD, SECOND_HASH}) +
                   native_call_lines("password_check", {PASSWORD, HASH}) +
                   native_call_lines("password_check", {OTHER, HASH}) +
                   native_call_lines("password_check", {PASSWORD, SECOND_HASH}) + "        RET\n");
    ASSERT_EQ(run.exit_code, ERROR_SUCCESS);
    EXPECT_EQ(native_results(run), (std::vector<int64_t>{0, 0, 0, 1, 0}));
    const std::string hash = heap_text(run, HASH);
    const std::string second = heap_text(run, SECOND_HASH);
    EXPECT_EQ(hash.rfind("$y$", 0), 0u) << hash;  // yescrypt, self-describing
    EXPECT_LT(hash.size(), 128u);
    EXPECT_EQ(hash.find("correct"), std::string::npos);
    EXPECT_NE(hash, second);  // a fresh salt each time
}

TEST(NativesPassword, TheDestinationMayBeThePasswordItself) {
    // The hash is written over the password it was made from, after the password was read.
    const ScriptRun run =
        run_script(texts() + native_call_lines("password_hash", {OTHER, OTHER}) +
                   "        LOADI.4 r1, 500\n        LOADI.4 r2, other\n"
                   "        BLOCKCOPY r1, r2\n" +
                   native_call_lines("password_check", {500, OTHER}) + "        RET\n");
    EXPECT_EQ(native_results(run), (std::vector<int64_t>{0, 0}));
    EXPECT_EQ(heap_text(run, OTHER).rfind("$y$", 0), 0u);
}

TEST(NativesPassword, BadArgumentsFailAndWriteNothing) {
    struct Case {
        const char* native;
        std::vector<int64_t> args;
        uint32_t error;
    };
    const Case cases[] = {
        {"password_hash", {PASSWORD}, ERROR_SUCCESS},                     // too few arguments
        {"password_hash", {PASSWORD, 10240 - 127}, ERROR_ACCESS_DENIED},  // 128 bytes not there
        {"password_hash", {5000000, HASH}, ERROR_ACCESS_DENIED},          // a bad password
        {"password_hash", {PASSWORD, 0}, ERROR_SUCCESS},                  // no place
        {"password_check", {PASSWORD}, ERROR_SUCCESS},
        {"password_check", {PASSWORD, 5000000}, ERROR_ACCESS_DENIED},
        {"password_check", {PASSWORD, OTHER}, ERROR_INVALID_DATA},  // not a hash
        {"password_check", {PASSWORD, 900}, ERROR_INVALID_DATA},    // an empty stored hash
    };
    for (const Case& c : cases) {
        const ScriptRun run =
            run_script(texts() + native_call_lines(c.native, c.args) + REPORT_LAST_ERROR);
        EXPECT_EQ(native_results(run), (std::vector<int64_t>{1})) << c.native << " " << c.args[0];
        EXPECT_EQ(run.exit_code, c.error) << c.native << " " << c.args.size();
        EXPECT_EQ(heap_text(run, HASH), "") << c.native;
        EXPECT_EQ(run.instance->heap[10240 - 127], 0) << c.native;
    }
}

}  // namespace
