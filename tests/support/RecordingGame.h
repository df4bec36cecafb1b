#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/framework/GameModule.h"
#include "game/Game.h"

// A game module that only records the dictionaries whose media it is asked to cache; installed as
// the engine's `game` for its lifetime.
class RecordingGame : public kaGame {
public:
	RecordingGame() : saved(game) { game = this; }
	~RecordingGame() override { game = saved; }
	RecordingGame(const RecordingGame &) = delete;
	RecordingGame &operator=(const RecordingGame &) = delete;

	void Init() override {}
	void Shutdown() override {}
	void ShutdownAfterDecls() override {}
	bool IsMultiplayer() override { return true; }

	void PrecacheDictMedia(const kaDict *dict) override {
		std::map<std::string, std::string> keys;
		for (int i = 0; i < dict->GetNumKeyVals(); i++) {
			keys[dict->GetKeyVal(i)->Key().c_str()] = dict->GetKeyVal(i)->Value().c_str();
		}
		precached.push_back(keys);
	}

	std::vector<std::map<std::string, std::string>> precached;

private:
	kaGame *saved;
};
