// Entry of the unit tests: registers the natives and the world's operations for them, and gives
// the process a program directory of its own (a fresh temporary directory) before any test runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "natives/native_index.h"
#include "platform/paths.h"
#include "unit/test_dirs.h"
#include "world/world_ops.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    natives_register_all();
    world_ops_register();
    set_program_directory(test_program_directory());
    return RUN_ALL_TESTS();
}
