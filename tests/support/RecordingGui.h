#pragma once

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/NeutralGui.h"
#include "ui/UserInterface.h"

// An interface that keeps its named state as text, as a stock interface does, and records the
// times it was told the state changed and the named events it was sent.
class RecordingGui : public NeutralGui {
public:
	RecordingGui() = default;
	explicit RecordingGui(std::string path) : path(std::move(path)) {}

	void SetStateString(const char *key, const char *value) override { state[key] = value != nullptr ? value : ""; }
	void SetStateInt(const char *key, int value) override { state[key] = std::to_string(value); }
	void SetStateBool(const char *key, bool value) override { state[key] = value ? "1" : "0"; }
	void SetStateFloat(const char *key, float value) override {
		char text[64];
		snprintf(text, sizeof(text), "%.9g", static_cast<double>(value));
		state[key] = text;
	}
	float GetStateFloat(const char *key, const char *defaultValue = "0") const override {
		const auto found = state.find(key);
		return static_cast<float>(atof(found != state.end() ? found->second.c_str() : defaultValue));
	}
	void StateChanged(int time, bool) override { changeTimes.push_back(time); }
	void HandleNamedEvent(const char *name) override { namedEvents.push_back(name); }
	const char *Name() const override { return path.c_str(); }

	// The whole state as the engine reads it.
	const kaDict &State() const override {
		dict.Clear();
		for (const auto &entry : state) {
			dict.Set(entry.first.c_str(), entry.second.c_str());
		}
		return dict;
	}
	// The state's text, empty when it was never set.
	std::string State(const std::string &key) const {
		const auto found = state.find(key);
		return found != state.end() ? found->second : std::string();
	}

	std::string path;
	std::map<std::string, std::string> state;
	std::vector<int> changeTimes;
	std::vector<std::string> namedEvents;
	mutable kaDict dict;
};

// ---- A page that also records the keys written to it, and a manager handing out one page per
// ---- path (none for the paths marked missing), recording each FindGui as
// ---- "path autoLoad needUnique forceShared".
#include "ui/UserInterfaceManager.h"

class RecordingPage : public RecordingGui {
public:
	using RecordingGui::RecordingGui;

	void SetStateString(const char *key, const char *value) override {
		writes.push_back(key);
		RecordingGui::SetStateString(key, value);
	}
	void SetStateInt(const char *key, int value) override {
		writes.push_back(key);
		RecordingGui::SetStateInt(key, value);
	}
	void SetStateBool(const char *key, bool value) override {
		writes.push_back(key);
		RecordingGui::SetStateBool(key, value);
	}
	void SetStateFloat(const char *key, float value) override {
		writes.push_back(key);
		RecordingGui::SetStateFloat(key, value);
	}

	bool Has(const std::string &key) const { return state.count(key) != 0; }
	int Writes(const std::string &key) const {
		int n = 0;
		for (const std::string &written : writes) {
			n += written == key ? 1 : 0;
		}
		return n;
	}
	// Forgets what was recorded; the state stays.
	void Forget() {
		writes.clear();
		namedEvents.clear();
		changeTimes.clear();
	}

	std::vector<std::string> writes; // keys in the order they were written
};

class RecordingGuiManager : public NeutralUiManager {
public:
	void Init() override {}
	void Shutdown() override {}
	void RunAlwaysThinkGUIs(int) override {}
	kaUserInterface *FindGui(const char *path, bool autoLoad, bool needUnique, bool forceShared) override {
		finds.push_back(std::string(path) + " " + (autoLoad ? "1" : "0") + (needUnique ? "1" : "0") +
		                (forceShared ? "1" : "0"));
		if (missing.count(path) != 0) {
			return nullptr;
		}
		return &Page(path);
	}
	bool CheckGui(const char *path) const override { return guis.count(path) != 0 && missing.count(path) == 0; }

	RecordingPage &Page(const std::string &path) { return guis.try_emplace(path, path).first->second; }

	std::map<std::string, RecordingPage> guis;
	std::map<std::string, bool> missing;
	std::vector<std::string> finds;
};
