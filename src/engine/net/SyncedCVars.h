#pragma once

#include "lib/dict/Dict.h"

// The player's own network-synchronised cvars, kept while a server's or a recording's are in force
// and put back afterwards, so that a server's "sv_cheats 1" does not outlive it.
class kaSyncedCVarStash {
public:
	// Keeps the current values; does nothing while values are already kept.
	void Remember();
	// Puts the kept values back; does nothing when none are kept.
	void Restore();
	bool IsHeld() const { return held; }

private:
	kaDict saved;
	bool held = false;
};
