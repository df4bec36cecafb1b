#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/common/GameModule.h"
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

	// ---- GUI data: the names the session asks for, and what the test's game answers on the GUI ----
	void PublishGuiData(const char *name, kaUserInterface *gui) override {
		published.push_back(name);
		if (answerGuiData) {
			answerGuiData(name, gui);
		}
	}
	std::vector<std::string> published;
	std::function<void(const char *name, kaUserInterface *gui)> answerGuiData;

private:
	kaGame *saved;
};
