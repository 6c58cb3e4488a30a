// The world builder's guide: its example modules assemble, and run as the guide says they do:
// the lamp at start-up, and the bouncing box over the ticks of its world.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "unit/stdout_capture.h"
#include "unit/world_support.h"
#include "world/entity.h"
#include "world/events.h"
#include "world/geometry.h"
#include "world/tick.h"

namespace {

// The contents of the guide's code blocks fenced as the given language, in order.
std::vector<std::string> code_blocks(const std::string& text, const std::string& language) {
    std::vector<std::string> blocks;
    const std::string fence = "```" + language + "\n";
    size_t at = 0;
    while ((at = text.find(fence, at)) != std::string::npos) {
        const size_t start = at + fence.size();
        const size_t end = text.find("```", start);
        blocks.push_back(text.substr(start, end - start));
        at = end + 3;
    }
    return blocks;
}

// A module of the guide by the file name its first line gives ("; box.xcs - ...").
std::string module_named(const std::vector<std::string>& modules, const std::string& name) {
    for (const std::string& module : modules) {
        if (module.rfind("; " + name + " ", 0) == 0) return module;
    }
    ADD_FAILURE() << "the guide has no module " << name;
    return "";
}

class WorldGuideTest : public WorldTest {
  protected:
    void SetUp() override {
        WorldTest::SetUp();
        std::ifstream in(std::string(KESTRANE_SOURCE_DIR) + "/docs/world-guide.md");
        std::stringstream text;
        text << in.rdbuf();
        modules = code_blocks(text.str(), "xcs");
        output = code_blocks(text.str(), "text");
        ASSERT_EQ(output.size(), 2u);
        entity_spawn(nullptr, nullptr, nullptr, -1);  // the server entity
    }
    std::vector<std::string> modules;
    std::vector<std::string> output;
};

TEST_F(WorldGuideTest, TheLampAssemblesAndPrintsWhatTheGuideShows) {
    module_file_named("lamp.xc", module_named(modules, "lamp.xcs"));
    set_server_module(module_named(modules, "server.xcs"));
    StdoutCapture capture;
    EXPECT_EQ(server_event(EVENT_START, 0, 0, 0), 0);
    EXPECT_EQ(capture.text(), output[0]);
    const EntityRef lamp = entity_lookup(1);
    ASSERT_NE(lamp, nullptr);
    EXPECT_EQ(lamp->listed_in, lamp->vzone);
    EXPECT_EQ(lamp->flags.load() & ENTITY_OPEN_MODE, 0u);
}

TEST_F(WorldGuideTest, TheBoxBouncesThreeTimesAndComesToRestOnTheFloor) {
    module_file_named("floor.xc", module_named(modules, "floor.xcs"));
    module_file_named("box.xc", module_named(modules, "box.xcs"));
    set_server_module(module_named(modules, "bounce-server.xcs"));
    StdoutCapture capture;
    EXPECT_EQ(server_event(EVENT_START, 0, 0, 0), 0);
    for (int i = 0; i < 200; ++i) {
        geometry_run_pending();
        world_tick();
    }
    EXPECT_EQ(capture.text(), output[1]);
    const EntityRef box = entity_lookup(2);
    ASSERT_NE(box, nullptr);
    std::lock_guard<RecursiveLock> guard(motion_lock);
    const double bottom = box->root_piece.location.y - 0.5;
    EXPECT_GE(bottom, 0.0);
    EXPECT_LT(bottom, NEAR_DISTANCE);
}

}  // namespace
