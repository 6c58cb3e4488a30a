// The client's native table: what a world's routed code may call on a user's machine, what it
// may not (files, streams, the environment, commands, the process), and print_line with its
// text made visible.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client_natives.h"
#include "natives/native_index.h"
#include "unit/client_support.h"
#include "unit/test_dirs.h"

namespace {

TEST(ClientNatives, TheTableOffersOnlyWhatTheServerLetsReceivedCodeDoAndPrintLine) {
    const NativeTable& table = client_native_table();
    // The loop indexes the slots by each entry's number, so a table of another size has to end the
    // test here.
    ASSERT_EQ(table.count, NATIVE_COUNT);
    for (const NativeEntry& entry : NATIVE_INDEX) {
        const NativeSlot& slot = table.slots[static_cast<size_t>(entry.number)];
        EXPECT_EQ(slot.refused_result, entry.refused_result) << entry.name;
        if (!client_offers(entry.number)) {
            EXPECT_EQ(slot.access, NATIVE_REFUSED) << entry.name;
            continue;
        }
        EXPECT_EQ(slot.access, NATIVE_ALLOWED) << entry.name;
        if (std::string(entry.name) == "print_line") continue;  // the client's own
        // An offered native is the very function in the index and must be allowed there too:
        // print_line aside, the client offers nothing that the server refuses.
        EXPECT_EQ(slot.fn, entry.fn) << entry.name;
        EXPECT_EQ(entry.access, NATIVE_ALLOWED) << entry.name << " is refused on the server";
    }
    // The loop above takes client_offers at its word, so a wrong answer there could agree with a
    // table that is wrong in the same way. These two lists name the natives outright.
    for (const char* name : {"print_line", "strlen", "sprintf", "sin", "rand", "time", "malloc"}) {
        EXPECT_TRUE(client_offers(native_number(name))) << name;
    }
    for (const char* name : {"fopen",
                             "remove",
                             "rename",
                             "tmpfile",
                             "tmpnam",
                             "fputs",
                             "printf",
                             "puts",
                             "getchar",
                             "perror",
                             "system",
                             "getenv",
                             "exit",
                             "abort",
                             "atexit",
                             "nop",
                             "user_send_key",
                             "user_send_message",
                             "event_get_text1",
                             "entity_open",
                             "account_add",
                             "server_shutdown",
                             "world_get_frozen"}) {
        EXPECT_FALSE(client_offers(native_number(name))) << name;
    }
}

// Routed code that calls native with the arguments and prints its result (sprintf "%d").
std::string call_and_print(const char* native, const std::string& arguments) {
    // The result goes through r3: sprintf takes the target 2000, the format at 3000 and r3, in
    // that order, and print_line shows the text at 2000. Arguments that need strings put them at
    // 100 and 600, clear of both. Every native's result is popped, so these calls leave nothing on
    // the value stack.
    return arguments + "NATIVE " + native + "\nPOP.8 r3\n" + put_string(3000, "%d") +
           "ARGI.4 2000\nARGI.4 3000\nARGR.4 r3\nNATIVE sprintf\nPOP.8 r0\n"
           "ARGI.4 2000\nNATIVE print_line\nPOP.8 r0\n";
}

TEST(ClientNatives, RoutedCodeCannotTouchFilesCommandsTheEnvironmentOrTheProcess) {
    const std::filesystem::path dir = test_program_directory();
    const std::string kept = (dir / "kept.txt").string();
    // The temporary stream closes at the end of this statement, so the text is written before the
    // routed code runs.
    std::ofstream(kept) << "mine";
    const std::string made = (dir / "made.txt").string();
    struct Case {
        const char* native;
        std::string arguments;
        const char* result;  // the refused call's failure value
    };
    // Each expected text is the failure value after "%d": a null pointer for fopen and getenv,
    // nonzero for remove, rename and system, -1 for puts. For exit and abort, a printed 0 shows
    // that the call returned.
    const Case cases[] = {
        {"fopen", put_string(100, made) + put_string(600, "w") + "ARGI.4 100\nARGI.4 600\n", "0"},
        {"remove", put_string(100, kept) + "ARGI.4 100\n", "1"},
        {"rename", put_string(100, kept) + put_string(600, made) + "ARGI.4 100\nARGI.4 600\n", "1"},
        {"system", put_string(100, "touch " + made) + "ARGI.4 100\n", "1"},
        {"getenv", put_string(100, "PATH") + "ARGI.4 100\n", "0"},
        {"puts", put_string(100, "to the terminal") + "ARGI.4 100\n", "-1"},
        {"exit", "", "0"},
        {"abort", "", "0"},
    };
    std::string source;
    std::vector<std::string> expected;
    // All the calls share one stream, so a native that ended the run would cost every line after
    // it.
    for (const Case& c : cases) {
        source += call_and_print(c.native, c.arguments);
        expected.push_back(c.result);
    }
    source += put_string(100, "the run went on") + "ARGI.4 100\nNATIVE print_line\nPOP.8 r0\n";
    expected.push_back("the run went on");
    uint32_t code = 99;
    EXPECT_EQ(execute_on_client(stream_of(source), &code), expected);
    EXPECT_EQ(code, 0u);
    // The fopen with "w", the rename or the touch would each have created made.txt; the remove or
    // the rename would have taken kept.txt away.
    EXPECT_FALSE(std::filesystem::exists(made));
    EXPECT_TRUE(std::filesystem::exists(kept));
}

TEST(ClientNatives, RoutedCodeComputesAndPrintsWithTheNativesOffered) {
    const std::string source = put_string(100, "Alice") + put_string(200, "%s has %d coins") +
                               "ARGI.4 100\nNATIVE strlen\nPOP.8 r4\n"
                               "ARGI.4 300\nARGI.4 200\nARGI.4 100\nARGR.4 r4\n"
                               "NATIVE sprintf\nPOP.8 r0\n"
                               "ARGI.4 300\nNATIVE print_line\nPOP.8 r0\n";
    EXPECT_EQ(execute_on_client(stream_of(source)), std::vector<std::string>{"Alice has 5 coins"});
}

TEST(ClientNatives, PrintLineRefusesWhatIsNotAString) {
    // No argument, an address outside the heap, and a text without its NUL at the heap's end:
    // nothing is printed but the results, 1 each.
    const std::string source = call_and_print("print_line", "") +
                               call_and_print("print_line", "ARGI.4 99999\n") +
                               "LOADI.4 r1, 10239\nLOADI.4 r2, 65\nSTORER.1 r1, r2\n" +
                               call_and_print("print_line", "ARGI.4 10239\n");
    // Each 1 is printed by the valid print_line that ends call_and_print. In the last case the
    // byte 65 sits at the heap's end, so a search for its NUL would leave the heap.
    EXPECT_EQ(execute_on_client(stream_of(source)), (std::vector<std::string>{"1", "1", "1"}));
}

TEST(ClientNatives, TextIsShownWithItsControlCharactersMadeVisible) {
    struct Case {
        std::string text;
        std::string shown;
    };
    // A control byte shows as ^ and the byte with 0x40 flipped: 0x0A gives J, 0x1B gives [ and
    // 0x7F gives ?. C1 controls and malformed UTF-8 are written out byte by byte in hex. The C1
    // row splits its literal because the escape \x9b would otherwise take in the digits 31.
    const Case cases[] = {
        {"plain text ~ ^", "plain text ~ ^"},
        {"two\nlines\r", "two^Jlines^M"},
        {"\x1b[31mred\x1b[0m", "^[[31mred^[[0m"},
        {std::string("\x01\x7f", 2), "^A^?"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82"},
        {"\xc2\x9b"
         "31m",
         "\\xC2\\x9B31m"},                    // a C1 control (CSI) in UTF-8
        {"\x9b", "\\x9B"},                    // a lone byte that is not UTF-8
        {"\xc0\xaf", "\\xC0\\xAF"},           // an overlong form
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},  // a surrogate
        {"\xe2\x82", "\\xE2\\x82"},           // cut short
    };
    for (const Case& c : cases) EXPECT_EQ(visible_text(c.text), c.shown) << c.text;
}

}  // namespace
