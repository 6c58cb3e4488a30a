// Module files and the module cache: parsing the block list and code of a module file, and
// the process-wide tree of loaded modules keyed by file name.
#include "vm/module.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/errors.h"
#include "platform/output.h"
#include "platform/paths.h"

namespace {

// Reads a little-endian 32-bit number; the caller has checked that four bytes remain.
uint32_t read_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

struct ModuleCache {
    std::mutex lock;  // guards root and every node below it
    std::unique_ptr<ModuleCacheNode> root;
};

ModuleCache& cache() {
    static ModuleCache instance;
    return instance;
}

// Byte-wise comparison of names as unsigned bytes; a prefix orders first.
int compare_names(const std::string& a, const std::string& b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    const int c = std::memcmp(a.data(), b.data(), n);
    if (c != 0) return c;
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

std::unique_ptr<Module> module_read(const std::string& path);

}  // namespace

std::unique_ptr<Module> module_parse(const uint8_t* bytes, size_t size) {
    auto module = std::make_unique<Module>();
    size_t pos = 0;
    for (;;) {
        if (size - pos < 4) {
            set_last_error(ERROR_BAD_FORMAT);
            return nullptr;
        }
        const uint32_t length = read_u32(bytes + pos);
        pos += 4;
        if (length == 0) break;
        if (size - pos < length) {
            set_last_error(ERROR_BAD_FORMAT);
            return nullptr;
        }
        ModuleBlock block;
        block.data = std::make_unique<uint8_t[]>(length);
        block.size = length;
        std::memcpy(block.data.get(), bytes + pos, length);
        pos += length;
        module->blocks.push_back(std::move(block));
    }
    module->block_count = static_cast<int32_t>(module->blocks.size());
    module->code_buffer = std::make_unique<uint8_t[]>(size + CODE_PADDING);  // zero-filled
    if (size > pos) std::memcpy(module->code_buffer.get(), bytes + pos, size - pos);
    module->code = module->code_buffer.get();
    module->code_end = module->code + size + 1;
    module->buffer_size = static_cast<uint32_t>(size);
    module->kind = MODULE_KIND_FILE;
    return module;
}

std::unique_ptr<Module> module_load(const std::string& path) {
    try {
        return module_read(path);
    } catch (const std::bad_alloc&) {
        set_last_error(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
}

namespace {
std::unique_ptr<Module> module_read(const std::string& path) {
    struct stat status = {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        set_last_error(ERROR_INVALID_FUNCTION);
        return nullptr;
    }
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        set_last_error(ERROR_INVALID_FUNCTION);
        return nullptr;
    }
    // Module buffer sizes are 32-bit; a larger file cannot be a module.
    const size_t size = static_cast<size_t>(status.st_size);
    if (status.st_size < 0 || size > UINT32_MAX - CODE_PADDING) {
        set_last_error(ERROR_BAD_FORMAT);
        return nullptr;
    }
    std::vector<uint8_t> contents(size);
    if (size > 0 && std::fread(contents.data(), 1, size, file.get()) != size) {
        // The file shrank or could not be read as its status said.
        set_last_error(ERROR_BAD_FORMAT);
        return nullptr;
    }
    return module_parse(contents.data(), size);
}
}  // namespace

std::unique_ptr<Module> module_create_stream(uint32_t buffer_size) {
    auto module = std::make_unique<Module>();
    module->kind = MODULE_KIND_STREAM;
    module->buffer_size = buffer_size;
    return module;
}

void module_unload(std::unique_ptr<Module> module) { module.reset(); }

bool module_name_confined(const std::string& name) {
    return !name.empty() && name[0] != '/' && name.find("..") == std::string::npos;
}

ModuleCacheNode* module_cache_get(const std::string& name) {
    ModuleCache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);

    std::unique_ptr<ModuleCacheNode>* slot = &c.root;
    while (*slot) {
        const int order = compare_names(name, (*slot)->name);
        if (order == 0) return slot->get();
        slot = order < 0 ? &(*slot)->left : &(*slot)->right;
    }

    const std::string& directory = program_directory();
    std::unique_ptr<Module> module;
    if (directory.size() + name.size() + 1 > MODULE_PATH_MAX ||
        name.find('\0') != std::string::npos) {
        set_last_error(ERROR_BAD_FORMAT);
    } else if (!module_name_confined(name)) {
        // Every file the server opens by name lives in the program directory: a name that would
        // lead out of it counts as missing, with the code of a file that cannot be read.
        set_last_error(ERROR_INVALID_FUNCTION);
    } else {
        module = module_load(directory + name);
    }
    if (!module) {
        const uint32_t code = last_error();
        console_report("Can't load module %s!", name.c_str());
        set_last_error(code);
        return nullptr;
    }
    auto node = std::make_unique<ModuleCacheNode>();
    node->name = name;
    node->module = std::move(module);
    *slot = std::move(node);
    return slot->get();
}

void module_cache_clear() {
    ModuleCache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    // Post-order: children are freed before their parent by the unique_ptr chain; an explicit
    // walk keeps deep (degenerate) trees from recursing through destructors.
    std::vector<std::unique_ptr<ModuleCacheNode>> pending;
    if (c.root) pending.push_back(std::move(c.root));
    while (!pending.empty()) {
        std::unique_ptr<ModuleCacheNode> node = std::move(pending.back());
        pending.pop_back();
        if (node->left) pending.push_back(std::move(node->left));
        if (node->right) pending.push_back(std::move(node->right));
        module_unload(std::move(node->module));
    }
}

const ModuleCacheNode* module_cache_root() { return cache().root.get(); }
