// Starting and stopping the connection tests' servers.
#include "e2e/world_server.h"

#include "e2e/test_client.h"

// Each ASSERT that fails returns from this helper only, so the calling test runs on unless it
// checks for a fatal failure itself.
void WorldServerTest::start(const TestWorld& world, std::vector<std::string> environment,
                            const std::vector<std::string>& args) {
    write_world_file(server, "server.xc", assemble_world(world.source()));
    // The environment reaches server_launch through the server object, not as an argument, so it
    // must be set before the launch.
    server.environment = std::move(environment);
    ASSERT_TRUE(server_launch(server, args));
    ASSERT_TRUE(wait_listening(server.port, E2E_WAIT_MS)) << server.output;
}

void WorldServerTest::module(const std::string& name, const TestWorld& world) {
    write_world_file(server, name, assemble_world(world.source()));
}

void WorldServerTest::stop(int within_ms) {
    send_signal(server, SIGINT);
    const Clock::time_point sent = Clock::now();
    ASSERT_TRUE(wait_for_end(server, within_ms)) << server.output;
    // EXPECT does not return, so the elapsed time below is still checked after a wrong exit code.
    EXPECT_EQ(exit_code(server), 0) << "signal " << end_signal(server) << "\n" << server.output;
    EXPECT_LE(elapsed_ms(sent), within_ms);
}
