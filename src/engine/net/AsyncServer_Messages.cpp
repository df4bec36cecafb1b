/*
 * Prints, cvars, user information, game messages and snapshot orders given to these senders go
 * nowhere: nothing is queued or sent, and the void results tell the caller nothing.
 */
#include "engine/net/AsyncServer.h"

#include "lib/BitMsg.h"
#include "lib/Dict.h"

void kaAsyncServer::SendPrintToClient(int, const char *) {}

void kaAsyncServer::SendPrintBroadcast(const char *) {}

void kaAsyncServer::SendSyncedCvarsToClient(int, const kaDict &) {}

void kaAsyncServer::SendUserInfoToClient(int, int, const kaDict &) {}

void kaAsyncServer::SendReliableGameMessage(int, const kaBitMsg &, bool) {}

void kaAsyncServer::SendReliableGameMessageExcluding(int, const kaBitMsg &, bool) {}

void kaAsyncServer::SendApplySnapshotToClient(int, int) {}

void kaAsyncServer::SendEnterGameToClient(int) {}
