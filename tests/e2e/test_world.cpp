// The connection tests' world scripts, assembled from a dispatch on the event number and the
// handlers' pieces.
#include "e2e/test_world.h"

namespace {

// Where a printed text is copied in the heap's static area.
constexpr int TEXT_AT = 512;
// Where the first login text is copied.
constexpr int NAME_AT = 16;
// Where a module name is copied for entity_create.
constexpr int QUEUE_NAME_AT = 128;
// Kept apart from the queue module's name because both texts must be in the heap when
// entity_create is called.
constexpr int EVENT_NAME_AT = 256;

// Overwrites r14 and r15 and leaves the heap offset in r14, which print_text and refuse_login then
// pass as their argument.
std::string copy_block(const std::string& block, int at) {
    return "        LOADI.4 r14, " + std::to_string(at) + "\n        LOADI.4 r15, " + block +
           "\n        BLOCKCOPY r14, r15\n";
}

// The first letter decides: "r5" becomes "ARGR.4 r5", while "16" or "-1" becomes an immediate
// ARGI.4.
std::string argument(const std::string& arg) {
    const bool reg = !arg.empty() && (arg[0] == 'r' || arg[0] == 'R');
    return std::string("        ") + (reg ? "ARGR.4 " : "ARGI.4 ") + arg + "\n";
}

}  // namespace

TestWorld& TestWorld::on(int32_t event, const std::string& body) {
    for (auto& [known, handler] : handlers) {
        if (known == event) {
            // Replacing the body in place keeps one entry per event, so source() writes each on_
            // label just once.
            handler = body;
            return *this;
        }
    }
    handlers.emplace_back(event, body);
    return *this;
}

TestWorld& TestWorld::first(const std::string& lines) {
    // Repeated calls add up and run in the order given. The lines must keep r0, which the dispatch
    // compares afterwards.
    prologue += lines;
    return *this;
}

TestWorld& TestWorld::text(const std::string& name, const std::string& value) {
    blocks += ".string " + name + " \"" + value + "\"\n";
    return *this;
}

// Blocks come first, then the heap and argument setup, the prologue, the comparisons and the
// handlers. Event 3 yields a compare of r0 with 3 and a jump to on_3. The dispatch overwrites r4,
// and a handler without its own RET would run on into the next one.
std::string TestWorld::source() const {
    std::string src = blocks;
    src +=
        "        HEAPINIT 1023\n        POP.8 r0\n        POP.8 r1\n        POP.8 r2\n"
        "        POP.8 r3\n";
    src += prologue;
    for (const auto& [event, body] : handlers) {
        src += "        LOADI.8 r4, " + std::to_string(event) +
               "\n        CMP.8 r0, r4\n        JE on_" + std::to_string(event) + "\n";
    }
    // Reached when no comparison matched, this ends the events without a handler.
    src += "        RET\n";
    for (const auto& [event, body] : handlers) src += "on_" + std::to_string(event) + ":\n" + body;
    return src;
}

// The text's offset goes first, then the registers in order. r14 and r15 are overwritten before
// the arguments are passed, so a value to print must not be in them, and r12 is lost to the
// result.
std::string print_text(const std::string& block, const std::vector<std::string>& registers) {
    std::string src = copy_block(block, TEXT_AT) + argument("r14");
    for (const std::string& r : registers) src += argument(r);
    return src + "        NATIVE printf\n        POP.8 r12\n";
}

// Must run while r0 and r1 still hold the event's arguments. The test can read the pair with
// receive_reports and a count of 2.
std::string report_event() {
    return "        ROUTE INPUT\n        RECVREG r0\n        RECVREG r1\n        UNROUTE\n";
}

std::string call_native(const std::string& native, const std::vector<std::string>& args) {
    std::string src;
    for (const std::string& a : args) src += argument(a);
    return src + "        NATIVE " + native + "\n        POP.8 r12\n";
}

std::string make_entity(const std::string& queue_block, const std::string& event_block,
                        bool global) {
    std::string src;
    if (!queue_block.empty()) src += copy_block(queue_block, QUEUE_NAME_AT);
    if (!event_block.empty()) src += copy_block(event_block, EVENT_NAME_AT);
    // An offset of 0 stands for no module; the real name offsets are nonzero, so the two cases
    // cannot be confused.
    src += argument(queue_block.empty() ? "0" : std::to_string(QUEUE_NAME_AT));
    src += argument(event_block.empty() ? "0" : std::to_string(EVENT_NAME_AT));
    // The ID# is popped into r5 rather than r12, because each call_native after it overwrites r12.
    // The entity is opened and selected first, as the setters that follow take only a value and no
    // ID#.
    src += "        NATIVE entity_create\n        POP.8 r5\n";
    src += call_native("entity_open", {"r5", "0"}) + call_native("entity_select", {"r5"});
    if (global) src += call_native("entity_set_global", {"1"});
    src += call_native("entity_set_active", {"1"}) + call_native("entity_set_render_active", {"1"});
    return src;
}

// The loop tests after its body, so count must be at least 1. Its label is fixed, so the piece can
// appear only once in a script. Each entity is closed before the next is made.
std::string make_entities(int count) {
    return "        LOADI.4 r10, 0\n        LOADI.4 r11, " + std::to_string(count) +
           "\nmake_entities:\n" + call_native("entity_create", {"0", "0"}) +
           "        MOV.8 r5, r12\n" + call_native("entity_open", {"r5", "0"}) +
           call_native("entity_select", {"r5"}) + call_native("entity_set_active", {"1"}) +
           call_native("entity_set_render_active", {"1"}) + call_native("entity_close", {"r5"}) +
           "        INC.4 r10\n        CMP.4 r10, r11\n        JL make_entities\n";
}

std::string make_avatar(const std::string& queue_block, const std::string& event_block) {
    return make_entity(queue_block, event_block) + call_native("user_set_avatar", {"r5"});
}

std::string login_to_account() {
    const std::string name = std::to_string(NAME_AT);
    // A result of -1 from account_find means the name is unknown and falls through to account_add;
    // otherwise the jump skips it. Both paths reach account_known with the account in r6, which
    // user_login takes.
    return call_native("event_get_text1", {name}) + call_native("account_find", {name}) +
           "        MOV.8 r6, r12\n        LOADI.4 r7, -1\n        CMP.4 r6, r7\n"
           "        JNE account_known\n" +
           "        ARGI.4 " + name + "\n        ARGI.4 " + name + "\n        ARGI.4 1\n" +
           "        NATIVE account_add\n        POP.8 r6\naccount_known:\n" +
           call_native("user_login", {"r6"}) + make_avatar();
}

std::string take_account_avatar() {
    const std::string name = std::to_string(NAME_AT);
    // r6 serves twice: first for the account found, then for that account's avatar, each moved out
    // of r12 before the next call overwrites it.
    return call_native("event_get_text1", {name}) + call_native("account_find", {name}) +
           "        MOV.8 r6, r12\n" + call_native("account_get_avatar", {"r6"}) +
           "        MOV.8 r6, r12\n" + call_native("user_take_avatar", {"r6"});
}

std::string world_setup() {
    return "        ARGI.4 100.0\n        ARGI.4 100.0\n        ARGI.4 100.0\n"
           "        ARGI.4 10.0\n        NATIVE world_setup\n        POP.8 r12\n";
}

std::string refuse_login(const std::string& block) {
    // Relies on copy_block leaving the text's offset in r14.
    return copy_block(block, TEXT_AT) + call_native("user_refuse", {"r14"});
}
