/*
 * Download requests are taken and left unread, without any reply.
 */
#include "engine/net/AsyncServer.h"

#include "lib/BitMsg.h"

void kaAsyncServer::ProcessDownloadRequestMessage(const netadr_t, const kaBitMsg &) {}
