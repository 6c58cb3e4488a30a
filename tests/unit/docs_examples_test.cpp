// The examples of the world builder's guides: every assembly block (```asm) in docs/ assembles
// and runs to a normal end for the events of start-up, a login and shutdown, and the examples
// that print print what the guide says, at the events it names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "assembler.h"
#include "platform/errors.h"
#include "unit/script_harness.h"
#include "unit/stdout_capture.h"

namespace {

struct Example {
    std::string where;  // guide and line of the block's first line
    std::string source;
};

std::vector<Example> guide_examples() {
    std::vector<Example> examples;
    for (const auto& entry : std::filesystem::directory_iterator(KESTRANE_SOURCE_DIR "/docs")) {
        if (entry.path().extension() != ".md") continue;
        std::ifstream in(entry.path());
        const std::string name = entry.path().filename().string();
        Example* open = nullptr;
        int number = 0;
        for (std::string line; std::getline(in, line);) {
            ++number;
            if (open && line.rfind("```", 0) == 0) {
                open = nullptr;
            } else if (open) {
                open->source += line + "\n";
            } else if (line == "```asm") {
                examples.push_back({name + ":" + std::to_string(number + 1), ""});
                open = &examples.back();
            }
        }
    }
    return examples;
}

struct EventRun {
    uint32_t exit_code = 0;
    std::string output;
};

EventRun run_event(const std::string& source, Value event) {
    StdoutCapture capture;
    const ScriptRun run = run_script(source, {event, 0, 0, 0});
    return {run.exit_code, capture.text()};
}

TEST(GuideExamples, EveryAssemblyBlockAssemblesAndEndsNormally) {
    const std::vector<Example> examples = guide_examples();
    EXPECT_GE(examples.size(), 3u);
    for (const Example& example : examples) {
        const AsmOutput out = assemble(example.source, example.where);
        ASSERT_TRUE(out.ok) << example.where << ": " << out.error.text();
        for (const Value event : {1, 8, 21}) {
            EXPECT_EQ(run_event(example.source, event).exit_code, ERROR_SUCCESS)
                << example.where << ", event " << event;
        }
    }
}

TEST(GuideExamples, ExamplesPrintWhatTheGuideSaysAtTheEventsItNames) {
    struct Case {
        const char* example;  // a line that only that example has
        Value event;
        const char* output;
    };
    const Case cases[] = {
        {".string hello \"Hello, %s!\\n\"", 1, "Hello, world!\n"},
        {".string hello \"Hello, %s!\\n\"", 21, ""},
        {"; server.xcs - a small server script", 1, "The numbers 1 to 10 add up to 55.\n"},
        {"; server.xcs - a small server script", 21, "Goodbye.\n"},
        {"; server.xcs - a small server script", 8, ""},
    };
    const std::vector<Example> examples = guide_examples();
    for (const Case& c : cases) {
        const Example* found = nullptr;
        for (const Example& example : examples) {
            if (example.source.find(c.example) != std::string::npos) found = &example;
        }
        ASSERT_NE(found, nullptr) << "no example with " << c.example;
        EXPECT_EQ(run_event(found->source, c.event).output, c.output)
            << found->where << ", event " << c.event;
    }
}

}  // namespace
