#pragma once

#include "lib/containers/List.h"
#include "lib/strings/Str.h"
#include "ui/UserInterface.h"

class kaMaterial;

// The list adaptor: item texts with caller-chosen ids, mirrored into one GUI's state under
// "<name>_item_<i>" for its list window, which writes the selection back beside them.
class kaListGUILocal : protected kaList<kaStr>, public kaListGUI {
public:
	kaListGUILocal();
	~kaListGUILocal() override;

	void Config(kaUserInterface *gui, const char *name) override;
	bool Del(int id) override;
	void Clear() override;
	int Num() override { return kaList<kaStr>::Num(); }
	int GetSelection(char *s, int size, int sel = 0) const override;
	void SetSelection(int sel) override;
	int GetNumSelections() override;
	bool IsConfigured() const override { return boundGui != nullptr; }
	void SetStateChanges(bool enable) override;
	void Shutdown() override;

	// Replaces the text of the first item with the id, or appends it.
	void Add(int id, const kaStr &text);
	// Appends the text with the id the count of ids gives.
	void Push(const kaStr &text);
	// Publishes when publication is on, for callers that batch their changes.
	void StateChanged();

	// The ids in item order.
	const kaList<int> &Ids() const { return itemIds; }
	const kaStr &Item(int index) const { return (*this)[index]; }

private:
	void Publish();

	kaUserInterface *boundGui;
	kaStr listName;
	int publishedCount;
	kaList<int> itemIds;
	bool stateChangesEnabled;
};

// The material a list window draws a background or highlight with, forced to the GUI sort.
const kaMaterial *velMor_ListMaterial(const char *name);
