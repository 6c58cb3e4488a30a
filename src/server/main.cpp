// The server executable: runs the server and then its exit clean-up.
#include "server/server.h"

int main(int argc, char** argv) {
    const int code = server_start(argc, argv);
    exit_cleanup();
    return code;
}
