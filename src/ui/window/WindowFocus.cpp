/*
 * Builds the navigation order of a GUI's focusable windows and steps the focus through it.
 * CollectFocusWindowsDepth copies the eligible children of a window into focusRect_t records, has
 * OrderFocusCandidates sort them into columns and rows, then appends the focusable ones and
 * descends into the others. NavigateFocus collects that list afresh on each call, so nothing has
 * to be updated when windows move or hide. WindowConsumesDirectionalNavigation stands apart: it
 * judges by the window's class and the key, plus the wrap setting of an edit window.
 */
#include "ui/window/WindowFocus.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <queue>
#include <vector>

#include "engine/input/KeyCodes.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/widgets/ChoiceWindow.h"
#include "ui/widgets/EditWindow.h"
#include "ui/widgets/ListWindow.h"
#include "ui/widgets/SliderWindow.h"
#include "ui/window/Window.h"

namespace {

// A rectangle coordinate that cannot be ordered (NaN, infinite) counts as 0, so the sorts keep a
// strict order whatever a script put into a rectangle.
float FocusOrderKey(float v) {
	return std::isfinite(v) ? v : 0.0f;
}

struct focusRect_t {
	kaWindow *win;
	float x, y, w, h;
	float Centre() const { return y + h * 0.5f; }
};

// Union-find lookup with path halving: each visited entry is relinked to its grandparent, so later
// lookups get shorter. A root is its own parent, which ends the loop.
int FocusColumnRoot(std::vector<int> &parent, int i) {
	while (parent[i] != i) {
		parent[i] = parent[parent[i]];
		i = parent[i];
	}
	return i;
}

void OrderFocusCandidates(std::vector<focusRect_t> &cands) {
	const int n = static_cast<int>(cands.size());
	if (n < 2) {
		return;
	}
	// Columns are the connected sets of windows whose horizontal extents overlap by more than one
	// unit. Swept by left edge: a window overlaps every earlier one whose right edge passes its own
	// left edge by more than a unit (its own width must too), and the earlier windows still
	// reaching that far are already one column, so the sweep stays n log n.
	std::vector<int> parent(n);
	std::iota(parent.begin(), parent.end(), 0);
	std::vector<int> byLeft(n);
	std::iota(byLeft.begin(), byLeft.end(), 0);
	std::stable_sort(byLeft.begin(), byLeft.end(), [&](int a, int b) { return cands[a].x < cands[b].x; });
	typedef std::pair<float, int> reach_t;
	std::priority_queue<reach_t, std::vector<reach_t>, std::greater<reach_t>> active;
	for (int j : byLeft) {
		const float left = cands[j].x;
		const float right = cands[j].x + cands[j].w;
		// The heap's top is the smallest right edge. Left edges only grow during the sweep, so a
		// window dropped here could not overlap a later one either. A right edge of 100 against a
		// left edge of 99 overlaps by exactly 1 and is dropped.
		while (!active.empty() && !(active.top().first - left > 1.0f)) {
			active.pop();
		}
		// A window at most one unit wide cannot overlap anything by more than a unit, so it stays
		// a column of its own and never enters the heap.
		if (!(right - left > 1.0f)) {
			continue;
		}
		if (!active.empty()) {
			parent[FocusColumnRoot(parent, j)] = FocusColumnRoot(parent, active.top().second);
		}
		active.push(reach_t(right, j));
	}

	// Each column's members in gathering order, and its left edge.
	std::vector<std::vector<int>> columns(n);
	std::vector<float> columnLeft(n, 0.0f);
	for (int i = 0; i < n; i++) {
		const int root = FocusColumnRoot(parent, i);
		// The first member must set the edge: compared with the initial 0 alone, a column starting
		// at x 40 would be recorded at 0.
		if (columns[root].empty() || cands[i].x < columnLeft[root]) {
			columnLeft[root] = cands[i].x;
		}
		columns[root].push_back(i);
	}
	// The column of the leftmost edge first; the earliest window's column wins ties.
	std::vector<int> roots;
	for (int i = 0; i < n; i++) {
		const int root = FocusColumnRoot(parent, i);
		// Members were added in ascending index, so the front is the column's earliest window and
		// each root is listed once.
		if (columns[root].front() == i) {
			roots.push_back(root);
		}
	}
	std::stable_sort(roots.begin(), roots.end(), [&](int a, int b) { return columnLeft[a] < columnLeft[b]; });

	std::vector<focusRect_t> out;
	out.reserve(n);
	for (int root : roots) {
		std::vector<int> &col = columns[root];
		std::stable_sort(col.begin(), col.end(),
			[&](int a, int b) { return cands[a].Centre() < cands[b].Centre(); });
		// Rows are measured from their first window, not from the previous one. With heights of 20
		// and centres 10, 18 and 26, the second joins the first (8 is within 10), but the third
		// opens a new row (16 is not).
		size_t start = 0;
		while (start < col.size()) {
			const focusRect_t &s = cands[col[start]];
			size_t end = start + 1;
			while (end < col.size()) {
				const focusRect_t &j = cands[col[end]];
				if (j.Centre() - s.Centre() > 0.5f * std::min(s.h, j.h)) {
					break;
				}
				end++;
			}
			std::stable_sort(col.begin() + start, col.begin() + end, [&](int a, int b) { return cands[a].x < cands[b].x; });
			start = end;
		}
		for (int i : col) {
			out.push_back(cands[i]);
		}
	}
	cands.swap(out);
}

void CollectFocusWindowsDepth(kaWindow *win, kaList<kaWindow *> &list, int depth) {
	if (win == nullptr || depth > MAX_WINDOW_NESTING) {
		return;
	}
	std::vector<focusRect_t> cands;
	for (int i = 0; i < win->drawWindows.Num(); i++) {
		kaWindow *child = win->drawWindows[i].win;
		// Skipping a hidden or event-less window also leaves out everything inside it.
		if (child == nullptr || !child->visible || child->noEvents) {
			continue;
		}
		const kaRectangle &r = child->drawRect;
		cands.push_back({child, FocusOrderKey(r.x), FocusOrderKey(r.y), FocusOrderKey(r.w), FocusOrderKey(r.h)});
	}
	OrderFocusCandidates(cands);
	for (const focusRect_t &c : cands) {
		// A focusable window ends the descent, so its children are never candidates. That holds
		// for a vertical slider too, although it is not appended itself.
		if ((c.win->GetFlags() & WINFLAG_CANFOCUS) != 0) {
			const kaSliderWindow *slider = dynamic_cast<const kaSliderWindow *>(c.win);
			if (slider == nullptr || !slider->vertical) {
				list.Append(c.win);
			}
		} else {
			// The contents of a container expand at the container's own place among its siblings,
			// so the windows of two panels are not interleaved.
			CollectFocusWindowsDepth(c.win, list, depth + 1);
		}
	}
}

bool FocusKeyIn(int key, const int *keys, int count) {
	for (int i = 0; i < count; i++) {
		if (keys[i] == key) {
			return true;
		}
	}
	return false;
}

} // namespace

void CollectFocusWindows(kaWindow *win, kaList<kaWindow *> &list) {
	CollectFocusWindowsDepth(win, list, 0);
}

void NavigateFocus(kaWindow *win, int direction, bool hover) {
	if (win == nullptr || direction == 0) {
		return;
	}
	kaList<kaWindow *> cands;
	CollectFocusWindows(win, cands);
	const int n = cands.Num();
	if (n == 0) {
		return;
	}
	kaUserInterfaceLocal *gui = win->GetGui();
	kaWindow *desktop = gui != nullptr ? gui->GetDesktop() : nullptr;
	kaWindow *current = desktop != nullptr ? desktop->GetFocusedChild() : nullptr;
	// Stays -1 when nothing has the focus or the focused window is not a candidate; the step then
	// enters at the first or last entry.
	int at = -1;
	for (int i = 0; i < n && current != nullptr; i++) {
		if (cands[i] == current) {
			at = i;
			break;
		}
	}
	kaWindow *next;
	if (at >= 0) {
		// Adding n keeps the index from going negative: with 4 candidates, stepping back from 0
		// gives (0 - 1 + 4) % 4 = 3.
		next = direction > 0 ? cands[(at + 1) % n] : cands[(at - 1 + n) % n];
	} else {
		next = direction > 0 ? cands[0] : cands[n - 1];
	}
	// A sole candidate that already has the focus wraps to itself, and must not replay its exit
	// and enter scripts.
	if (next == current) {
		return;
	}
	win->SetFocus(next);
	if (hover) {
		if (current != nullptr) {
			current->MouseExit();
		}
		next->MouseEnter();
	}
}

bool WindowConsumesDirectionalNavigation(kaWindow *win, int key) {
	if (win == nullptr) {
		return false;
	}
	static const int sideways[] = {K_LEFTARROW, K_KP_LEFTARROW, K_RIGHTARROW, K_KP_RIGHTARROW};
	// Left and right are absent, so they can still move the focus out of a list.
	static const int listKeys[] = {K_UPARROW, K_DOWNARROW, K_PGDN, K_PGUP, K_KP_UPARROW, K_KP_DOWNARROW};
	static const int editKeys[] = {K_LEFTARROW, K_RIGHTARROW, K_KP_LEFTARROW, K_KP_RIGHTARROW, K_BACKSPACE, K_INS,
		K_DEL, K_HOME, K_END};
	static const int editLines[] = {K_UPARROW, K_DOWNARROW, K_KP_UPARROW, K_KP_DOWNARROW};
	if (dynamic_cast<kaChoiceWindow *>(win) != nullptr || dynamic_cast<kaSliderWindow *>(win) != nullptr) {
		return FocusKeyIn(key, sideways, 4);
	}
	if (dynamic_cast<kaListWindow *>(win) != nullptr) {
		return FocusKeyIn(key, listKeys, 6);
	}
	if (const kaEditWindow *edit = dynamic_cast<kaEditWindow *>(win)) {
		return FocusKeyIn(key, editKeys, 9) || (edit->wrap && FocusKeyIn(key, editLines, 4));
	}
	return false;
}
