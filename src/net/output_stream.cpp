// The output stream: the output login event, its acknowledgement (or, refused, none), and the
// stream module's run that executes what the user's program sends (with the machine's limits
// of received code: shorter lists and an instruction budget).
#include <memory>
#include <new>

#include "natives/run_context.h"
#include "net/connection_settings.h"
#include "net/connection_thread.h"
#include "platform/errors.h"
#include "platform/output.h"
#include "vm/instance.h"
#include "vm/module.h"
#include "world/events.h"
#include "world/open_modes.h"
#include "world/user.h"

namespace {

// Runs the instructions the program sends, with its user in the run context and the connection
// as all three endpoints, until the program closes, an instruction ends the run or the server
// stops.
void output_run(User* user, XnetSocket& socket) {
    std::unique_ptr<Module> module;
    std::unique_ptr<RunContext> context;
    try {
        module = module_create_stream(OUTPUT_STREAM_BUFFER);
        context = run_context_create(module.get());
    } catch (const std::bad_alloc&) {
        console_line("Can't run an output stream: out of memory");
        return;
    }
    context->user = user;
    const int started = instance_run(module.get(), EVENT_HEAP_SIZE, context.get(), &socket, &socket,
                                     &socket, 0, nullptr);
    const uint32_t code = last_error();
    run_context_end(std::move(context));
    if (!started || code != ERROR_SUCCESS) {
        console_report("Output stream of user #%d ended with error code %d", user->account.load(),
                       static_cast<int>(code));
    }
}

}  // namespace

void output_stream_run(Connection& connection, int32_t handshake_left_ms) {
    User* user = connection.user.get();
    user->kind.store(CONNECTION_OUTPUT);
    LoginTexts texts;
    if (login_texts_receive(connection, handshake_left_ms, texts)) {
        server_event_user(user, EVENT_OUTPUT_LOGIN, 0, 0, texts.text1, texts.text2);
        // A refused output stream gets no acknowledgement: it is closed at once.
        if (!(user->user_flags.load() & USER_REFUSED) &&
            xnet_send_byte(connection.socket, CONNECTION_OUTPUT)) {
            output_run(user, connection.socket);
        }
    }
    user_disconnect(connection);
}
