// The world builder's guide: its example modules assemble, and run as the guide says they do.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "unit/stdout_capture.h"
#include "unit/world_support.h"
#include "world/entity.h"
#include "world/events.h"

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

class WorldGuideTest : public WorldTest {};

TEST_F(WorldGuideTest, TheExampleAssemblesAndPrintsWhatTheGuideShows) {
    std::ifstream in(std::string(KESTRANE_SOURCE_DIR) + "/docs/world-guide.md");
    std::stringstream text;
    text << in.rdbuf();
    const std::vector<std::string> modules = code_blocks(text.str(), "xcs");
    const std::vector<std::string> output = code_blocks(text.str(), "text");
    ASSERT_EQ(modules.size(), 2u);
    ASSERT_EQ(output.size(), 1u);
    module_file_named("lamp.xc", modules[1]);
    set_server_module(modules[0]);
    entity_spawn(nullptr, nullptr, nullptr, -1);  // the server entity
    StdoutCapture capture;
    EXPECT_EQ(server_event(EVENT_START, 0, 0, 0), 0);
    EXPECT_EQ(capture.text(), output[0]);
    const EntityRef lamp = entity_lookup(1);
    ASSERT_NE(lamp, nullptr);
    EXPECT_EQ(lamp->listed_in, lamp->vzone);
    EXPECT_EQ(lamp->flags.load() & ENTITY_OPEN_MODE, 0u);
}

}  // namespace
