// Module files and the module cache: the block list and code of well-formed files, refusal of
// malformed files and over-long names, and a cache that loads each name once and never keeps a
// failure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/output.h"
#include "platform/paths.h"
#include "unit/stdout_capture.h"
#include "unit/test_dirs.h"
#include "vm/module.h"
#include "vm/opcodes.h"

namespace {

// Builds the four bytes by shifting, lowest byte first, so the files come out the same whatever
// the byte order of the host. For example, 10 becomes 0A 00 00 00.
std::string u32(uint32_t n) {
    const char bytes[4] = {static_cast<char>(n), static_cast<char>(n >> 8),
                           static_cast<char>(n >> 16), static_cast<char>(n >> 24)};
    // The explicit length keeps the zero bytes. Without it the string would end at the first zero,
    // and u32(0) would be empty.
    return std::string(bytes, 4);
}

// A module file: each block with its length, the terminator, then the code.
std::string module_file(const std::vector<std::string>& blocks, const std::string& code) {
    std::string file;
    // Blocks given here must not be empty, because a length of 0 is the terminator and the rest
    // would be read as code. One block "abc" without code makes 4 + 3 + 4 = 11 bytes.
    for (const std::string& block : blocks)
        file += u32(static_cast<uint32_t>(block.size())) + block;
    return file + u32(0) + code;
}

// Copies by the stored size instead of looking for a NUL, so blocks holding zero bytes compare in
// full.
std::string block_bytes(const ModuleBlock& block) {
    return std::string(reinterpret_cast<const char*>(block.data.get()), block.size);
}

TEST(ModuleLoad, WellFormedFiles) {
    std::string big(5000, '\0');
    // The pattern changes from byte to byte, so a block copied from a wrong offset, even one byte
    // off, does not match.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    struct Case {
        const char* name;
        std::vector<std::string> blocks;
        std::string code;
    };
    const Case cases[] = {
        {"no blocks, no code: the code is the appended NUL", {}, ""},
        {"one block and empty code", {"abc"}, ""},
        {"blocks of one byte and of kilobytes, in file order",
         {"z", big, std::string(1, '\0')},
         "\xa0"},
        {"code only", {}, std::string("\x05\x01\x07", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = module_file(c.blocks, c.code);
        set_last_error(ERROR_SUCCESS);
        const std::unique_ptr<Module> module = module_load(write_test_file("well.xc", file));
        ASSERT_NE(module, nullptr) << last_error();
        EXPECT_EQ(module->kind, MODULE_KIND_FILE);
        // buffer_size counts the whole file with its headers and terminator, not just the code.
        EXPECT_EQ(module->buffer_size, file.size());
        ASSERT_EQ(module->block_count, static_cast<int32_t>(c.blocks.size()));
        ASSERT_EQ(module->blocks.size(), c.blocks.size());
        for (size_t i = 0; i < c.blocks.size(); ++i) {
            EXPECT_EQ(block_bytes(module->blocks[i]), c.blocks[i]) << "block " << i;
        }
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(module->code), c.code.size()), c.code);
        // The code region as the machine sees it is file size + 1 bytes.
        EXPECT_EQ(module->code_end, module->code + file.size() + 1);
        // Everything after the code up to and past code_end reads as zero (one-byte no-ops),
        // far enough for the longest instruction starting at code_end.
        for (const uint8_t* p = module->code + c.code.size();
             p < module->code_end + MAX_INSTRUCTION_LENGTH; ++p) {
            // With an empty code string this starts at the first code byte, so that row also
            // proves the region begins with a zero.
            ASSERT_EQ(*p, 0) << "at code offset " << (p - module->code);
        }
    }
}

TEST(ModuleLoad, MalformedFilesAreRefusedWithBadFormat) {
    struct Case {
        const char* name;
        std::string file;
    };
    // The rows cut the file at different points of the parse: in a header, in a block's data and
    // in the terminator. The huge length guards against a bounds check that wraps: in 32 bits, 4 +
    // 0xFFFFFFFF is 3, which would seem to lie inside the 11-byte file.
    const Case cases[] = {
        {"empty file", ""},
        {"ends inside the first block header", std::string("\0\0", 2)},
        {"ends inside the terminator", u32(1) + "x" + std::string("\0\0\0", 3)},
        {"ends inside a block", u32(10) + "12345"},
        {"ends right after a block's length", u32(3)},
        {"a length far beyond the file", u32(0xFFFFFFFF) + "abc" + u32(0)},
        {"ends inside the second block", u32(1) + "a" + u32(4) + "bc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_last_error(ERROR_SUCCESS);
        EXPECT_EQ(module_load(write_test_file("bad.xc", c.file)), nullptr);
        EXPECT_EQ(last_error(), ERROR_BAD_FORMAT);
        // The same bytes in a buffer of exactly their size: the parser never reads past it
        // (the sanitizer build checks the bound).
        std::vector<uint8_t> exact(c.file.begin(), c.file.end());
        // The error is reset again so that the code left by module_load cannot satisfy the check
        // on module_parse. For the empty row the pointer passed may be null with size 0.
        set_last_error(ERROR_SUCCESS);
        EXPECT_EQ(module_parse(exact.data(), exact.size()), nullptr);
        EXPECT_EQ(last_error(), ERROR_BAD_FORMAT);
    }
}

// The directory is there because opening one for reading can succeed on Linux while reading from
// it fails, so a loader that checks only the open would miss it.
TEST(ModuleLoad, FilesThatCannotBeReadAreRefusedWithInvalidFunction) {
    const std::string directory = test_program_directory() + "a-directory";
    write_test_file("a-directory/inside", "");
    const std::string paths[] = {test_program_directory() + "no-such-module.xc", directory};
    for (const std::string& path : paths) {
        set_last_error(ERROR_SUCCESS);
        EXPECT_EQ(module_load(path), nullptr) << path;
        EXPECT_EQ(last_error(), ERROR_INVALID_FUNCTION) << path;
    }
}

// A stream has null for both ends of its code range; only its kind and the requested buffer size
// are filled in.
TEST(ModuleStream, HasNoCodeNoBlocksAndItsBufferSize) {
    const std::unique_ptr<Module> module = module_create_stream(1024);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->kind, MODULE_KIND_STREAM);
    EXPECT_EQ(module->buffer_size, 1024u);
    EXPECT_EQ(module->code, nullptr);
    EXPECT_EQ(module->code_end, nullptr);
    EXPECT_EQ(module->block_count, 0);
}

// Every cache test starts from an empty cache.
struct ModuleCacheTest : ::testing::Test {
    void SetUp() override { module_cache_clear(); }
    // The cache outlives a single test, so it is emptied afterwards too and leaves no modules for
    // tests outside this fixture.
    void TearDown() override { module_cache_clear(); }
};

// The cache tests give their files different first code bytes, so this byte tells which file, or
// which version of it, a node holds. The node must not be null.
uint8_t first_code_byte(const ModuleCacheNode* node) { return node->module->code[0]; }

TEST_F(ModuleCacheTest, SameNameGivesTheSameNodeAndTheFileIsReadOnce) {
    write_test_file("once.xc", module_file({}, "\x01"));
    ModuleCacheNode* first = module_cache_get("once.xc");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->name, "once.xc");
    // A changed file is not reloaded.
    write_test_file("once.xc", module_file({"new"}, "\x02"));
    ModuleCacheNode* second = module_cache_get("once.xc");
    EXPECT_EQ(second, first);
    // The second version of the file has code byte 2 and one block, so 1 here and a block count of
    // 0 below show that the first version is still held.
    EXPECT_EQ(first_code_byte(second), 1);
    EXPECT_EQ(second->module->block_count, 0);
}

// The order matters: two gets fail while the file is absent, then the file is written and the
// third get must succeed. A remembered failure would break that last step.
TEST_F(ModuleCacheTest, FailuresAreReportedEachTimeAndNeverCached) {
    ::unlink((test_program_directory() + "later.xc").c_str());
    // One capture spans all three gets, so its text also shows that the successful one prints
    // nothing.
    StdoutCapture capture;
    EXPECT_EQ(module_cache_get("later.xc"), nullptr);
    EXPECT_EQ(last_error(), ERROR_INVALID_FUNCTION);
    EXPECT_EQ(module_cache_get("later.xc"), nullptr);
    EXPECT_EQ(module_cache_root(), nullptr);
    write_test_file("later.xc", module_file({}, "\x03"));
    const ModuleCacheNode* node = module_cache_get("later.xc");
    EXPECT_EQ(capture.text(), "Can't load module later.xc!\nCan't load module later.xc!\n");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(first_code_byte(node), 3);
}

// The header promises 10 bytes and 5 follow. The printed line is the same as for a missing file;
// only the error code tells the two apart.
TEST_F(ModuleCacheTest, MalformedModuleIsReportedWithItsName) {
    write_test_file("broken.xc", u32(10) + "12345");
    StdoutCapture capture;
    EXPECT_EQ(module_cache_get("broken.xc"), nullptr);
    EXPECT_EQ(last_error(), ERROR_BAD_FORMAT);
    EXPECT_EQ(capture.text(), "Can't load module broken.xc!\n");
}

// This needs a file system that distinguishes case. Elsewhere the second write would replace the
// first file and both nodes would hold 5.
TEST_F(ModuleCacheTest, NamesDifferingOnlyInCaseAreDifferentModules) {
    write_test_file("Case.xc", module_file({}, "\x04"));
    write_test_file("case.xc", module_file({}, "\x05"));
    const ModuleCacheNode* upper = module_cache_get("Case.xc");
    const ModuleCacheNode* lower = module_cache_get("case.xc");
    ASSERT_NE(upper, nullptr);
    ASSERT_NE(lower, nullptr);
    EXPECT_NE(upper, lower);
    EXPECT_EQ(first_code_byte(upper), 4);
    EXPECT_EQ(first_code_byte(lower), 5);
}

// The order of the gets fixes the shape: "m" becomes the root, "a" goes left, "\xe9t" right, and
// "ab" left and then right of "a". Compared as signed chars, 0xE9 would be -23 and land on the
// left.
TEST_F(ModuleCacheTest, TreeIsOrderedByUnsignedBytesWithPrefixesFirst) {
    // "\xe9" is above every ASCII letter as an unsigned byte; "a" orders before "ab".
    for (const char* name : {"m", "a", "\xe9t", "ab"}) {
        write_test_file(name, module_file({}, ""));
        ASSERT_NE(module_cache_get(name), nullptr) << name;
    }
    const ModuleCacheNode* root = module_cache_root();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->name, "m");
    ASSERT_NE(root->left, nullptr);
    EXPECT_EQ(root->left->name, "a");
    EXPECT_EQ(root->left->left, nullptr);
    ASSERT_NE(root->left->right, nullptr);
    EXPECT_EQ(root->left->right->name, "ab");
    ASSERT_NE(root->right, nullptr);
    EXPECT_EQ(root->right->name, "\xe9t");
}

TEST_F(ModuleCacheTest, PathsThatDoNotFitTheBufferAreRefusedWithBadFormat) {
    // Room for the name once the program directory and the closing NUL are taken from the path
    // buffer. With a directory of 20 characters and a buffer of 1024, that is 1003.
    const size_t room = MODULE_PATH_MAX - 1 - program_directory().size();
    struct Case {
        std::string name;
        uint32_t error;
    };
    const Case cases[] = {
        // A path of 1023 characters fits (the file cannot exist: the name is too long for it).
        {std::string(room, 'n'), ERROR_INVALID_FUNCTION},
        {std::string(room + 1, 'n'), ERROR_BAD_FORMAT},
        {std::string(4 * MODULE_PATH_MAX, 'n'), ERROR_BAD_FORMAT},
        {std::string("once.xc\0tail", 12), ERROR_BAD_FORMAT},
    };
    // This file gives the row with the embedded NUL its meaning: cut at the NUL, the name would be
    // "once.xc" and the load would succeed.
    write_test_file("once.xc", module_file({}, ""));
    for (const Case& c : cases) {
        StdoutCapture capture;
        set_last_error(ERROR_SUCCESS);
        EXPECT_EQ(module_cache_get(c.name), nullptr) << c.name.size();
        EXPECT_EQ(last_error(), c.error) << c.name.size();
        // The report names the module (as far as a console line holds it).
        const std::string report = "Can't load module " + std::string(c.name.c_str()) + "!";
        // The expected text is cut before the newline is added, so even a shortened report ends
        // its line.
        EXPECT_TRUE(capture.text() == report.substr(0, CONSOLE_REPORT_MAX) + "\n");
    }
    EXPECT_EQ(module_cache_root(), nullptr);
}

TEST_F(ModuleCacheTest, NamesThatLeadOutOfTheProgramDirectoryCountAsMissing) {
    // Both files exist, so the absolute name and "sub/../inside.xc" would load if only the
    // presence of a file were checked.
    write_test_file("inside.xc", module_file({}, ""));
    write_test_file("sub/inside.xc", module_file({}, ""));
    const std::string names[] = {
        test_program_directory() + "inside.xc",  // absolute, although it names a file inside
        "/etc/passwd",
        "../inside.xc",
        "sub/../inside.xc",
        "..",
        "name..xc",
    };
    for (const std::string& name : names) {
        StdoutCapture capture;
        set_last_error(ERROR_SUCCESS);
        EXPECT_EQ(module_cache_get(name), nullptr) << name;
        EXPECT_EQ(last_error(), ERROR_INVALID_FUNCTION) << name;
        EXPECT_EQ(capture.text(), "Can't load module " + name + "!\n");
    }
    EXPECT_EQ(module_cache_root(), nullptr);
    // A subdirectory by itself is allowed; this get also shows that the refusals above did not
    // come from missing files.
    EXPECT_NE(module_cache_get("sub/inside.xc"), nullptr);
}

TEST_F(ModuleCacheTest, ConcurrentFirstGetsShareOneNode) {
    write_test_file("shared.xc", module_file({}, "\x06"));
    constexpr int kThreads = 8;
    std::vector<ModuleCacheNode*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // Each thread writes its own element of a vector sized beforehand, so the writes need no
        // lock. The index is captured by value because the loop goes on changing it.
        threads.emplace_back([&seen, i] { seen[i] = module_cache_get("shared.xc"); });
    }
    for (std::thread& t : threads) t.join();
    ASSERT_NE(seen[0], nullptr);
    for (ModuleCacheNode* node : seen) EXPECT_EQ(node, seen[0]);
    // Equal pointers alone would not reveal a second node left in the tree, so the root must have
    // no children.
    const ModuleCacheNode* root = module_cache_root();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->left, nullptr);
    EXPECT_EQ(root->right, nullptr);
}

}  // namespace
