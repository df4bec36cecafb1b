// The client's game time: user-command frames, prediction and snapshot timing.

#include "engine/net/AsyncClient.h"

void kaAsyncClient::InitGame(int, int, int, const kaDict &) {}

void kaAsyncClient::DuplicateUsercmds(int, int) {}
