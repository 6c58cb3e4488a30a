// The world data block under its leaf lock.
#include "natives/world_data.h"

#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

namespace {

struct WorldData {
    std::mutex lock;  // world_data_lock
    std::vector<uint8_t> bytes;
};

WorldData& world_data() {
    static WorldData data;
    return data;
}

bool range_ok(size_t size, int64_t offset, int64_t n) {
    return offset >= 0 && n >= 0 && offset <= static_cast<int64_t>(size) &&
           n <= static_cast<int64_t>(size) - offset;
}

}  // namespace

int world_data_resize(int64_t n) {
    if (n < 0 || n > WORLD_DATA_MAX) return 1;
    WorldData& data = world_data();
    std::lock_guard<std::mutex> guard(data.lock);
    const auto size = static_cast<size_t>(n);
    try {
        if (size < data.bytes.size() / 2) {
            // A block that shrinks much gives its memory back.
            std::vector<uint8_t> kept(data.bytes.begin(), data.bytes.begin() + n);
            data.bytes.swap(kept);
        } else {
            // A vector that cannot grow is left as it was; the bytes it adds are zero, so a
            // grown block never shows old memory.
            data.bytes.resize(size);
        }
    } catch (const std::bad_alloc&) {
        return 1;
    } catch (const std::length_error&) {
        return 1;
    }
    return 0;
}

int world_data_read(int64_t offset, int64_t n, uint8_t* dst) {
    WorldData& data = world_data();
    std::lock_guard<std::mutex> guard(data.lock);
    if (!range_ok(data.bytes.size(), offset, n)) return 1;
    if (n > 0) std::memcpy(dst, data.bytes.data() + offset, static_cast<size_t>(n));
    return 0;
}

int world_data_write(int64_t offset, int64_t n, const uint8_t* src) {
    WorldData& data = world_data();
    std::lock_guard<std::mutex> guard(data.lock);
    if (!range_ok(data.bytes.size(), offset, n)) return 1;
    if (n > 0) std::memcpy(data.bytes.data() + offset, src, static_cast<size_t>(n));
    return 0;
}

int64_t world_data_size() {
    WorldData& data = world_data();
    std::lock_guard<std::mutex> guard(data.lock);
    return static_cast<int64_t>(data.bytes.size());
}

void world_data_reset() {
    WorldData& data = world_data();
    std::lock_guard<std::mutex> guard(data.lock);
    std::vector<uint8_t>().swap(data.bytes);
}
