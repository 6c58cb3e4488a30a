// The world's operations behind the piece, motion and world natives, filled into the table that
// world_ops_register installs (natives/world_ops.h).
#pragma once

#include "natives/world_ops.h"

void motion_ops_fill(WorldOps& ops);
