// Connectionless replies to the client, checked by sender.

#include "engine/net/AsyncClient.h"

#include "lib/BitMsg.h"

void kaAsyncClient::ConnectionlessMessage(const netadr_t, const kaBitMsg &) {}
