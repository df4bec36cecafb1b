// What the client sends: its unreliable messages, reliable messages and user commands.

#include "engine/net/AsyncClient.h"

#include "lib/BitMsg.h"

void kaAsyncClient::SendEmptyToServer(bool, bool) {}

void kaAsyncClient::SendPingResponseToServer(int) {}

void kaAsyncClient::SendUsercmdsToServer() {}

bool kaAsyncClient::SendVoiceMessage(const kaBitMsg &) {
	return false;
}

void kaAsyncClient::SendUserInfoToServer() {}

void kaAsyncClient::SendReliableGameMessage(const kaBitMsg &) {}

void kaAsyncClient::Idle() {}
