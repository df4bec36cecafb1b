#include "engine/net/AsyncNetwork.h"

#include "engine/framework/CVarSystem.h"

kaAsyncClient kaAsyncNetwork::client;

bool kaAsyncNetwork::AreCheatsEnabled() {
	return cvarSystem->GetCVarBool("net_allowCheats") || cvarSystem->GetCVarBool("sv_cheats");
}
