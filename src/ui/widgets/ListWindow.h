#pragma once

#include "lib/containers/HashTable.h"
#include "ui/window/Window.h"

class kaMaterial;
class kaSliderWindow;

// One column of a list window.
struct listTabInfo_t {
	int x;
	int w; // -1: to the right edge
	int align;
	int valign;
	int type; // 0 text, 1 icon
	kaVec2 iconSize;
	float iconVOffset;
	float textScale;
};

// One row's highlight and greyed state.
struct listItemInfo_t {
	kaVec4 highlight;
	bool hasHighlight;
	bool greyed;
};

/*
==============================================================
	kaListWindow: a list box ("listDef"). Its rows live in the GUI state
	under "<listname>_item_<i>", where an adaptor or a script writes them;
	it writes the selection, the scroll position and the row under the
	mouse back beside them.
==============================================================
*/
class kaListWindow : public kaWindow {
public:
	kaListWindow(kaDeviceContext *dc, kaUserInterfaceLocal *gui);
	explicit kaListWindow(kaUserInterfaceLocal *gui);
	~kaListWindow() override;

	int Allocated() override;
	kaWinVar *GetWinVarByName(const char *varName, bool fixup = false, drawWin_t **owner = nullptr) override;
	const char *HandleEvent(const sysEvent_s *event, bool *updateVisuals) override;
	void PostParse() override;
	void Activate(bool activate, kaStr &act) override;
	void Draw(int time, float x, float y) override;
	void MouseEnter() override;
	void HandleBuddyUpdate(kaWindow *buddy) override;
	void StateChanged(bool redraw) override;
	bool ParseInternalVar(const char *name, kaParser *src) override;

	void UpdateList();
	void InitScroller(bool horizontal);
	void ClearSelection(int row);
	void SetCurrentSel(int row);
	void AddCurrentSel(int row);
	int GetCurrentSel() const { return currentSel.Num() != 0 ? currentSel[0] : 0; }
	bool IsSelected(int row) const { return currentSel.FindIndex(row) >= 0; }

	// "serverlist" cells: the text shortened, whole UTF-8 sequences at a time, until it and "..."
	// are no wider than width; "" when even "..." is wider.
	static kaStr EllipsisText(kaDeviceContext *dc, const char *text, float scale, float width);

	// Members, in their record's order.
	kaList<listTabInfo_t> tabInfo;
	int top;
	int maxItems;
	float sizeBias;
	bool horizontal;
	kaStr tabStopStr;
	kaStr tabAlignStr;
	kaStr tabVAlignStr;
	kaStr tabTypeStr;
	kaStr tabTextScaleStr;
	kaStr tabIconSizeStr;
	kaStr tabIconVOffsetStr;
	kaHashTable<const kaMaterial *> iconMaterials;
	bool multipleSel;
	kaList<kaStr> listItems;
	kaList<listItemInfo_t> listItemInfo;
	kaSliderWindow *scroller;
	kaList<int> currentSel;
	kaStr listName;
	int clickTime;
	int clickSel;
	int typedTime;
	kaStr typed;

private:
	void CommonListInit();
	float RowHeight();
	// Whole rows the text rectangle holds, and the same at least 1.
	int FittingRows();
	int VisibleRows();
	int MaxTop();
	// Clamps the selection, scrolls it into view and writes the keys.
	void NormaliseAndPublish();
	void PublishSelection();
	void Move(int delta);
	const char *SelectionKey(int i) const;

	bool scrollerIsChild = false;
	kaStr result;
};
