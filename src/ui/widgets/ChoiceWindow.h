#pragma once

#include "ui/window/Window.h"

class kaCVar;

/*
==============================================================
	kaChoiceWindow: a cycling selector ("choiceDef"). It shows one entry of a
	";"-separated list at a time and stores the selection, as the entry's
	index or its value string, in a console variable and/or a GUI state key.
==============================================================
*/
class kaChoiceWindow : public kaWindow {
public:
	kaChoiceWindow(kaDeviceContext *dc, kaUserInterfaceLocal *gui);
	explicit kaChoiceWindow(kaUserInterfaceLocal *gui);
	~kaChoiceWindow() override;

	int Allocated() override;
	kaWinVar *GetWinVarByName(const char *varName, bool fixup = false, drawWin_t **owner = nullptr) override;
	const char *HandleEvent(const sysEvent_s *event, bool *updateVisuals) override;
	void PostParse() override;
	void Activate(bool activate, kaStr &act) override;
	void Draw(int time, float x, float y) override;
	void RunNamedEvent(const char *eventName) override;
	bool ParseInternalVar(const char *name, kaParser *src) override;

	void InitVars();
	void UpdateVars(bool read, bool force);
	void UpdateChoicesAndVals();
	void UpdateChoice();
	void ValidateChoice();

	// Members, in their record's order.
	int currentChoice;
	int choiceType;
	kaStr latchedChoices;
	kaWinStr choicesStr;
	kaStr latchedVals;
	kaWinStr choiceVals;
	kaList<kaStr> choices;
	kaList<kaStr> values;
	kaWinStr guiStr;
	kaWinStr cvarStr;
	kaCVar *cvar;
	// A cvar the GUI may not change (read-only, init-only, the file system's): shown, never written.
	bool cvarShownOnly = false;
	kaMultiWinVar updateStr;
	kaWinBool liveUpdate;
	kaWinStr updateGroup;

private:
	void CommonChoiceInit();
	// The selection text into the cvar's variable, then on to the cvar and the gui key.
	void StoreSelection();
};

