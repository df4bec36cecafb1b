#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ui/UserInterface.h"
#include "ui/UserInterfaceManager.h"

// A list GUI that keeps its rows and records every call in order ("Config name", "Clear",
// "SetSelection 2", "SetStateChanges 0", ...; rows added are only kept, not logged).
class RecordingListGUI : public kaListGUI {
public:
	void Config(kaUserInterface *newGui, const char *newName) override {
		gui = newGui;
		name = newName != nullptr ? newName : "";
		configured = gui != nullptr || !name.empty();
		calls.push_back("Config " + name);
	}
	void Shutdown() override {
		Config(nullptr, nullptr);
		rows.clear();
	}
	int Num() const override { return static_cast<int>(rows.size()); }
	bool IsConfigured() const override { return configured; }
	void Clear() override {
		rows.clear();
		selectedRow = -1;
		calls.push_back("Clear");
	}
	void Add(int id, const char *text) override {
		for (auto &row : rows) {
			if (row.first == id) {
				row.second = text;
				return;
			}
		}
		rows.emplace_back(id, text);
	}
	void SetSelection(int row) override {
		selectedRow = row;
		calls.push_back("SetSelection " + std::to_string(row));
	}
	int GetSelection() const override {
		return selectedRow >= 0 && selectedRow < Num() ? rows[static_cast<size_t>(selectedRow)].first : -1;
	}
	void SetStateChanges(bool publish) override { calls.push_back(publish ? "SetStateChanges 1" : "SetStateChanges 0"); }

	// The ids of the rows, in order.
	std::vector<int> Ids() const {
		std::vector<int> ids;
		for (const auto &row : rows) {
			ids.push_back(row.first);
		}
		return ids;
	}

	kaUserInterface *gui = nullptr;
	std::string name;
	bool configured = false;
	int selectedRow = -1;
	std::vector<std::pair<int, std::string>> rows;
	std::vector<std::string> calls;
};

// Hands out one recording list GUI and records what came back.
class RecordingListGuiManager : public kaUserInterfaceManager {
public:
	void Init() override {}
	void Shutdown() override {}
	void RunAlwaysThinkGUIs(int) override {}
	kaUserInterface *FindGui(const char *, bool, bool, bool) override { return nullptr; }
	kaListGUI *AllocListGUI() override {
		allocated++;
		return &list;
	}
	void FreeListGUI(kaListGUI *freedList) override { freed.push_back(freedList); }

	RecordingListGUI list;
	int allocated = 0;
	std::vector<kaListGUI *> freed;
};
