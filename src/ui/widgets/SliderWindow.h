#pragma once

#include "ui/window/Window.h"

class kaCVar;
class kaMaterial;

/*
==============================================================
	kaSliderWindow: a thumb moving along a track over a value range. A script
	slider ("sliderDef") shows and sets a console variable through the GUI
	state key named after it; a scroll bar made by another window reports
	every change to that window, its buddy, instead.
==============================================================
*/
class kaSliderWindow : public kaWindow {
public:
	kaSliderWindow(kaDeviceContext *dc, kaUserInterfaceLocal *gui);
	explicit kaSliderWindow(kaUserInterfaceLocal *gui);
	~kaSliderWindow() override;

	int Allocated() override;
	kaWinVar *GetWinVarByName(const char *varName, bool fixup = false, drawWin_t **owner = nullptr) override;
	const char *HandleEvent(const sysEvent_s *event, bool *updateVisuals) override;
	void PostParse() override;
	void Activate(bool activate, kaStr &act) override;
	void Draw(int time, float x, float y) override;
	void MouseEnter() override;
	void DrawBackground(const kaRectangle &drawRect) override;
	const char *RouteMouseCoords(float xd, float yd) override;
	void SetBuddy(kaWindow *buddyWindow) override { buddy = buddyWindow; }
	void RefreshForLevelLoad() override;
	void RunNamedEvent(const char *eventName) override;
	bool ParseInternalVar(const char *name, kaParser *src) override;

	void InitWithDefaults(const char *name, const kaRectangle &rect, const kaVec4 &foreColor, const kaVec4 &matColor,
		const char *background, const char *thumbShader, bool vertical, bool scrollbar);
	// Makes this slider the owner's scroll bar along its right edge (or its bottom, horizontal),
	// sized by the bar's picture and made the owner's child once; answers the width (or height)
	// the bar takes from the owner's text.
	float AttachAsScrollBar(kaWindow *owner, bool horizontal, bool &isChild);
	void SetRange(float low, float high, float step);
	void SetValue(float v);
	float GetValue() const { return value; }
	float GetLow() const { return low; }
	float GetHigh() const { return high; }
	float ClampAndSnapValue(float v) const;
	float GetPageStep() const;
	void CommitValue();
	void InitCvar();
	void UpdateCvar(bool read, bool force);

	// Members, in their record's order.
	kaWinFloat value;
	float low;
	float high;
	float thumbWidth;
	float thumbHeight;
	float stepSize;
	kaRectangle thumbRect;
	const kaMaterial *thumbMat;
	bool vertical;
	bool verticalFlip;
	bool scrollbar;
	kaWindow *buddy; // not owned
	kaStr thumbShader;
	kaWinStr cvarStr;
	kaCVar *cvar;
	// A cvar the GUI may not change (read-only, init-only, the file system's): shown, never written.
	bool cvarShownOnly = false;
	kaWinBool liveUpdate;
	kaWinStr cvarGroup;

private:
	void CommonSliderInit();
	// The thumb material by its name, made a GUI picture, with its size.
	void LoadThumb(const char *materialName);
	void StoreValue(float v);
	// The cvar's state key: the GUI state key named after the cvar.
	const char *CvarKey() const { return cvarStr.c_str(); }
};
