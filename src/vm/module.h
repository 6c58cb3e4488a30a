// Modules: a compiled script's data blocks and code, loaded from a module file, and the module
// cache that keeps every loaded module under its file name until shutdown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

inline constexpr int32_t MODULE_KIND_FILE = 0;
inline constexpr int32_t MODULE_KIND_STREAM = 1;

// Longest path (including its terminating NUL) that the module cache builds.
inline constexpr size_t MODULE_PATH_MAX = 1024;

// Bytes allocated behind the code region: the code buffer is file size + 2 zero bytes (the
// appended NUL and the byte at code_end), plus room for the operands of the longest
// instruction, so an instruction that starts at or before code_end always reads defined zeros.
inline constexpr size_t CODE_PADDING = 2 + 16;

struct ModuleBlock {
    std::unique_ptr<uint8_t[]> data;  // zero-filled, exactly size bytes
    uint32_t size = 0;
};

// A loaded module. Read-only after loading; any number of instances on any threads share it.
struct Module {
    std::unique_ptr<uint8_t[]> code_buffer;  // owns the code; null for a stream module
    const uint8_t* code = nullptr;           // first code byte; null for a stream module
    const uint8_t* code_end = nullptr;       // code + file size + 1: the code-range bound
    std::vector<ModuleBlock> blocks;         // data blocks in file order
    int32_t block_count = 0;
    int32_t kind = MODULE_KIND_FILE;
    uint32_t buffer_size = 0;  // file size, or a stream module's stream buffer size
};

// Builds a file module from the whole contents of a module file. Refuses (null,
// ERROR_BAD_FORMAT) a file that ends inside a block header or a block.
std::unique_ptr<Module> module_parse(const uint8_t* bytes, size_t size);

// Reads a module file by its full path. Null with the thread's last error set on failure.
std::unique_ptr<Module> module_load(const std::string& path);

// A stream module: no code, no blocks; buffer_size is the size of its instances' stream buffer.
std::unique_ptr<Module> module_create_stream(uint32_t buffer_size);

void module_unload(std::unique_ptr<Module> module);

// A node of the module cache's tree (an unbalanced binary search tree ordered by byte-wise
// comparison of names). The tree owns its nodes, their names and their modules.
struct ModuleCacheNode {
    std::unique_ptr<ModuleCacheNode> left;
    std::unique_ptr<ModuleCacheNode> right;
    std::string name;
    std::unique_ptr<Module> module;
};

// True when the name stays inside the program directory: not empty, not absolute, and without
// "..".
bool module_name_confined(const std::string& name);

// Returns the cached module of that name, loading it from program_directory + name on first
// use. Null (after reporting "Can't load module %s!") when it cannot be loaded or its name is
// not confined to the program directory; failures are not cached. Serialised by the cache's
// own lock.
ModuleCacheNode* module_cache_get(const std::string& name);

// Frees the whole cache (shutdown, when no script runs any more).
void module_cache_clear();

// The root of the cache's tree, for inspection.
const ModuleCacheNode* module_cache_root();
