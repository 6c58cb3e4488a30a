// Mathematics natives (acos .. fmod) on binary64 reals, and the integer absolute values abs and
// labs. Domain and range errors give what the host's functions give (NaN or infinity).
#include <cmath>
#include <cstdint>

#include "natives/families.h"
#include "natives/support.h"

namespace {

// Missing arguments give the value 0, which reads as +0.0.
Value real_unary(int32_t argc, const Value* argv, double (*fn)(double)) {
    if (argc < 1) return 0;
    return real64_to_value(fn(value_to_real64(argv[0])));
}

Value real_binary(int32_t argc, const Value* argv, double (*fn)(double, double)) {
    if (argc < 2) return 0;
    return real64_to_value(fn(value_to_real64(argv[0]), value_to_real64(argv[1])));
}

// |x| as a signed 32-bit integer; the most negative integer has no positive counterpart and
// comes back unchanged.
Value int_abs(int32_t argc, const Value* argv) {
    if (argc < 1) return 0;
    const int32_t x = value_to_int(argv[0]);
    return int_to_value(x < 0 && x != INT32_MIN ? -x : x);
}

}  // namespace

// The host's functions are overloaded; these wrappers pick the binary64 forms.
#define REAL_UNARY(name)                                                      \
    Value native_##name(Instance*, int32_t argc, const Value* argv) {         \
        return real_unary(argc, argv, [](double x) { return std::name(x); }); \
    }
#define REAL_BINARY(name)                                                                   \
    Value native_##name(Instance*, int32_t argc, const Value* argv) {                       \
        return real_binary(argc, argv, [](double x, double y) { return std::name(x, y); }); \
    }

REAL_UNARY(acos)
REAL_UNARY(asin)
REAL_UNARY(atan)
REAL_BINARY(atan2)
REAL_UNARY(cos)
REAL_UNARY(sin)
REAL_UNARY(tan)
REAL_UNARY(cosh)
REAL_UNARY(sinh)
REAL_UNARY(tanh)
REAL_UNARY(exp)
REAL_UNARY(log)
REAL_UNARY(log10)
REAL_BINARY(pow)
REAL_UNARY(sqrt)
REAL_UNARY(ceil)
REAL_UNARY(fabs)
REAL_UNARY(floor)
REAL_BINARY(fmod)

#undef REAL_UNARY
#undef REAL_BINARY

Value native_ldexp(Instance*, int32_t argc, const Value* argv) {
    if (argc < 2) return 0;
    return real64_to_value(std::ldexp(value_to_real64(argv[0]), value_to_int(argv[1])));
}

// frexp and modf return one part and store the other at a heap place; without a valid place
// nothing is computed.
KESTRANE_NATIVE(frexp) {
    if (argc < 2) return 0;
    uint8_t* exponent_place = heap_ref(instance, argv[1], 4);
    if (!exponent_place) return 0;
    int exponent = 0;
    const double fraction = std::frexp(value_to_real64(argv[0]), &exponent);
    heap_store(instance, exponent_place, int_to_value(exponent), 4);
    return real64_to_value(fraction);
}

KESTRANE_NATIVE(modf) {
    if (argc < 2) return 0;
    uint8_t* integral_place = heap_ref(instance, argv[1], 8);
    if (!integral_place) return 0;
    double integral = 0.0;
    const double fraction = std::modf(value_to_real64(argv[0]), &integral);
    heap_store(instance, integral_place, real64_to_value(integral), 8);
    return real64_to_value(fraction);
}

Value native_abs(Instance*, int32_t argc, const Value* argv) { return int_abs(argc, argv); }
Value native_labs(Instance*, int32_t argc, const Value* argv) { return int_abs(argc, argv); }
