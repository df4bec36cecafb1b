#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/NeutralGui.h"
#include "ui/ListGUILocal.h"
#include "ui/UserInterface.h"
#include "ui/UserInterfaceManager.h"

// A list GUI over the real adaptor that records every call in order ("Config name", "Clear",
// "SetSelection 2", "SetStateChanges 0", ...; rows added are only kept, not logged). It never
// publishes into the GUI, and its selection is the row the test sets.
class RecordingListGUI : public kaListGUILocal {
public:
	RecordingListGUI() { kaListGUILocal::SetStateChanges(false); }

	void Config(kaUserInterface *newGui, const char *newName) override {
		gui = newGui;
		name = newName != nullptr ? newName : "";
		configured = gui != nullptr || !name.empty();
		kaListGUILocal::Config(newGui, newName);
		calls.push_back("Config " + name);
	}
	void Shutdown() override {
		Config(nullptr, nullptr);
		kaListGUILocal::Clear();
	}
	bool IsConfigured() const override { return configured; }
	void Clear() override {
		kaListGUILocal::Clear();
		selectedRow = -1;
		calls.push_back("Clear");
	}
	void SetSelection(int row) override {
		selectedRow = row;
		calls.push_back("SetSelection " + std::to_string(row));
	}
	int GetSelection(char *s, int size, int = 0) const override {
		if (s != nullptr && size > 0) {
			s[0] = '\0';
		}
		return selectedRow >= 0 && selectedRow < Ids().Num() ? Ids()[selectedRow] : -1;
	}
	void SetStateChanges(bool publish) override { calls.push_back(publish ? "SetStateChanges 1" : "SetStateChanges 0"); }

	// The ids of the rows, in order.
	std::vector<int> IdList() const {
		std::vector<int> ids;
		for (int i = 0; i < Ids().Num(); i++) {
			ids.push_back(Ids()[i]);
		}
		return ids;
	}
	// The rows as (id, text), in order.
	std::vector<std::pair<int, std::string>> Rows() const {
		std::vector<std::pair<int, std::string>> rows;
		for (int i = 0; i < Ids().Num(); i++) {
			rows.emplace_back(Ids()[i], Item(i).c_str());
		}
		return rows;
	}

	kaUserInterface *gui = nullptr;
	std::string name;
	bool configured = false;
	int selectedRow = -1;
	std::vector<std::string> calls;
};

// Hands out one recording list GUI and records what came back.
class RecordingListGuiManager : public NeutralUiManager {
public:
	void Init() override {}
	void Shutdown() override {}
	void RunAlwaysThinkGUIs(int) override {}
	kaUserInterface *FindGui(const char *, bool, bool, bool) override { return nullptr; }
	kaListGUI *AllocListGUI() const override {
		allocated++;
		return const_cast<RecordingListGUI *>(&list);
	}
	void FreeListGUI(kaListGUI *freedList) override { freed.push_back(freedList); }

	RecordingListGUI list;
	mutable int allocated = 0;
	std::vector<kaListGUI *> freed;
};
