// Test worlds for the connection tests, written as assembly: a script that pops the event's
// four arguments into r0 (the event number) to r3 and dispatches on the event number to the
// handlers a test gives, ending every other event at once; and the pieces handlers are made of
// (printing a line, reporting the event to the user's program, taking a login, refusing one).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TestWorld {
    // The handler of an event (in place of one given before): lines of assembly that end the
    // run themselves (RET).
    TestWorld& on(int32_t event, const std::string& body);
    // Lines run before the dispatch, by every event (after the arguments are popped).
    TestWorld& first(const std::string& lines);
    // A data block (.string name "value") the handlers may name.
    TestWorld& text(const std::string& name, const std::string& value);
    std::string source() const;

    std::string blocks;
    std::string prologue;
    std::vector<std::pair<int32_t, std::string>> handlers;
};

// Prints the text block with printf, passing the registers given (e.g. {"r1"}) for its
// conversions. The heap's static area holds the text at offset 512.
std::string print_text(const std::string& block, const std::vector<std::string>& registers = {});

// Sends the user's program the event number and its first argument (r0, r1), each as RECVREG
// under ROUTE INPUT: the program reads them as two 10-byte reports.
std::string report_event();

// Makes a fresh entity (with the modules named by the blocks, or none for "") active in the
// world and the user's avatar; leaves its ID# in r5.
std::string make_avatar(const std::string& queue_block = "", const std::string& event_block = "");

// Makes a fresh entity with the modules named by the blocks ("" for none) active; its ID# in
// r5. With global it is a Global entity.
std::string make_entity(const std::string& queue_block, const std::string& event_block,
                        bool global = false);

// Makes count entities without modules active, all at the world's centre (so near every avatar
// there); uses r5, r10 and r11 and the label make_entities.
std::string make_entities(int count);

// Sets the world up as a 100-unit cube of 10-unit zones.
std::string world_setup();

// A login under the name of the first login text: the name's account (made with value 1 when
// it is new) and a fresh avatar (its ID# in r5). Uses the labels account_known and
// account_login.
std::string login_to_account();

// An output stream's login: the stream takes over the avatar (and so the account) of the
// user logged into the name's account. Leaves the result of user_take_avatar in r12.
std::string take_account_avatar();

// Refuses the login with the text block.
std::string refuse_login(const std::string& block);

// Calls native with integer arguments (a register name or a number each) and pops its result
// into r12.
std::string call_native(const std::string& native, const std::vector<std::string>& args = {});
