#include "game/GameLocal.h"

#include "lib/BitMsg.h"

void kaGameLocal::ServerSendEntryMessages(int) {}

void kaGameLocal::ServerHandleReliableMessage(int, const kaBitMsg &) {}

void kaGameLocal::ServerReceiveVoice(int, const kaBitMsg &) {}
