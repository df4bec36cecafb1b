// What the server sends the client through the channel, checked before it touches the game.

#include "engine/net/AsyncClient.h"

#include "lib/BitMsg.h"

void kaAsyncClient::ProcessMessage(const netadr_t, kaBitMsg &) {}

void kaAsyncClient::ProcessUnreliableServerMessage(const kaBitMsg &) {}

void kaAsyncClient::ProcessReliableServerMessages() {}

void kaAsyncClient::ReadLocalizedServerString(const kaBitMsg &, char *buffer, int size) {
	if (buffer != nullptr && size > 0) {
		buffer[0] = '\0';
	}
}
