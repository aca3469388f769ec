// board-server --port N [--etags]: the tests' board server, for pointing
// running copies of the application at it by hand. Boards live as long as the
// process. With --etags the answers carry the board's ETag, an export with
// the current one in If-None-Match is answered 304 and a replace with another
// If-Match is refused with 412.
#include "BoardServer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace
{
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int)
{
    g_stop = 1;
}
} // namespace

int main(int argc, char **argv)
{
    int port = 0;
    bool etags = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--etags") == 0) {
            etags = true;
        } else {
            std::fprintf(stderr, "usage: board-server [--port N] [--etags]\n");
            return 2;
        }
    }
    BoardServer server;
    server.setETags(etags);
    if (!server.start(port)) {
        std::fprintf(stderr, "board-server: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::printf("Board server on %s\n", server.baseURL().c_str());
    std::fflush(stdout);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    while (!g_stop)
        ::pause();
    server.stop();
    return 0;
}
