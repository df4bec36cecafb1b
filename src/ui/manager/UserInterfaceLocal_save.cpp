// A legacy GUI's save-game record, its restore onto another layout of the same GUI, its demo
// stream and its level-load keep.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>
#include <unordered_map>

#include "engine/common/Common.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/Exception.h"
#include "engine/files/File.h"
#include "engine/files/File_Memory.h"
#include "engine/save/DemoFile.h"
#include "lib/Lib.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/manager/UserInterfaceManagerLocal.h"
#include "ui/window/SimpleWindow.h"
#include "ui/window/WinVar.h"
#include "ui/window/Window.h"

namespace {

// These names prefix the warnings. The field codec uses the first two whichever method called it,
// so a field refused during a layout restore is reported under the plain reader's name.
const char *const UI_WRITER = "kaUserInterfaceLocal::WriteToSaveGame";
const char *const UI_READER = "kaUserInterfaceLocal::ReadFromSaveGame";
const char *const UI_LAYOUT_READER = "kaUserInterfaceLocal::ReadFromSaveGameWithLayout";
// The most pairs a state may hold in a save, and the most bytes all its keys and values together.
const int UI_MAX_SAVED_PAIRS = 16384;
// Counts the bytes of keys and values only, not the four-byte length stored before each.
const long long UI_MAX_SAVED_STATE_BYTES = 16777216;

// A position at or past the end gives 0 rather than a negative count.
int UI_Remaining(kaFile *f) {
	const int left = f->Length() - f->Tell();
	return left > 0 ? left : 0;
}

// Keys and values are later passed on as C strings, which would end at an embedded zero byte, so
// the reader refuses such text instead of shortening it.
bool HasZeroByte(const std::string &text) { return text.find('\0') != std::string::npos; }

} // namespace

// ---- field codec ----

bool UI_WriteSaveGameInt(kaFile *f, int value, const char *field) {
	// Taken before the write, so the warning names where the field starts and not where the write
	// stopped.
	const int offset = f->Tell();
	const int written = f->WriteInt(value);
	if (written != 4) {
		common->Warning("%s: failed to write %s at offset %d (%d of %d bytes)", UI_WRITER, field, offset, written, 4);
		return false;
	}
	return true;
}

bool UI_WriteSaveGameBool(kaFile *f, bool value, const char *field) {
	const int offset = f->Tell();
	// Stored as one byte of exactly 0 or 1, the only two values the reader accepts.
	const int written = f->WriteUnsignedChar(value ? 1 : 0);
	if (written != 1) {
		common->Warning("%s: failed to write %s at offset %d (%d of %d bytes)", UI_WRITER, field, offset, written, 1);
		return false;
	}
	return true;
}

bool UI_WriteSaveGameFloat(kaFile *f, float value, const char *field) {
	// Refused before a byte is written, because the reader rejects infinities and NaN and the save
	// could not be loaded.
	if (!std::isfinite(value)) {
		common->Warning("%s: refusing non-finite %s", UI_WRITER, field);
		return false;
	}
	const int offset = f->Tell();
	const int written = f->WriteFloat(value);
	if (written != 4) {
		common->Warning("%s: failed to write %s at offset %d (%d of %d bytes)", UI_WRITER, field, offset, written, 4);
		return false;
	}
	return true;
}

bool UI_WriteSaveGameString(kaFile *f, const char *text, int length, const char *field) {
	// A null text is saved as an empty one, whatever length was passed with it.
	if (text == nullptr) {
		text = "";
		length = 0;
	}
	// The range tests must stay ahead of memchr: a negative length cast to size_t would make it
	// scan far beyond the text. A length of exactly 65536 is still accepted.
	if (length < 0 || length > UI_MAX_SAVED_STRING || std::memchr(text, '\0', static_cast<size_t>(length)) != nullptr) {
		common->Warning("%s: invalid %s length/content (%d bytes)", UI_WRITER, field, length);
		return false;
	}
	// The field is a four-byte length followed by the bytes, with no terminator: "abc" takes 7
	// bytes and an empty text takes 4.
	const int offset = f->Tell();
	const int lengthWritten = f->WriteInt(length);
	if (lengthWritten != 4) {
		common->Warning("%s: failed to write %s at offset %d (%d of %d bytes)", UI_WRITER, field, offset,
			lengthWritten, 4);
		return false;
	}
	const int written = length > 0 ? f->Write(text, length) : 0;
	if (written != length) {
		common->Warning("%s: failed to write %s at offset %d (%d of %d bytes)", UI_WRITER, field, offset + 4,
			written, length);
		return false;
	}
	return true;
}

bool UI_WriteSaveGameString(kaFile *f, const kaStr &text, const char *field) {
	return UI_WriteSaveGameString(f, text.c_str(), text.Length(), field);
}

bool UI_ReadSaveGameInt(kaFile *f, int &value, const char *field) {
	const int offset = f->Tell();
	// Read into a local, so the caller's value is unchanged when the read falls short.
	int read = 0;
	const int got = f->ReadInt(read);
	if (got != 4) {
		common->Warning("%s: truncated %s at offset %d (read %d of %d)", UI_READER, field, offset, got, 4);
		return false;
	}
	value = read;
	return true;
}

bool UI_ReadSaveGameBool(kaFile *f, bool &value, const char *field) {
	const int offset = f->Tell();
	unsigned char read = 0;
	const int got = f->ReadUnsignedChar(read);
	// Any byte from 2 to 255 is taken as a sign of a damaged or misaligned record, not as true.
	if (got != 1 || read > 1) {
		common->Warning("%s: invalid %s at offset %d (read %d bytes, value %u)", UI_READER, field, offset,
			got > 0 ? got : 0, got == 1 ? static_cast<unsigned>(read) : 0u);
		return false;
	}
	value = read != 0;
	return true;
}

bool UI_ReadSaveGameFloat(kaFile *f, float &value, const char *field) {
	const int offset = f->Tell();
	float read = 0.0f;
	const int got = f->ReadFloat(read);
	if (got != 4) {
		common->Warning("%s: truncated %s at offset %d (read %d of %d)", UI_READER, field, offset, got, 4);
		return false;
	}
	if (!std::isfinite(read)) {
		common->Warning("%s: non-finite %s at offset %d", UI_READER, field, offset);
		return false;
	}
	value = read;
	return true;
}

bool UI_ReadSaveGameString(kaFile *f, std::string &text, const char *field) {
	text.clear();
	const int offset = f->Tell();
	int length = 0;
	const int got = f->ReadInt(length);
	if (got != 4) {
		common->Warning("%s: truncated %s at offset %d (read %d of %d)", UI_READER, field, offset, got, 4);
		return false;
	}
	// The length is checked against the bytes left before anything is allocated for it.
	const int remaining = UI_Remaining(f);
	// The unsigned cast lets one comparison catch negative lengths too: -1 becomes 4294967295 and
	// exceeds the limit. A length of 100 with 40 bytes left fails the second test.
	if (static_cast<unsigned int>(length) > static_cast<unsigned int>(UI_MAX_SAVED_STRING) || length > remaining) {
		common->Warning("%s: invalid %s length %d at offset %d (remaining %d)", UI_READER, field, length, offset,
			remaining);
		return false;
	}
	if (length == 0) {
		return true;
	}
	// Filled apart and swapped in only when every byte arrived, so a short read leaves the
	// caller's text empty.
	std::string bytes(static_cast<size_t>(length), '\0');
	const int read = f->Read(bytes.data(), length);
	if (read != length) {
		common->Warning("%s: truncated %s at offset %d (read %d of %d)", UI_READER, field, offset + 4,
			read > 0 ? read : 0, length);
		return false;
	}
	text.swap(bytes);
	return true;
}

// ---- save game ----

namespace {

// The record's fields after the state, read into temporaries so a failure applies none of them.
struct uiSavedHeader_t {
	kaDict state;
	bool active = false;
	bool interactive = false;
	bool uniqued = false;
	int time = 0;
	kaStr activate;
	kaStr pending;
	kaStr returned;
	float cursorX = 0.0f;
	float cursorY = 0.0f;
};

// The result selects one of two pickup slots, so it is held to 0 or 1: "7" gives 1, "-3" gives 0,
// and an absent key or text that is no number gives 0.
int PickupNewestOf(const kaDict &state) {
	const kaKeyValue *kv = state.FindKey("vlq_pick_newest");
	const int value = static_cast<int>(strtol(kv != nullptr ? kv->Value().c_str() : "0", nullptr, 10));
	return std::clamp(value, 0, 1);
}

bool ReadSavedCommand(kaFile *f, kaStr &out, const char *field) {
	std::string text;
	if (!UI_ReadSaveGameString(f, text, field)) {
		return false;
	}
	out = text.c_str();
	return true;
}

} // namespace

// Writes the pair count, the pairs, three flags, the time, three commands, the cursor and then the
// desktop's stream. No tags separate the fields, so ReadFromSaveGame must read them in exactly
// this order and with the same types.
bool kaUserInterfaceLocal::WriteToSaveGame(kaFile *savefile) const {
	if (savefile == nullptr || desktop == nullptr) {
		common->Warning("%s: gui '%s' has no valid output file/desktop", UI_WRITER, sourcePath.c_str());
		return false;
	}
	const int count = state.GetNumKeyVals();
	if (count > UI_MAX_SAVED_PAIRS || !UI_WriteSaveGameInt(savefile, count, "state count")) {
		common->Warning("%s: gui '%s' has invalid state count %d", UI_WRITER, sourcePath.c_str(), count);
		return false;
	}
	long long total = 0;
	for (int i = 0; i < count; i++) {
		const kaKeyValue *kv = state.GetKeyVal(i);
		// The reader refuses an empty key, so one is stopped here before it makes a save that
		// cannot be loaded.
		if (kv == nullptr || kv->Key().Length() == 0) {
			common->Warning("%s: gui '%s' has an invalid state entry at index %d", UI_WRITER, sourcePath.c_str(), i);
			return false;
		}
		// The total includes this entry before it is written, so the entry that crosses the limit
		// stays out. The earlier ones are already in the file, so a false answer can leave a
		// partial record behind.
		total += kv->Key().Length() + kv->Value().Length();
		if (total > UI_MAX_SAVED_STATE_BYTES || !UI_WriteSaveGameString(savefile, kv->Key(), "state key") ||
			!UI_WriteSaveGameString(savefile, kv->Value(), "state value")) {
			common->Warning("%s: gui '%s' state entry %d exceeds the savegame budget or could not be written",
				UI_WRITER, sourcePath.c_str(), i);
			return false;
		}
	}
	// The chain stops at the first field that fails, and the codec has already warned about it by
	// name.
	if (!UI_WriteSaveGameBool(savefile, active, "active flag") ||
		!UI_WriteSaveGameBool(savefile, interactive, "interactive flag") ||
		!UI_WriteSaveGameBool(savefile, uniqued, "unique flag") || !UI_WriteSaveGameInt(savefile, time, "time") ||
		!UI_WriteSaveGameString(savefile, activateStr, "activate command") ||
		!UI_WriteSaveGameString(savefile, pendingCmd, "pending command") ||
		!UI_WriteSaveGameString(savefile, returnCmd, "return command") ||
		!UI_WriteSaveGameFloat(savefile, cursorX, "cursor x") ||
		!UI_WriteSaveGameFloat(savefile, cursorY, "cursor y")) {
		return false;
	}
	// The window stream raises the common error on its failures.
	desktop->WriteToSaveGame(savefile);
	return true;
}

bool kaUserInterfaceLocal::ReadFromSaveGame(kaFile *savefile) {
	// A restored GUI no longer matches its parse.
	ResetHudPresentation(false);
	snapshot.Clear();
	// Dropped before any check, so after a refused restore as well KeepForLevelLoad answers false
	// and the GUI has to be parsed again.
	delete levelLoadCache;
	levelLoadCache = nullptr;
	if (savefile == nullptr || desktop == nullptr) {
		common->Warning("%s: gui '%s' has no valid input file/parsed desktop", UI_READER, sourcePath.c_str());
		return false;
	}
	delete remasteredHud;
	remasteredHud = nullptr;
	delete essentialHud;
	essentialHud = nullptr;

	int count = 0;
	if (!UI_ReadSaveGameInt(savefile, count, "state count")) {
		return false;
	}
	// Checked before the loop, so a damaged count cannot drive millions of reads.
	if (count < 0 || count > UI_MAX_SAVED_PAIRS) {
		common->Warning("%s: invalid state count %d", UI_READER, count);
		return false;
	}
	uiSavedHeader_t read;
	long long total = 0;
	std::string key;
	std::string value;
	for (int i = 0; i < count; i++) {
		if (!UI_ReadSaveGameString(savefile, key, "state key") ||
			!UI_ReadSaveGameString(savefile, value, "state value")) {
			return false;
		}
		// Counted the way the writer counts, so a state that was allowed into a save also passes
		// here.
		total += static_cast<long long>(key.size() + value.size());
		if (key.empty() || HasZeroByte(key) || HasZeroByte(value) || total > UI_MAX_SAVED_STATE_BYTES) {
			common->Warning("%s: invalid state entry %d in gui '%s' (aggregate %lld bytes)", UI_READER, i,
				sourcePath.c_str(), total);
			return false;
		}
		// The dictionary finds keys without case: "Key" after "key" would replace it silently.
		if (read.state.FindKey(key.c_str()) != nullptr) {
			common->Warning("%s: duplicate state key '%s' in gui '%s'", UI_READER, key.c_str(), sourcePath.c_str());
			return false;
		}
		// Goes into the temporary dictionary; the GUI's own state stays whole if a later entry or
		// field is refused.
		read.state.Set(key.c_str(), value.c_str());
	}
	// The order mirrors WriteToSaveGame; swapping two fields on one side only would misread
	// everything after them.
	if (!UI_ReadSaveGameBool(savefile, read.active, "active flag") ||
		!UI_ReadSaveGameBool(savefile, read.interactive, "interactive flag") ||
		!UI_ReadSaveGameBool(savefile, read.uniqued, "unique flag") ||
		!UI_ReadSaveGameInt(savefile, read.time, "time") ||
		!ReadSavedCommand(savefile, read.activate, "activate command") ||
		!ReadSavedCommand(savefile, read.pending, "pending command") ||
		!ReadSavedCommand(savefile, read.returned, "return command") ||
		!UI_ReadSaveGameFloat(savefile, read.cursorX, "cursor x") ||
		!UI_ReadSaveGameFloat(savefile, read.cursorY, "cursor y")) {
		return false;
	}

	// The whole header has been read by now, so from here on the fields are applied without a way
	// to fail until the desktop's stream.
	state = read.state;
	// Not a field of the record: it is derived from the state, so it has to follow the assignment
	// above.
	pickupNewest = PickupNewestOf(state);
	active = read.active;
	interactive = read.interactive;
	uniqued = read.uniqued;
	time = read.time;
	activateStr = read.activate;
	pendingCmd = read.pending;
	returnCmd = read.returned;
	try {
		// Reads over the window tree that the parse built; the stream does not stand in for that
		// parse, which is why a desktop is required at the top.
		desktop->ReadFromSaveGame(savefile);
	} catch (const kaException &) {
		// Whatever the load that asked does next, this GUI is its file as parsed, not a tree read
		// halfway; the header fields applied above stay applied.
		const kaStr path = sourcePath;
		// The path was copied first so that the argument stays valid whatever the parse does to
		// sourcePath.
		try {
			kaRecoverableLibErrors recover;
			InitFromFile(path.c_str(), true, true);
		} catch (const kaException &again) {
			// A second failure is only warned about, so the error that goes on to the caller is
			// the one that broke the restore.
			common->Warning("GUI '%s' could not be parsed again after a failed restore: %s", path.c_str(),
				again.GetError());
		}
		// The inner handler has ended by this point, so this rethrows the first exception and not
		// the one from the second parse.
		throw;
	}
	// Comes after the desktop's stream, so a failed stream never reaches it.
	SetCursor(read.cursorX, read.cursorY);
	return true;
}

// ---- restore onto another layout ----

namespace {

// Folds only A to Z and leaves other bytes alone, so the result does not depend on the locale:
// "HudText" becomes "hudtext". Null gives an empty string.
std::string LowerAscii(const char *text) {
	std::string lower = text != nullptr ? text : "";
	for (char &c : lower) {
		if (c >= 'A' && c <= 'Z') {
			c = static_cast<char>(c - 'A' + 'a');
		}
	}
	return lower;
}

// Every named draw entry of a tree, the first in depth-first draw order for each name (without
// case), as FindChildByName finds them, so the walk looks each up once.
class DrawEntryIndex {
public:
	explicit DrawEntryIndex(kaWindow *root) {
		if (root != nullptr) {
			Add(root);
		}
	}
	// The pointer refers into the map. It stays valid for the life of the index because entries
	// are added only during construction.
	const drawWin_t *Find(const char *name) const {
		auto it = entries.find(LowerAscii(name));
		return it != entries.end() ? &it->second : nullptr;
	}

private:
	void Add(kaWindow *window) {
		drawWin_t self;
		self.win = window;
		// emplace keeps an existing entry, so the first window met under a name wins and later
		// ones of the same name are ignored. The window goes in before its children to keep the
		// draw order.
		entries.emplace(LowerAscii(window->name.c_str()), self);
		for (int i = 0; i < window->drawWindows.Num(); i++) {
			const drawWin_t &entry = window->drawWindows[i];
			if (entry.win != nullptr) {
				Add(entry.win);
			} else if (entry.simp != nullptr) {
				entries.emplace(LowerAscii(entry.simp->name.c_str()), entry);
			}
		}
	}
	std::unordered_map<std::string, drawWin_t> entries;
};

void AddSavedVar(kaList<uiSavedWindowVar_t> &list, const char *name, kaWinVar *var) {
	uiSavedWindowVar_t entry;
	entry.name = name;
	entry.var = var;
	list.Append(entry);
}

// The variables the restore may carry over, by name, in the order the walk compares them.
void CollectWindowVars(const drawWin_t &entry, kaList<uiSavedWindowVar_t> &list) {
	// The walk reuses its lists from entry to entry, so this has to happen even when the entry
	// turns out to hold nothing.
	list.Clear();
	// A simple window offers this fixed set only and has no defined variables. The two sets
	// differ: "shear" exists here alone, while "notime", "hovercolor" and "noevents" belong to
	// full windows, so those drop out when a name changes kind between layouts.
	if (entry.simp != nullptr) {
		kaSimpleWindow *s = entry.simp;
		AddSavedVar(list, "text", &s->text);
		AddSavedVar(list, "visible", &s->visible);
		AddSavedVar(list, "rect", &s->rect);
		AddSavedVar(list, "backcolor", &s->backColor);
		AddSavedVar(list, "matcolor", &s->matColor);
		AddSavedVar(list, "forecolor", &s->foreColor);
		AddSavedVar(list, "bordercolor", &s->borderColor);
		AddSavedVar(list, "textscale", &s->textScale);
		AddSavedVar(list, "rotate", &s->rotate);
		AddSavedVar(list, "shear", &s->shear);
		AddSavedVar(list, "background", &s->backGroundName);
		AddSavedVar(list, "nocursor", &s->hideCursor);
		return;
	}
	kaWindow *w = entry.win;
	if (w == nullptr) {
		return;
	}
	AddSavedVar(list, "notime", &w->noTime);
	AddSavedVar(list, "visible", &w->visible);
	AddSavedVar(list, "rect", &w->rect);
	AddSavedVar(list, "backcolor", &w->backColor);
	AddSavedVar(list, "matcolor", &w->matColor);
	AddSavedVar(list, "forecolor", &w->foreColor);
	AddSavedVar(list, "hovercolor", &w->hoverColor);
	AddSavedVar(list, "bordercolor", &w->borderColor);
	AddSavedVar(list, "textscale", &w->textScale);
	AddSavedVar(list, "noevents", &w->noEvents);
	AddSavedVar(list, "rotate", &w->rotate);
	AddSavedVar(list, "text", &w->text);
	AddSavedVar(list, "background", &w->backGroundName);
	AddSavedVar(list, "nocursor", &w->hideCursor);
	// Script-defined variables are added after the built-in ones, so one that shares a built-in
	// name loses to it in SavedVarIndex.
	for (int i = 0; i < w->definedVars.Num(); i++) {
		kaWinVar *var = w->definedVars[i];
		if (var == nullptr) {
			continue;
		}
		const char *raw = var->GetName() != nullptr ? var->GetName() : "";
		// A dictionary-bound variable whose name starts with '*' is listed under the key it
		// resolves to now; every other one keeps its raw name.
		const kaStr name = raw[0] == '*' && var->GetDict() != nullptr ? var->ResolvedKey() : kaStr(raw);
		if (name.Length() > 0) {
			AddSavedVar(list, name.c_str(), var);
		}
	}
}

// The first variable of the name, without case.
class SavedVarIndex {
public:
	explicit SavedVarIndex(const kaList<uiSavedWindowVar_t> &list) {
		for (int i = 0; i < list.Num(); i++) {
			// As in the draw index, emplace keeps the first variable of a name and ignores later
			// ones.
			byName.emplace(LowerAscii(list[i].name.c_str()), list[i].var);
		}
	}
	kaWinVar *Find(const char *name) const {
		auto it = byName.find(LowerAscii(name));
		return it != byName.end() ? it->second : nullptr;
	}

private:
	std::unordered_map<std::string, kaWinVar *> byName;
};

const char *EntryName(const drawWin_t &entry) {
	// An entry with neither kind of window yields "", which Visit treats as unnamed.
	return entry.win != nullptr ? entry.win->name.c_str() : entry.simp != nullptr ? entry.simp->name.c_str() : "";
}

// Compares three trees: the saved one, restored from the save; the reference, the same layout as
// freshly parsed; and the current one, in the layout now in use. A difference between the first
// two is what changed during play, and only that is written to the third.
struct layoutWalk_t {
	const DrawEntryIndex *reference;
	const DrawEntryIndex *current;
	const char *guiPath;
	const char *layout;
	kaList<uiSavedWindowVar_t> savedVars;
	kaList<uiSavedWindowVar_t> referenceVars;
	kaList<uiSavedWindowVar_t> currentVars;
	int count = 0;

	layoutWalk_t(const DrawEntryIndex *ref, const DrawEntryIndex *cur, const char *path, const char *from)
	    : reference(ref), current(cur), guiPath(path), layout(from), savedVars(16), referenceVars(16),
	      currentVars(16) {}

	void CarryOver(const drawWin_t &saved, const drawWin_t &ref, const drawWin_t &cur) {
		CollectWindowVars(saved, savedVars);
		CollectWindowVars(ref, referenceVars);
		CollectWindowVars(cur, currentVars);
		// Indexed once per entry, so each saved variable is matched by name and not by position,
		// which may differ between the trees.
		const SavedVarIndex refIndex(referenceVars);
		const SavedVarIndex curIndex(currentVars);
		for (int i = 0; i < savedVars.Num(); i++) {
			const char *name = savedVars[i].name.c_str();
			kaWinVar *s = savedVars[i].var;
			kaWinVar *r = refIndex.Find(name);
			kaWinVar *c = curIndex.Find(name);
			// Skips a variable that either tree lacks, and one the current layout binds to a
			// dictionary, whose state was copied whole before the walk. The exact types must agree
			// because the value travels as text: a rectangle's four numbers must not be set on a
			// single float.
			if (r == nullptr || c == nullptr || c->GetDict() != nullptr || typeid(*s) != typeid(*r) ||
				typeid(*s) != typeid(*c)) {
				continue;
			}
			// Numeric kinds format into a rotating buffer: keep copies.
			const kaStr savedText = s->c_str();
			const kaStr referenceText = r->c_str();
			// Equal text and an equal evaluation flag mean play did not touch it, so the current
			// layout keeps its own start. If the old layout starts a window with visible "1" and
			// the save says "0", "0" is carried over; if the save also says "1", nothing is
			// written.
			if (savedText.Cmp(referenceText.c_str()) == 0 && s->GetEval() == r->GetEval()) {
				continue;
			}
			common->DPrintf("gui '%s': restored saved %s::%s '%s' eval %d (layout '%s' starts with '%s' eval %d)\n",
				guiPath, EntryName(saved), name, savedText.c_str(), s->GetEval() ? 1 : 0, layout,
				referenceText.c_str(), r->GetEval() ? 1 : 0);
			c->Set(savedText.c_str());
			// The flag travels with the value; otherwise an expression switched off during play
			// could overwrite the restored text.
			c->SetEval(s->GetEval());
			count++;
		}
	}

	void Visit(const drawWin_t &saved) {
		const char *name = EntryName(saved);
		// An unnamed window cannot be matched across layouts, but its named children can, so the
		// walk still goes down.
		if (name[0] == '\0') {
			if (saved.win != nullptr) {
				VisitChildren(saved.win);
			}
			return;
		}
		const drawWin_t *ref = reference->Find(name);
		const drawWin_t *cur = current->Find(name);
		// The variables' own types decide what the current entry can take.
		if (ref != nullptr && cur != nullptr && (ref->simp != nullptr) == (saved.simp != nullptr)) {
			CarryOver(saved, *ref, *cur);
		}
		// Done whether or not this window had a match, so a child survives even when the new
		// layout dropped its parent.
		if (saved.win != nullptr) {
			VisitChildren(saved.win);
		}
	}

	void VisitChildren(kaWindow *window) {
		for (int i = 0; i < window->drawWindows.Num(); i++) {
			Visit(window->drawWindows[i]);
		}
	}
};

} // namespace

// Asked of both helper GUIs in the layout restore: a tree with windows missing would make the
// comparison there say too little or too much.
bool kaUserInterfaceLocal::ParsedCleanly() const {
	// The cache becomes valid only for a rebuilt load that read a source and parsed every windowDef.
	return desktop != nullptr && levelLoadCache != nullptr && levelLoadCache->Valid();
}

// Restores the save into a hidden GUI built from the old layout, compares that with an untouched
// parse of the same file, and applies the differences here. The record cannot be read straight
// onto this GUI because the desktop's stream follows the tree it was written from.
bool kaUserInterfaceLocal::ReadFromSaveGameWithLayout(kaFile *savefile, const char *savedPath, int &count) {
	// Set first, so each failure reports 0, and so does the plain restore taken when the layouts
	// match.
	count = 0;
	if (savefile == nullptr || desktop == nullptr || savedPath == nullptr || savedPath[0] == '\0') {
		common->Warning("%s: gui '%s' has no valid input file, parsed desktop or layout", UI_LAYOUT_READER,
			sourcePath.c_str());
		return false;
	}
	// The same layout, compared without case, needs no comparison of trees and reads directly.
	if (layoutPath.Icmp(savedPath) == 0) {
		return ReadFromSaveGame(savefile);
	}
	const kaStr layout = savedPath;
	// Owned by smart pointers, so both helper GUIs are freed on each return and also when the
	// restore below throws.
	std::unique_ptr<kaUserInterfaceLocal> saved(new kaUserInterfaceLocal(false));
	std::unique_ptr<kaUserInterfaceLocal> reference(new kaUserInterfaceLocal(false));
	bool parsed = false;
	try {
		kaRecoverableLibErrors recover;
		saved->layoutOverride = true;
		reference->layoutOverride = true;
		// The reference is parsed only after the first GUI succeeded, and it never reads the save,
		// so it keeps the layout's starting values.
		parsed = saved->InitFromFile(layout.c_str(), true, true) && saved->ParsedCleanly() &&
		         reference->InitFromFile(layout.c_str(), true, true) && reference->ParsedCleanly();
	} catch (const kaException &) {
		parsed = false;
	}
	// Up to here nothing has been read from the save and this GUI is unchanged.
	if (!parsed) {
		common->Warning("%s: gui '%s' could not parse its saved layout '%s'", UI_LAYOUT_READER, sourcePath.c_str(),
			layout.c_str());
		return false;
	}
	// The record lands in the helper GUI, so a refusal or an exception leaves this one as it was.
	if (!saved->ReadFromSaveGame(savefile)) {
		return false;
	}

	// The last way to fail lies above; from here on this GUI is changed.
	delete remasteredHud;
	remasteredHud = nullptr;
	delete essentialHud;
	essentialHud = nullptr;
	ResetHudPresentation(false);
	// As after a plain restore, the GUI no longer matches its parse and is not kept.
	snapshot.Clear();
	delete levelLoadCache;
	levelLoadCache = nullptr;
	// Copied before the walk, which relies on the state already being here when it skips
	// dictionary-bound variables.
	state = saved->state;
	pickupNewest = PickupNewestOf(state);
	active = saved->active;
	interactive = saved->interactive;
	uniqued = saved->uniqued;
	time = saved->time;
	activateStr = saved->activateStr;
	pendingCmd = saved->pendingCmd;
	returnCmd = saved->returnCmd;

	// Both indexes point into the window trees, so the trees must outlive them; they are declared
	// later and therefore destroyed first.
	const DrawEntryIndex referenceIndex(reference->desktop);
	const DrawEntryIndex currentIndex(desktop);
	layoutWalk_t walk(&referenceIndex, &currentIndex, sourcePath.c_str(), layout.c_str());
	// The desktop appears in no parent's draw list, so it is wrapped in an entry of its own to
	// start the walk.
	drawWin_t root;
	root.win = saved->desktop;
	walk.Visit(root);

	SetCursor(saved->cursorX, saved->cursorY);
	count = walk.count;
	return true;
}

// ---- demos ----

void kaUserInterfaceLocal::WriteToDemoFile(kaDemoFile *demo) {
	if (demo == nullptr) {
		return;
	}
	// The state, the desktop and the two cursor values form an untagged sequence that
	// ReadFromDemoFile consumes in the same order.
	demo->WriteDict(state);
	if (desktop != nullptr) {
		desktop->WriteToDemoFile(demo);
	}
	demo->WriteFloat(cursorX);
	demo->WriteFloat(cursorY);
}

void kaUserInterfaceLocal::ReadFromDemoFile(kaDemoFile *demo) {
	// This and the dropping of the cache come before the null test, so even a call without a demo
	// leaves a GUI that is not kept across a level load.
	ResetHudPresentation(true);
	snapshot.Clear();
	delete levelLoadCache;
	levelLoadCache = nullptr;
	if (demo == nullptr) {
		return;
	}
	// A malformed stream closes the demo: nothing after it is read from a closed file, and the GUI
	// keeps what it had.
	kaDict read;
	demo->ReadDict(read);
	if (!demo->IsOpen()) {
		return;
	}
	state = read;
	// The GUI takes its path from the "name" key of the state just read; without that key the path
	// becomes empty.
	const kaKeyValue *name = state.FindKey("name");
	sourcePath = name != nullptr ? name->Value().c_str() : "";
	if (desktop != nullptr) {
		demo->Log("re-using gui\n");
		desktop->ReadFromDemoFile(demo, false);
	} else {
		demo->Log("creating new gui\n");
		kaWindow *win = kaWindow::NewTextWindow(uiManagerLocal.GetDC(), this);
		// Handed over before the stream is read, so the new window already has its owner if that
		// read fails.
		SetDesktop(win);
		win->ReadFromDemoFile(demo, true);
	}
	if (!demo->IsOpen()) {
		return;
	}
	float x = 0.0f;
	float y = 0.0f;
	// Both values must arrive complete before the cursor moves, so it never takes a new x with an
	// old y.
	if (demo->ReadFloat(x) != 4 || demo->ReadFloat(y) != 4 || !demo->IsOpen()) {
		return;
	}
	SetCursor(x, y);
	// Reached only when the whole sequence was read; each earlier return skips it.
	RegisterDemo();
}

// ---- level-load cache ----

void kaUserInterfaceLocal::FinishLevelLoadCache(bool sourceLoaded, bool allParsed, bool rebuild) {
	if (levelLoadCache == nullptr) {
		return;
	}
	// Finish settles whether the cache is valid, so Valid may be asked only afterwards.
	levelLoadCache->Finish(sourceLoaded, allParsed, rebuild);
	// Returning here sets no snapshot, and KeepForLevelLoad takes an empty snapshot as a reason to
	// refuse.
	if (!levelLoadCache->Valid() || desktop == nullptr || !desktop->CanKeepForLevelLoad()) {
		return;
	}
	desktop->CaptureForLevelLoad();
	// A tree that cannot be streamed is still a usable GUI; it only is never kept.
	kaFile_Memory stream("GUI level-load defaults");
	try {
		kaRecoverableLibErrors recover;
		desktop->WriteToSaveGame(&stream);
	} catch (const kaException &error) {
		common->Warning("GUI '%s' keeps no level-load snapshot: %s", sourcePath.c_str(), error.GetError());
		return;
	}
	// Stored only after the whole tree was written, so a stream cut short by an exception is never
	// taken for a snapshot.
	levelLoadCache->SetDesktopSnapshot(stream.GetDataPtr(), static_cast<size_t>(stream.Length()));
}

const std::string &kaUserInterfaceLocal::LevelLoadSnapshot() const {
	// A shared empty string lets the method return a reference even when there is no cache.
	static const std::string none;
	return levelLoadCache != nullptr ? levelLoadCache->DesktopSnapshot() : none;
}

bool kaUserInterfaceLocal::KeepForLevelLoad() {
	if (desktop == nullptr || levelLoadCache == nullptr || !desktop->CanKeepForLevelLoad() ||
		!levelLoadCache->Valid() || levelLoadCache->DesktopSnapshot().empty()) {
		return false;
	}
	// A changed source file makes the snapshot out of date, so the answer is false before anything
	// on this GUI has been touched.
	if (!levelLoadCache->SourcesUnchanged()) {
		return false;
	}
	levelLoadCache->TouchReferences();
	// Only these two keys are written here; the other pairs of the state stay as the last level
	// left them.
	SetGuiDictionaryValue(state, "text", "Test Text!");
	SetGuiDictionaryValue(state, "name", sourcePath.c_str());

	const std::string &bytes = levelLoadCache->DesktopSnapshot();
	kaFile_Memory stream("GUI level-load defaults", bytes.data(), static_cast<int>(bytes.size()));
	try {
		kaRecoverableLibErrors recover;
		desktop->ReadFromSaveGame(&stream);
	} catch (const kaException &error) {
		// The caller parses the file again instead.
		common->Warning("GUI '%s' is parsed again for the level: %s", sourcePath.c_str(), error.GetError());
		return false;
	}
	// Must follow the restore, since it works on the tree the snapshot has just put back.
	desktop->RefreshForLevelLoad();

	ResetHudPresentation(false);
	snapshot.Clear();
	// The HUD objects are kept and rejoined here, whereas a save-game restore deletes them.
	if (remasteredHud != nullptr) {
		remasteredHud->Rejoin();
	}
	if (essentialHud != nullptr) {
		essentialHud->Rejoin();
	}
	desktopInitialized = false;
	lightColor = nullptr;
	// Taken from the desktop again, which replaces any value given through SetInteractive since
	// the parse.
	interactive = desktop->Interactive();
	// A GUI that was active is activated again on the restored tree. It uses the real frame time
	// when that is above 0 and the game's frame time otherwise.
	if (active) {
		Activate(true, com_frameRealTime > 0 ? com_frameRealTime : com_frameTime);
	}
	// These are cleared after the activation, so a key binding or command it leaves in them does
	// not carry into the level. Moving the lines above Activate would let it through.
	bindHandler = nullptr;
	pendingCmd.Empty();
	returnCmd.Empty();
	common->Printf("STOCK_GUI_KEPT %s\n", sourcePath.c_str());
	return true;
}
