/*
 * Shows a list box whose rows come from the GUI state, laid out in tabbed columns and selected by
 * mouse, keys or typed text. PostParse builds the columns once. UpdateList copies the rows into
 * listItems and listItemInfo, which share one index, and sets the scroller's range. HandleEvent
 * changes currentSel and top, then NormaliseAndPublish clamps them, moves the scroller and writes
 * them back to the state. The scroller reports its own moves through HandleBuddyUpdate, so top and
 * the scroller's value must be kept in step by whoever changes either.
 */
#include "ui/widgets/ListWindow.h"

#include <cstdlib>
#include <cstring>

#include "engine/common/Common.h"
#include "engine/input/KeyCodes.h"
#include "engine/input/KeyInput.h"
#include "lib/dict/Dict.h"
#include "lib/text/Parser.h"
#include "platform/EventQueue.h"
#include "platform/Sys.h"
#include "renderer/materials/Material.h"
#include "ui/ListGUILocal.h"
#include "ui/dc/DeviceContext.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/widgets/SliderWindow.h"
#include "ui/widgets/WidgetMaterial.h"
#include "ui/window/GuiFloatToInt.h"

namespace {

// Far beyond any screen, so that sums and differences of stops stay within an int.
const float TAB_LIMIT = 1000000.0f;

// NaN is the one value unequal to itself and becomes 0. The clamp comes before the cast because
// converting a float outside the int range is undefined; 2.9 gives 2, -2.9 gives -2 and 5e9 gives
// 1000000.
int TabInt(float v) {
	if (!(v == v)) {
		return 0;
	}
	return static_cast<int>(v < -TAB_LIMIT ? -TAB_LIMIT : (v > TAB_LIMIT ? TAB_LIMIT : v));
}

// The same limits with the fraction kept, for text scales and icon offsets.
float TabFloat(float v) {
	return !(v == v) ? 0.0f : (v < -TAB_LIMIT ? -TAB_LIMIT : (v > TAB_LIMIT ? TAB_LIMIT : v));
}

// The numbers of a tab text; "," separates, "-" negates the next number.
void ParseTabNumbers(const kaStr &text, const char *sourceName, kaList<float> &out) {
	// Cleared before the length test, so an empty text leaves an empty list and PostParse falls
	// back to its defaults.
	out.Clear();
	if (text.Length() == 0) {
		return;
	}
	kaParser src(text.c_str(), text.Length(), sourceName, 28);
	kaToken token;
	bool negative = false;
	while (src.ReadToken(&token)) {
		if (token == ",") {
			continue;
		}
		if (token == "-") {
			// A sign is held until the next number, so "- - 5" gives 5.
			negative = !negative;
			continue;
		}
		// A token that is no number counts as 0 but still takes a place, so the entries after it
		// stay with their columns.
		const float v = TabFloat(static_cast<float>(atof(token.c_str())));
		out.Append(negative ? -v : v);
		negative = false;
	}
}

// Goes through the float parser, so signs and separators work alike in all tab texts; fractions
// are cut towards zero.
void ParseTabInts(const kaStr &text, const char *sourceName, kaList<int> &out) {
	kaList<float> numbers;
	ParseTabNumbers(text, sourceName, numbers);
	out.Clear();
	for (int i = 0; i < numbers.Num(); i++) {
		out.Append(TabInt(numbers[i]));
	}
}

// Pairs of integers: width, a separating token, height; "," between the pairs.
void ParseIconSizes(const kaStr &text, kaList<kaVec2> &out) {
	out.Clear();
	if (text.Length() == 0) {
		return;
	}
	kaParser src(text.c_str(), text.Length(), "tabiconsizes", 28);
	kaToken token;
	while (src.ReadToken(&token)) {
		if (token == ",") {
			continue;
		}
		const int w = TabInt(static_cast<float>(atof(token.c_str())));
		// The first read skips the separator, whatever it is, and the second fetches the height.
		// "16,16,32,32" gives (16,16) and (32,32); a text that ends inside a pair drops that pair.
		if (!src.ReadToken(&token) || !src.ReadToken(&token)) {
			break;
		}
		const int h = TabInt(static_cast<float>(atof(token.c_str())));
		out.Append(kaVec2(static_cast<float>(w), static_cast<float>(h)));
	}
}

// The length of the UTF-8 sequence that starts at p; a stray byte counts alone.
int SequenceLength(const unsigned char *p, int left) {
	int n = 1;
	// The lead byte tells the length: 0xC3 starts two bytes, 0xE2 three, 0xF0 four. ASCII and a
	// continuation byte in lead position stay at 1.
	if (p[0] >= 0xF0) {
		n = 4;
	} else if (p[0] >= 0xE0) {
		n = 3;
	} else if (p[0] >= 0xC0) {
		n = 2;
	}
	// A sequence cut off by the end of the text counts as one byte, so the caller's index cannot
	// run past the end.
	if (n > left) {
		return 1;
	}
	// Bytes after the first must have the form 10xxxxxx; otherwise the lead byte stands alone and
	// the next byte is examined afresh.
	for (int i = 1; i < n; i++) {
		if ((p[i] & 0xC0) != 0x80) {
			return 1;
		}
	}
	return n;
}

} // namespace

kaListWindow::kaListWindow(kaDeviceContext *context, kaUserInterfaceLocal *ownerGui)
    : kaWindow(context, ownerGui), iconMaterials(256) {
	CommonListInit();
}

kaListWindow::kaListWindow(kaUserInterfaceLocal *ownerGui) : kaWindow(ownerGui), iconMaterials(256) {
	CommonListInit();
}

kaListWindow::~kaListWindow() {
	// The slider made in CommonListInit is deleted here only while it has not become a child
	// window; a child is left to the window tree.
	if (!scrollerIsChild) {
		delete scroller;
	}
	scroller = nullptr;
}

// Shared by both constructors. It must run after the base constructor, since the slider is made
// with the dc and gui set there. A clickSel of -1 means that no row awaits the second click of a
// double click.
void kaListWindow::CommonListInit() {
	tabInfo.SetGrowthStep(16);
	top = 0;
	maxItems = 1024;
	sizeBias = 0.0f;
	horizontal = false;
	multipleSel = false;
	listItems.SetGrowthStep(16);
	listItemInfo.SetGrowthStep(16);
	scroller = new kaSliderWindow(dc, gui);
	currentSel.SetGrowthStep(16);
	clickTime = 0;
	clickSel = -1;
	typedTime = 0;
}

int kaListWindow::Allocated() {
	return kaWindow::Allocated();
}

kaWinVar *kaListWindow::GetWinVarByName(const char *varName, bool fixup, drawWin_t **owner) {
	return kaWindow::GetWinVarByName(varName, fixup, owner);
}

// Keywords are compared without regard to case. True means the value has been consumed; unknown
// names go on to the base window.
bool kaListWindow::ParseInternalVar(const char *varName, kaParser *src) {
	auto is = [varName](const char *k) { return kaStr::Icmp(varName, k) == 0; };
	if (is("maxitems")) {
		const int n = src->ParseInt();
		// Bounds the scan in UpdateList and keeps row arithmetic small; 0 or a negative count
		// becomes 1.
		maxItems = n < 1 ? 1 : (n > 65536 ? 65536 : n);
		return true;
	}
	if (is("horizontal")) {
		horizontal = src->ParseBool();
		return true;
	}
	if (is("listname")) {
		ParseString(src, listName);
		return true;
	}
	if (is("multipleSel")) {
		multipleSel = src->ParseBool();
		return true;
	}
	// The tab texts are stored as written, because the keywords may come in any order and a column
	// needs all of them. PostParse parses them together.
	const struct {
		const char *keyword;
		kaStr *target;
	} texts[] = {{"tabstops", &tabStopStr}, {"tabaligns", &tabAlignStr}, {"tabvaligns", &tabVAlignStr},
		{"tabTypes", &tabTypeStr}, {"tabTextScales", &tabTextScaleStr}, {"tabIconSizes", &tabIconSizeStr},
		{"tabIconVOffset", &tabIconVOffsetStr}};
	for (const auto &t : texts) {
		if (is(t.keyword)) {
			ParseString(src, *t.target);
			return true;
		}
	}
	// The whole keyword, prefix included, is the key, so an icon cell must hold the same "mtr_"
	// name for Draw to find its picture.
	if (kaStr::Icmpn(varName, "mtr_", 4) == 0) {
		kaStr materialName;
		ParseString(src, materialName);
		const kaMaterial *mat = nullptr;
		if (declManager != nullptr && declManager->GetNumDeclTypes() > static_cast<int>(DECL_MATERIAL)) {
			mat = declManager->FindMaterial(materialName.c_str(), true);
		}
		if (mat != nullptr && !mat->IsDefaulted()) {
			mat->SetSort(-2.0f);
		}
		// Stored even when null; Draw then shows the default picture for that name.
		iconMaterials.Put(varName, mat);
		return true;
	}
	return kaWindow::ParseInternalVar(varName, src);
}

// sizeBias is the room the bar takes from the rows, which Draw subtracts while the bar has a
// range.
void kaListWindow::InitScroller(bool horizontalBar) {
	sizeBias = scroller->AttachAsScrollBar(this, horizontalBar, scrollerIsChild);
}

void kaListWindow::PostParse() {
	kaWindow::PostParse();
	// Attached here rather than at construction, since the bar's direction is known only after
	// "horizontal" has been parsed.
	InitScroller(horizontal);

	kaList<int> stops, aligns, valigns, types;
	kaList<float> scales, offsets;
	kaList<kaVec2> sizes;
	ParseTabInts(tabStopStr, "tabstops", stops);
	ParseTabInts(tabAlignStr, "tabaligns", aligns);
	ParseTabInts(tabVAlignStr, "tabvaligns", valigns);
	ParseTabInts(tabTypeStr, "tabtypes", types);
	ParseTabNumbers(tabTextScaleStr, "tabtextscales", scales);
	ParseIconSizes(tabIconSizeStr, sizes);
	ParseTabNumbers(tabIconVOffsetStr, "tabiconvoffsets", offsets);

	tabInfo.Clear();
	// The stops decide the number of columns; surplus entries in the other texts are ignored.
	tabInfo.SetNum(stops.Num());
	for (int i = 0; i < stops.Num(); i++) {
		listTabInfo_t &tab = tabInfo[i];
		tab.x = stops[i];
		// A column ends 4 units before the next stop, and the last one runs to the edge: stops 0,
		// 100 and 250 give widths 96, 146 and -1.
		tab.w = i + 1 < stops.Num() ? stops[i + 1] - stops[i] - 4 : -1;
		// Alignments count only if there is one for every stop; otherwise all columns use 0. The
		// other texts may be shorter, and just the columns without an entry take the default.
		tab.align = aligns.Num() == stops.Num() ? aligns[i] : 0;
		tab.valign = i < valigns.Num() ? valigns[i] : 0;
		tab.type = i < types.Num() ? types[i] : 0;
		tab.textScale = i < scales.Num() ? scales[i] : static_cast<float>(textScale);
		tab.iconSize = i < sizes.Num() ? sizes[i] : kaVec2(0.0f, 0.0f);
		tab.iconVOffset = i < offsets.Num() ? offsets[i] : 0.0f;
	}
	// The row pictures load with the GUI, not at its first frame.
	if (declManager != nullptr && declManager->GetNumDeclTypes() > static_cast<int>(DECL_MATERIAL)) {
		for (const kaWinStr *picture : {&backgroundFocus, &backgroundLine, &backgroundHover, &backgroundGreyed}) {
			velMor_ListMaterial(picture->c_str());
		}
	}
	flags |= WINFLAG_CANFOCUS;
}

// The larger of the character height and the whole part of itemHeight: 16 and 20.7 give 20. If
// neither is positive the result is 1, so the divisions by it have a usable divisor.
float kaListWindow::RowHeight() {
	float h = dc != nullptr ? GetMaxCharHeight() : 0.0f;
	const float itemH = static_cast<float>(static_cast<int>(itemHeight));
	if (itemH > h) {
		h = itemH;
	}
	return h > 0.0f ? h : 1.0f;
}

int kaListWindow::VisibleRows() {
	const int f = FittingRows();
	return f > 1 ? f : 1;
}

int kaListWindow::FittingRows() {
	// No more than the rows a list can hold, so sums with it stay within an int.
	const int f = GUI_FloatToInt(textRect.h / RowHeight());
	return f < 0 ? 0 : (f > 65537 ? 65537 : f);
}

// The last top row that still fills the view: 30 rows with 10 visible give 20, and a list shorter
// than the view gives 0.
int kaListWindow::MaxTop() {
	const int m = listItems.Num() - VisibleRows();
	return m > 0 ? m : 0;
}

const char *kaListWindow::SelectionKey(int i) const {
	return va("%s_sel_%i", listName.c_str(), i);
}

// Rebuilds the rows from the state, then derives range, selection and top in that order, because
// each later step needs the row count. Without a gui the list is left empty.
void kaListWindow::UpdateList() {
	listItems.Clear();
	listItemInfo.Clear();
	if (gui == nullptr) {
		return;
	}
	const kaDict &state = gui->State();
	for (int i = 0; i < maxItems; i++) {
		// The first missing key ends the list, whereas an empty value is passed over. Items "a",
		// "" and "c" thus become rows 0 and 1, so a row index can be lower than its item number.
		const kaKeyValue *item = state.FindKey(va("%s_item_%i", listName.c_str(), i));
		if (item == nullptr) {
			break;
		}
		if (item->Value().Length() == 0) {
			continue;
		}
		listItems.Append(item->Value());
		listItemInfo_t info;
		const kaKeyValue *highlight = state.FindKey(va("%s_item_%i_highlight", listName.c_str(), i));
		info.hasHighlight = highlight != nullptr;
		info.highlight = kaVec4(0.0f, 0.0f, 0.0f, 0.0f);
		if (highlight != nullptr) {
			// Components missing from the text stay 0, so "1 0 0" gives a highlight with alpha 0.
			float c[4] = {0.0f, 0.0f, 0.0f, 0.0f};
			sscanf(highlight->Value().c_str(), "%f %f %f %f", &c[0], &c[1], &c[2], &c[3]);
			info.highlight = kaVec4(c[0], c[1], c[2], c[3]);
		}
		const kaKeyValue *greyed = state.FindKey(va("%s_item_%i_greyed", listName.c_str(), i));
		info.greyed = greyed != nullptr && atoi(greyed->Value().c_str()) != 0;
		listItemInfo.Append(info);
	}
	const int rows = listItems.Num();
	gui->SetStateInt(va("%s_num", listName.c_str()), rows);

	// The range is the number of rows that do not fit: 30 rows with 10 fitting give 0 to 20. A
	// high end of 0 tells Draw and NormaliseAndPublish that there is nothing to scroll.
	const int f = FittingRows();
	if (f > 0 && f < rows) {
		scroller->SetRange(0.0f, static_cast<float>(rows - f), 1.0f);
	} else {
		scroller->SetRange(0.0f, 0.0f, 1.0f);
	}
	// The selection is read back from its first key alone, so a multiple selection shrinks to one
	// row here. A missing key selects row 0.
	currentSel.Clear();
	currentSel.Append(atoi(gui->GetStateString(SelectionKey(0), "0")));

	const int visible = f > 1 ? f : 1;
	const int maxTop = rows - visible > 0 ? rows - visible : 0;
	auto clampTop = [maxTop](int t) { return t < 0 ? 0 : (t > maxTop ? maxTop : t); };
	int newTop;
	const kaKeyValue *topKey = state.FindKey(va("%s_top", listName.c_str()));
	// A "_top" of 0 or more is taken as the wanted row. A negative one keeps the slider's position
	// but moves it just far enough to show the selection: with 10 visible rows, top 0 and row 14
	// selected, top becomes 5. Without the key the slider's position stays.
	if (topKey != nullptr && atoi(topKey->Value().c_str()) >= 0) {
		newTop = atoi(topKey->Value().c_str());
	} else if (topKey != nullptr) {
		newTop = clampTop(GUI_FloatToInt(scroller->GetValue()));
		const int sel = GetCurrentSel();
		if (sel >= 0 && sel < rows) {
			if (sel < newTop) {
				newTop = sel;
			} else if (sel >= newTop + visible) {
				newTop = sel - visible + 1;
			}
		}
		if (newTop > maxTop) {
			newTop = maxTop;
		}
	} else {
		newTop = GUI_FloatToInt(scroller->GetValue());
	}
	scroller->SetValue(static_cast<float>(clampTop(newTop)));
	// top is read back from the slider so that the two agree, and clamped again because Draw
	// starts indexing the rows with it. Publishing it replaces a negative request with the real
	// row.
	top = clampTop(GUI_FloatToInt(scroller->GetValue()));
	gui->SetStateInt(va("%s_top", listName.c_str()), top);

	// A half-typed search or a pending double click refers to the old rows, so both are dropped.
	typedTime = 0;
	clickTime = 0;
	typed.Empty();
}

void kaListWindow::StateChanged(bool /*redraw*/) {
	UpdateList();
}

// The slider's side of the coupling: top follows its value. The slider is not set from here, so
// the update cannot bounce back and forth.
void kaListWindow::HandleBuddyUpdate(kaWindow * /*buddy*/) {
	const int maxTop = MaxTop();
	const int t = GUI_FloatToInt(scroller->GetValue());
	top = t < 0 ? 0 : (t > maxTop ? maxTop : t);
	if (gui != nullptr) {
		gui->SetStateInt(va("%s_top", listName.c_str()), top);
	}
}

void kaListWindow::MouseEnter() {
	kaWindow::MouseEnter();
	if (noEvents || gui == nullptr) {
		return;
	}
	kaWindow *desktop = gui->GetDesktop();
	// Focus follows the pointer onto the list, but is not taken while a child of the desktop holds
	// the capture.
	if (desktop != nullptr && desktop->GetCaptureChild() == nullptr && desktop->GetFocusedChild() != this) {
		desktop->SetFocus(this);
	}
}

void kaListWindow::Activate(bool activate, kaStr &act) {
	kaWindow::Activate(activate, act);
	if (activate) {
		UpdateList();
	}
}

void kaListWindow::ClearSelection(int row) {
	const int at = currentSel.FindIndex(row);
	if (at >= 0) {
		currentSel.RemoveIndex(at);
	}
}

void kaListWindow::SetCurrentSel(int row) {
	currentSel.Clear();
	currentSel.Append(row);
}

// Does not look for duplicates; HandleEvent calls it after IsSelected has ruled the row out.
void kaListWindow::AddCurrentSel(int row) {
	currentSel.Append(row);
}

void kaListWindow::PublishSelection() {
	if (gui == nullptr) {
		return;
	}
	// An empty selection is written as -1 in the first key. Keys of an earlier, longer selection
	// are not removed, so a reader has to stop at "_numsel".
	if (currentSel.Num() == 0) {
		gui->SetStateInt(SelectionKey(0), -1);
	}
	for (int i = 0; i < currentSel.Num(); i++) {
		gui->SetStateInt(SelectionKey(i), currentSel[i]);
	}
	gui->SetStateInt(va("%s_numsel", listName.c_str()), currentSel.Num());
}

void kaListWindow::NormaliseAndPublish() {
	const int rows = listItems.Num();
	if (rows == 0) {
		currentSel.Clear();
	} else if (currentSel.Num() != 0) {
		// Move may leave the first entry outside the list. With 10 rows, row 9 plus a half page of
		// 5 gives 14, which becomes 9 here.
		if (currentSel[0] < 0) {
			currentSel[0] = 0;
		} else if (currentSel[0] >= rows) {
			currentSel[0] = rows - 1;
		}
	}
	const int visible = VisibleRows();
	if (scroller->GetHigh() > 0.0f) {
		// With Ctrl held, Move has shifted top and left the selection alone; pulling the selection
		// into view would undo that scroll.
		if (!kaKeyInput::IsDown(K_CTRL)) {
			if (currentSel.Num() != 0) {
				const int sel = currentSel[0];
				if (sel < top) {
					top = sel;
				} else if (sel >= top + visible) {
					// Puts the selected row last in the view, the smallest scroll that shows it.
					top = sel - visible + 1;
				}
			} else {
				top = 0;
			}
		}
		const int maxTop = MaxTop();
		top = top < 0 ? 0 : (top > maxTop ? maxTop : top);
		scroller->SetValue(static_cast<float>(top));
		top = GUI_FloatToInt(scroller->GetValue());
	} else {
		top = 0;
		scroller->SetValue(0.0f);
	}
	if (gui != nullptr) {
		gui->SetStateInt(va("%s_top", listName.c_str()), top);
	}
	PublishSelection();
}

// Ctrl scrolls the view, otherwise the selection moves and shrinks to one row. Neither result is
// clamped, so NormaliseAndPublish must follow. With nothing selected the step itself is the row:
// up gives -1, later 0, and down gives 1.
void kaListWindow::Move(int delta) {
	clickSel = -1;
	if (kaKeyInput::IsDown(K_CTRL)) {
		top += delta;
		return;
	}
	SetCurrentSel(currentSel.Num() != 0 ? currentSel[0] + delta : delta);
}

// A click is applied and published before the base handler runs, so that the window's scripts find
// the new selection in the state. Keys take the other way round: base handler first, then the
// move, then a made-up click for the scripts.
const char *kaListWindow::HandleEvent(const sysEvent_s *event, bool *updateVisuals) {
	if (event == nullptr) {
		return "";
	}
	const float h = RowHeight();
	const int visible = VisibleRows();
	const int rows = listItems.Num();
	const int now = gui != nullptr ? gui->GetTime() : 0;
	const bool keyPress = event->evType == SE_KEY && event->evValue2 != 0;
	const int key = event->evType == SE_KEY ? event->evValue : 0;
	const float cx = gui != nullptr ? gui->CursorX() : -1.0f;
	const float cy = gui != nullptr ? gui->CursorY() : -1.0f;
	const bool overBar = scroller->Contains(cx, cy);
	bool doubleClick = false;

	if (keyPress && key == K_MOUSE1 && !noEvents && Contains(cx, cy) && !overBar) {
		// The 3 units match the offset at which Draw paints the row backgrounds. With actualY 100,
		// row height 20, top 5 and the pointer at 150, 47 / 20 gives 2, hence row 7.
		const int row = GUI_FloatToInt((cy - actualY - 3.0f) / h) + top;
		if (row < 0 || row >= rows) {
			currentSel.Clear();
			clickSel = -1;
			if (gui != nullptr) {
				gui->SetStateInt(SelectionKey(0), -1);
			}
		} else if (multipleSel && kaKeyInput::IsDown(K_CTRL)) {
			// Ctrl toggles one row and leaves the others selected; it also disarms the double
			// click.
			if (IsSelected(row)) {
				ClearSelection(row);
			} else {
				AddCurrentSel(row);
			}
			clickSel = -1;
		} else {
			// Must be worked out before the selection and click time are overwritten below. Clicks
			// on one row at times 1000 and 1250 are a double click; at 1000 and 1300 they are not.
			doubleClick = row == clickSel && IsSelected(row) && now - clickTime >= 0 && now - clickTime < 300;
			SetCurrentSel(row);
			clickSel = row;
			clickTime = now;
		}
		PublishSelection();
	}

	const char *baseRet = kaWindow::HandleEvent(event, updateVisuals);
	// Copied into a member because the returned pointer has to outlive this call.
	result = baseRet != nullptr ? baseRet : "";
	if (noEvents) {
		return result.c_str();
	}
	// Appends the command text to the result with the " ; " separator, then empties it so that it
	// is not sent twice.
	auto withCommand = [this]() {
		if (commandText.Length() != 0) {
			if (result.Length() != 0) {
				result += " ; ";
			}
			result += commandText;
			commandText.Empty();
		}
		return result.c_str();
	};
	if (event->evType == SE_KEY) {
		if (!keyPress) {
			return result.c_str();
		}
		// A press on the bar belongs to the slider, so the selection must not be scrolled into
		// view behind it.
		if ((key == K_MOUSE1 || key == K_MOUSE2) && overBar) {
			return result.c_str();
		}
		if (key == K_MOUSE2) {
			return result.c_str();
		}
		if (key == K_MOUSE1) {
			if (doubleClick) {
				commandText.Empty();
				RunScript(ON_ENTER);
				// Disarmed, so a third quick click begins a new pair instead of running the script
				// again.
				clickSel = -1;
				return withCommand();
			}
			NormaliseAndPublish();
			return result.c_str();
		}
		switch (key) {
		case K_ENTER:
		case K_KP_ENTER:
			clickSel = -1;
			commandText.Empty();
			RunScript(ON_ENTER);
			return withCommand();
		case K_UPARROW:
		case K_MWHEELUP:
			Move(-1);
			break;
		case K_DOWNARROW:
		case K_MWHEELDOWN:
			Move(1);
			break;
		case K_PGUP:
			// Half a page, so part of the old view stays visible: 10 visible rows move by 5, and a
			// single one by 0.
			Move(-(visible / 2));
			break;
		case K_PGDN:
			Move(visible / 2);
			break;
		default:
			return result.c_str();
		}
	} else if (event->evType == SE_CHAR) {
		const int ch = event->evValue;
		// Control characters, such as those of Enter or Backspace, must not become part of the
		// search text.
		if (ch < 32 || ch == 127) {
			return result.c_str();
		}
		clickSel = -1;
		// Characters typed without a longer pause build up one prefix: "a" then "b" looks for
		// "ab". The search starts at row 0, ignores case and leaves the selection alone if nothing
		// matches.
		if (now - typedTime > 1000) {
			typed.Empty();
		}
		typedTime = now;
		typed += static_cast<char>(ch);
		for (int i = 0; i < rows; i++) {
			if (listItems[i].Icmpn(typed.c_str(), typed.Length()) == 0) {
				SetCurrentSel(i);
				break;
			}
		}
	} else {
		return result.c_str();
	}
	NormaliseAndPublish();
	// Keyboard selection reaches the window's scripts as a click does.
	sysEvent_s press{};
	if (sys != nullptr) {
		press = sys->GenerateMouseButtonEvent(1, true);
	} else {
		press.evType = SE_KEY;
		press.evValue = K_MOUSE1;
		press.evValue2 = 1;
	}
	// The press goes straight to the base handler; this class's own would select whatever row lies
	// under the pointer. It has to come after NormaliseAndPublish so the scripts read the new row.
	// The earlier result is put aside and the new one appended.
	const kaStr before = result;
	const char *clickRet = kaWindow::HandleEvent(&press, updateVisuals);
	result = before;
	if (clickRet != nullptr && clickRet[0] != '\0') {
		if (result.Length() != 0) {
			result += " ; ";
		}
		result += clickRet;
	}
	return result.c_str();
}

kaStr kaListWindow::EllipsisText(kaDeviceContext *context, const char *text, float scale, float width) {
	if (context == nullptr || text == nullptr) {
		return "";
	}
	if (static_cast<float>(context->TextWidth(text, scale, -1)) <= width) {
		return text;
	}
	if (static_cast<float>(context->TextWidth("...", scale, -1)) > width) {
		return "";
	}
	// The ends of whole sequences, so no cut lands inside one.
	const int len = static_cast<int>(strlen(text));
	kaList<int> ends;
	ends.SetGrowthStep(64);
	// The empty prefix is an entry too, so the search always has a candidate that fits: "..."
	// alone, tested above.
	ends.Append(0);
	for (int i = 0; i < len;) {
		i += SequenceLength(reinterpret_cast<const unsigned char *>(text) + i, len - i);
		ends.Append(i);
	}
	// The widths grow with the prefix: the longest prefix that fits is found by halving.
	int lo = 0;
	int hi = ends.Num() - 1;
	while (lo < hi) {
		// Rounded up, because lo = mid must make progress: with lo 3 and hi 4 rounding down would
		// give 3 again and loop for ever.
		const int mid = (lo + hi + 1) / 2;
		kaStr candidate;
		candidate.Append(text, ends[mid]);
		candidate += "...";
		if (static_cast<float>(context->TextWidth(candidate.c_str(), scale, -1)) <= width) {
			lo = mid;
		} else {
			hi = mid - 1;
		}
	}
	kaStr out;
	out.Append(text, ends[lo]);
	out += "...";
	return out;
}

void kaListWindow::Draw(int /*time*/, float /*x*/, float /*y*/) {
	if (dc == nullptr || gui == nullptr) {
		return;
	}
	const float h = RowHeight();
	if (!(h > 0.0f)) {
		return;
	}
	kaRectangle area = textRect;
	// The bar takes room from the rows only while there is something to scroll.
	if (scroller->GetHigh() > 0.0f) {
		if (horizontal) {
			area.h -= sizeBias;
		} else {
			area.w -= sizeBias;
		}
	}
	const kaMaterial *focusMat = velMor_ListMaterial(backgroundFocus.c_str());
	const kaMaterial *lineMat = velMor_ListMaterial(backgroundLine.c_str());
	const kaMaterial *hoverMat = velMor_ListMaterial(backgroundHover.c_str());
	const kaMaterial *greyedMat = velMor_ListMaterial(backgroundGreyed.c_str());

	// Reset at each frame; the row loop writes the index again if the pointer is over a row.
	gui->SetStateInt(va("%s_hover", listName.c_str()), -1);
	const float cx = gui->CursorX();
	const float cy = gui->CursorY();
	const bool mouseOver = !noEvents && Contains(cx, cy);
	hover = mouseOver;
	const float charHeight = GetMaxCharHeight();
	const bool serverList = listName.Icmp("serverlist") == 0;
	const kaVec4 white(1.0f, 1.0f, 1.0f, 1.0f);
	const int style = GUI_FloatToInt(textStyle);

	float y = textRect.y;
	for (int i = top; i < listItems.Num(); i++) {
		const kaRectangle hit(textRect.x, y + 1.0f, area.w, h - 1.0f);
		bool hovered = false;
		if (mouseOver && Contains(hit, cx, cy)) {
			gui->SetStateInt(va("%s_hover", listName.c_str()), i);
			hovered = true;
		}
		const listItemInfo_t &info = listItemInfo[i];
		// The first matching state decides the background: selected, greyed, hovered, highlighted,
		// plain. A selected row that is also greyed therefore looks selected.
		if (IsSelected(i)) {
			if (focusMat != nullptr) {
				dc->DrawMaterial(textRect.x, y + 3.0f, area.w, h, focusMat, white);
			} else {
				dc->DrawFilledRect(textRect.x, y + 3.0f, area.w, h, borderColor);
				if ((flags & WINFLAG_FOCUS) != 0) {
					kaVec4 solid = borderColor;
					solid.w = 1.0f;
					dc->DrawRect(textRect.x, y + 3.0f, area.w, h, 1.0f, solid);
				}
			}
		} else if (info.greyed) {
			if (greyedMat != nullptr) {
				dc->DrawMaterial(textRect.x, y + 3.0f, area.w, h, greyedMat, white);
			}
		} else if (hovered) {
			if (hoverMat != nullptr) {
				dc->DrawMaterial(textRect.x, y + 3.0f, area.w, h, hoverMat, white);
			}
		} else if (info.hasHighlight) {
			dc->DrawFilledRect(textRect.x, y + 3.0f, area.w, h - 3.0f, info.highlight);
		} else {
			// A list that takes no events paints its plain rows with the greyed picture.
			const kaMaterial *m = noEvents ? greyedMat : lineMat;
			if (m != nullptr) {
				dc->DrawMaterial(textRect.x, y + 3.0f, area.w, h, m, white);
			}
		}
		const kaVec4 color = hovered ? static_cast<kaVec4>(hoverColor) : static_cast<kaVec4>(foreColor);
		const kaStr &row = listItems[i];
		if (tabInfo.Num() == 0) {
			dc->DrawText(row.c_str(), textScale, 0, color,
				kaRectangle(textRect.x, y + 1.0f + (h - charHeight) / 2.0f, area.w, h + 3.0f), false, -1, false, nullptr,
				0, 0.0f, style);
		} else {
			int column = 0;
			// A row without tabs would be squeezed into a very narrow first column, so its text
			// starts in the second one.
			if (row.Find('\t') < 0 && tabInfo.Num() >= 2 && tabInfo[0].w < 5) {
				column = 1;
			}
			int start = 0;
			const int len = row.Length();
			// The end itself is included so that a trailing tab yields an empty last cell: "a" and
			// a tab give "a" and "".
			while (start <= len) {
				int end = row.Find('\t', start);
				if (end < 0) {
					end = len;
				}
				// Checked before the clip rectangle is pushed, so leaving the loop here keeps push
				// and pop balanced.
				if (column >= tabInfo.Num()) {
					common->Warning("kaListWindow::Draw: gui '%s' window '%s' tabInfo.Num() exceeded",
						gui->GetSourceFile(), name.c_str());
					break;
				}
				kaStr segment;
				segment.Append(row.c_str() + start, end - start);
				const listTabInfo_t &tab = tabInfo[column];
				const float cellX = textRect.x + static_cast<float>(tab.x);
				// The last column takes what is left of the area without the bar: width 300 and
				// stop 250 give 50.
				const float cellW = tab.w == -1 ? area.w - static_cast<float>(tab.x) : static_cast<float>(tab.w);
				const float cellH = h + 3.0f;
				dc->PushClipRect(cellX, y, cellW, cellH);
				if (tab.type == 0) {
					float ty;
					// For text 0 is centred, 1 top and 2 bottom. Icons below read the same field
					// differently: 0 top, 1 centred, 2 bottom.
					if (tab.valign == 1) {
						ty = y + 3.0f;
					} else if (tab.valign == 2) {
						ty = y + h - charHeight;
					} else if (tab.valign == 0) {
						ty = y + 1.0f + (h - charHeight) / 2.0f;
					} else {
						ty = y;
					}
					kaStr shown = segment;
					if (serverList) {
						shown = EllipsisText(dc, segment.c_str(), tab.textScale, cellW - 1.0f);
					}
					dc->DrawText(shown.c_str(), tab.textScale, tab.align, color, kaRectangle(cellX, ty, cellW, cellH),
						false, -1, false, nullptr, 0, 0.0f, style);
				} else if (tab.type == 1 && segment.Length() != 0) {
					const kaMaterial *icon = nullptr;
					// The cell's text is the "mtr_" keyword. An unknown name and one stored
					// without a material both end at the default picture.
					kaHashTable<const kaMaterial *>::hashnode_t *node = iconMaterials.Find(segment.c_str());
					if (node != nullptr) {
						icon = node->value;
					}
					if (icon == nullptr) {
						icon = WidgetMaterial("_default");
					}
					const float iw = tab.iconSize.x;
					const float ih = tab.iconSize.y;
					float ix = 0.0f;
					if (tab.align == 0) {
						ix = cellX;
					} else if (tab.align == 1) {
						ix = cellX + (cellW - iw) / 2.0f;
					} else if (tab.align == 2) {
						ix = cellX + cellW - iw;
					}
					float iy = 0.0f;
					if (tab.valign == 0) {
						iy = y + tab.iconVOffset;
					} else if (tab.valign == 1) {
						iy = y + (h + 3.0f - ih) / 2.0f + tab.iconVOffset;
					} else if (tab.valign == 2) {
						iy = y + h + 3.0f - ih + tab.iconVOffset;
					}
					if (icon != nullptr) {
						dc->DrawMaterial(ix, iy, iw, ih, icon, white);
					}
				}
				dc->PopClipRect();
				column++;
				start = end + 1;
			}
		}
		y += h;
		// Stops once the next row would start below the area, so the last row drawn may be partly
		// outside it.
		if (y > area.y + area.h) {
			break;
		}
	}
}
