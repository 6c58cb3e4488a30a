// The world's side of natives/world_ops.h: the operations the server natives call, installed
// once at start-up (and by the tests' set-up) before any script runs.
#pragma once

void world_ops_register();
