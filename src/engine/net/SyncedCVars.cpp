/*
 * Copies the synchronised cvars aside and later writes them back, with the held flag pairing the
 * two calls so that a repeated Remember cannot replace the first values.
 */
#include "engine/net/SyncedCVars.h"

#include "engine/cvars/CVarSystem.h"

void kaSyncedCVarStash::Remember() {
	if (held || cvarSystem == nullptr) {
		return;
	}
	const kaDict *synced = cvarSystem->MoveCVarsToDict(CVAR_NETWORKSYNC);
	saved.Clear();
	if (synced != nullptr) {
		saved = *synced;
	}
	held = true;
}

void kaSyncedCVarStash::Restore() {
	if (!held) {
		return;
	}
	held = false;
	if (cvarSystem != nullptr) {
		cvarSystem->SetCVarsFromDictByFlags(saved, CVAR_NETWORKSYNC);
	}
	saved.Clear();
}
