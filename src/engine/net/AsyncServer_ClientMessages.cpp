/*
 * Client messages, reliable or not, are left unread here, and local input and voice flushing do
 * nothing. Callers can tell from the results: voice sends return false and the two bot calls
 * return -1.
 */
#include "engine/net/AsyncServer.h"

#include "lib/BitMsg.h"

void kaAsyncServer::ProcessUnreliableClientMessage(int, kaBitMsg &) {}

void kaAsyncServer::ProcessReliableClientMessages(int) {}

bool kaAsyncServer::SendVoiceMessage(int, const kaBitMsg &) {
	return false;
}

void kaAsyncServer::FlushVoiceMessages() {}

bool kaAsyncServer::LocalClientSendVoiceMessage(const kaBitMsg &) {
	return false;
}

void kaAsyncServer::LocalClientSendReliableMessage(const kaBitMsg &) {}

int kaAsyncServer::AllocOpenClientSlotForAI(const char *, int) {
	return -1;
}

int kaAsyncServer::ServerSetBotUserCommand(int, int, const usercmd_t &) {
	return -1;
}

void kaAsyncServer::LocalClientInput() {}
