// bsearch and qsort on arrays in the heap. Their comparisons would call script code at the
// comparison offset; they go through the script-callback routine, which runs nothing and yields
// 0, so every comparison says "equal".
#include <algorithm>
#include <cstdint>

#include "natives/families.h"
#include "natives/support.h"
#include "platform/errors.h"

namespace {

// The heap array of count elements of width bytes, or null. Negative numbers and sizes beyond
// what a heap reference can cover fail as a reference outside the heap does.
uint8_t* heap_array(Instance* instance, Value base, int32_t count, int32_t width) {
    const int64_t size = static_cast<int64_t>(count) * width;
    if (count < 0 || width < 0 || size > INT32_MAX) {
        set_last_error(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return heap_ref(instance, base, static_cast<int32_t>(size));
}

// The script's comparison of two elements (negative, zero or positive).
int32_t compare(Instance* instance, int32_t cmp) {
    return value_to_int(script_callback(instance, static_cast<uint32_t>(cmp)));
}

}  // namespace

// Binary search that probes the middle element, the lower one of the two middles for an even
// count; the first probe that compares equal is the result.
KESTRANE_NATIVE(bsearch) {
    if (argc < 5) return 0;
    const int32_t count = value_to_int(argv[2]);
    const int32_t width = value_to_int(argv[3]);
    uint8_t* base = heap_array(instance, argv[1], count, width);
    if (!base || !heap_ref(instance, argv[0], width)) return 0;
    const int32_t cmp = code_ref(instance, argv[4]);
    if (cmp == 0) return 0;
    int64_t low = 0;
    int64_t remaining = count;
    while (remaining >= 2) {
        const int64_t half = remaining / 2;
        const int64_t before = (remaining & 1) ? half : half - 1;
        const int64_t middle = low + before;
        const int32_t order = compare(instance, cmp);
        if (order == 0) return heap_offset(instance, base + middle * width);
        if (order < 0) {
            remaining = before;
        } else {
            low = middle + 1;
            remaining = half;
        }
    }
    if (remaining == 1 && compare(instance, cmp) == 0) {
        return heap_offset(instance, base + low * width);
    }
    return 0;
}

// A stable insertion sort in place: each element moves left past the elements that compare
// greater. With comparisons that all say equal that is one comparison per element and the array
// stays as it was. It needs no memory of its own, whatever the count.
KESTRANE_NATIVE(qsort) {
    if (argc < 4) return 0;
    const int32_t count = value_to_int(argv[1]);
    const int32_t width = value_to_int(argv[2]);
    uint8_t* base = heap_array(instance, argv[0], count, width);
    if (!base) return 0;
    const int32_t cmp = code_ref(instance, argv[3]);
    if (cmp == 0 || width == 0) return 0;
    for (int64_t i = 1; i < count; ++i) {
        int64_t j = i;
        while (j > 0 && compare(instance, cmp) > 0) --j;
        if (j != i) std::rotate(base + j * width, base + i * width, base + (i + 1) * width);
    }
    return 0;
}
