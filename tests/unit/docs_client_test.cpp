// The client's guide: its client-event example, run as the server runs a client event, makes
// the client print what the guide says; and the say it shows is the stream the client sends.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "assembler.h"
#include "client_commands.h"
#include "natives/run_context.h"
#include "unit/client_support.h"
#include "unit/script_harness.h"
#include "unit/stream_peer.h"

namespace {

std::string client_guide() {
    std::ifstream in(std::string(KESTRANE_SOURCE_DIR) + "/docs/client.md");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first block fenced as language whose text holds part.
std::string guide_block(const std::string& language, const std::string& part) {
    const std::string text = client_guide();
    const std::string fence = "```" + language + "\n";
    for (size_t at = 0; (at = text.find(fence, at)) != std::string::npos;) {
        const size_t start = at + fence.size();
        const size_t end = text.find("```", start);
        const std::string block = text.substr(start, end - start);
        if (block.find(part) != std::string::npos) return block;
        at = end + 3;
    }
    ADD_FAILURE() << "the guide has no " << language << " block with " << part;
    return std::string();
}

// The bytes a client event's run of module routes to the user's connection.
std::vector<uint8_t> routed_by(const Module& module, Value event, const char* text1,
                               uint32_t* code) {
    TestConnectionOps ops;
    StreamPeer peer;
    peer.close();
    RunContext context;
    context.module = &module;
    context.text1 = text1;
    const Value args[4] = {event, 0, 0, 0};
    run_bounded({&peer}, [&] {
        instance_run(&module, 10240, &context, peer.endpoint(), peer.endpoint(), peer.endpoint(), 4,
                     args);
        *code = last_error();
    });
    return peer.received();
}

TEST(ClientGuide, TheClientEventExamplePrintsItsTextsOnTheClient) {
    const std::unique_ptr<Module> module =
        assemble_module(guide_block("asm", "client events that print a text"));
    ASSERT_NE(module, nullptr);
    struct Case {
        Value event;
        const char* text1;
        std::vector<std::string> printed;
    };
    const Case cases[] = {
        {13, nullptr, {"Welcome to the world."}},
        {17, "Ding!", {"Ding!"}},
        {20, "Wrong password for alice.", {"Wrong password for alice."}},
        {17, nullptr, {}},  // no text: nothing is routed
        {9, nullptr, {}},
    };
    for (const Case& c : cases) {
        uint32_t code = 99;
        const std::vector<uint8_t> routed = routed_by(*module, c.event, c.text1, &code);
        EXPECT_EQ(code, 0u) << c.event;
        uint32_t client_code = 99;
        EXPECT_EQ(execute_on_client(routed, &client_code), c.printed) << c.event;
        EXPECT_EQ(client_code, 0u) << c.event;
    }
}

TEST(ClientGuide, TheSayItShowsIsTheStreamTheClientSends) {
    const StreamAsmOutput shown =
        assemble_stream(guide_block("text", "NATIVE user_send_message"), "client.md");
    ASSERT_TRUE(shown.ok) << shown.error.text();
    EXPECT_EQ(shown.code, command_stream(command_parse("hello")));
}

}  // namespace
