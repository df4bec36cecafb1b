#pragma once

#include "ui/window/Window.h"

/*
==============================================================
	kaBindWindow: a key-binding field ("bindDef"). It shows the keys bound to
	one command and answers a click and the next key with a bind or clear
	command text, which the menu's command handler carries out.
==============================================================
*/
class kaBindWindow : public kaWindow {
public:
	kaBindWindow(kaDeviceContext *dc, kaUserInterfaceLocal *gui);
	explicit kaBindWindow(kaUserInterfaceLocal *gui);
	~kaBindWindow() override;

	int Allocated() override;
	kaWinVar *GetWinVarByName(const char *varName, bool fixup = false, drawWin_t **owner = nullptr) override;
	const char *HandleEvent(const sysEvent_s *event, bool *updateVisuals) override;
	void PostParse() override;
	void Activate(bool activate, kaStr &act) override;
	void Draw(int time, float x, float y) override;

	// The scale the last Draw used for its text.
	float DrawnScale() const { return drawnScale; }

	// Members, in their record's order.
	kaWinStr bindName;
	bool waitingOnKey;

private:
	// The result text for the format around the command name, or "" when the name cannot be
	// carried whole inside the quotes.
	const char *Result(const char *prefix);

	bool warnedName = false;
	float drawnScale = 0.0f;
};
