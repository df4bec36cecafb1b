#pragma once

#include "game/Game.h"

// Our own game module: one source set, built once per module kind.
class kaGameLocal : public kaGame {
public:
	void Init() override;
	void Shutdown() override;
	void ShutdownAfterDecls() override;
	bool IsMultiplayer() override;
	void PrecacheDictMedia(const kaDict *dict) override;

	// The module's name as the engine chose it ("game_sp" or "game_mp").
	static const char *ModuleName();

	bool initialized = false;
	int frame = 0;
};

class kaGameEditLocal : public kaGameEdit {
public:
	bool GameIsRunning() override;
};

extern kaGameLocal gameLocal;
extern kaGameEditLocal gameEditLocal;

// Frees what the module's copy of the base library holds; the engine unloads the module next.
void Game_ShutdownLibrary();
