#pragma once

namespace web {

// Hangs up every connection that clients opened to this process on the given local port (both
// directions shut down, the descriptors left to their owners to close). Used when stopping: the
// HTTP library gives each connection a thread that waits on its socket for as long as the client
// keeps sending a byte now and then, and only a hang-up ends that wait at once.
void HangUpConnectionsTo(int port);

} // namespace web
