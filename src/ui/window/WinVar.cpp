/*
 * Implements the typed variables of GUI windows and keeps them in step with the GUI's state
 * dictionary. Init either takes a literal through Set or binds the variable to a dictionary key;
 * once bound, Set and assignment write the value out as text and Update reads it back in. The base
 * class resolves the key and supplies the checked reads and writes for save games, where a
 * one-byte eval flag comes before the value. The save code relies on common->Error not returning.
 * While a tracking object lives, the addresses of destroyed variables are also recorded, so that a
 * stale pointer can be recognised.
 */
#include "ui/window/WinVar.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "engine/common/Common.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/File.h"
#include "lib/dict/Dict.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/window/Window.h"

namespace {

// The longest base-10 prefix, saturated to the int range; 0 without digits.
int ParseIntPrefix(const char *text) {
	if (text == nullptr) {
		return 0;
	}
	errno = 0;
	const long v = std::strtol(text, nullptr, 10);
	// Matters where long is wider than int: "3000000000" becomes INT_MAX. Where both have the same
	// width, strtol has already saturated. Trailing text is ignored, so "12abc" gives 12.
	if (v > INT_MAX) {
		return INT_MAX;
	}
	if (v < INT_MIN) {
		return INT_MIN;
	}
	return static_cast<int>(v);
}

// The longest decimal floating-point prefix, as sscanf's "%f" takes it; 0 without one.
float ParseFloatPrefix(const char *text) {
	// strtof also takes "inf" and "nan", so the result need not be finite; WriteFloats refuses
	// such values.
	return text != nullptr ? std::strtof(text, nullptr) : 0.0f;
}

// The vector forms: commas when the text holds one, else blanks; unsupplied components stay.
void ScanComponents(const char *text, float *c, int count) {
	if (text == nullptr) {
		return;
	}
	// One comma anywhere selects the comma form for the whole text. "1, 2" works because %f skips
	// leading blanks, but a blank before the comma ends the scan: "1 ,2" sets the first component
	// alone. With (1, 2) stored, the text "5" gives (5, 2).
	const bool commas = std::strchr(text, ',') != nullptr;
	if (count == 2) {
		std::sscanf(text, commas ? "%f,%f" : "%f %f", &c[0], &c[1]);
	} else {
		std::sscanf(text, commas ? "%f,%f,%f,%f" : "%f %f %f %f", &c[0], &c[1], &c[2], &c[3]);
	}
}

// The offset is used in error messages; -1 stands for no file.
int TellOf(kaFile *f) { return f != nullptr ? f->Tell() : -1; }

int RemainingOf(kaFile *f) {
	if (f == nullptr) {
		return 0;
	}
	// Clamped at 0, so a position past the end counts as nothing left.
	const int left = f->Length() - f->Tell();
	return left > 0 ? left : 0;
}

// Null without a window or its GUI; a "gui:" variable set up that way gets a name but no
// dictionary.
kaDict *StateOf(kaWindow *win) {
	if (win == nullptr || win->GetGui() == nullptr) {
		return nullptr;
	}
	return &win->GetGui()->State();
}

// The label arrays name components in messages by index, so each needs as many entries as the
// count passed along with it.
const char *const LABEL_VALUE[] = {"value"};
const char *const LABELS_VEC2[] = {"x", "y"};
const char *const LABELS_VEC4[] = {"x", "y", "z", "w"};
const char *const LABELS_RECT[] = {"x", "y", "width", "height"};

} // namespace

/*
==============================================================
	kaWinVar
==============================================================
*/

namespace {

// While a GUI file is read: the variables destroyed so far (a body that re-opens a window frees
// the variables expressions of other windows may already point to). Null when not reading.
std::unordered_set<const kaWinVar *> *destroyedWhileReading = nullptr;

} // namespace

kaWinVar::kaWinVar() : guiDict(nullptr), name(nullptr), eval(true) {
	if (destroyedWhileReading != nullptr) {
		// A new variable at a freed address is a live one again.
		destroyedWhileReading->erase(this);
	}
}

kaWinVar::~kaWinVar() {
	if (destroyedWhileReading != nullptr) {
		// Just the address is kept. It may be compared later but not dereferenced, since the
		// object is gone.
		destroyedWhileReading->insert(this);
	}
	delete[] name;
}

// Trackers can nest: the outermost creates the set and owns it, inner ones share it, and their end
// leaves it in place.
kaWinVar::DestroyedTracking::DestroyedTracking() {
	if (destroyedWhileReading == nullptr) {
		destroyedWhileReading = new std::unordered_set<const kaWinVar *>();
		owner = true;
	}
}

kaWinVar::DestroyedTracking::~DestroyedTracking() {
	if (owner) {
		delete destroyedWhileReading;
		destroyedWhileReading = nullptr;
	}
}

bool kaWinVar::DestroyedWhileReading(const kaWinVar *var) {
	// Without an active tracker the answer is false for every pointer, so it has meaning only
	// during a read.
	return var != nullptr && destroyedWhileReading != nullptr && destroyedWhileReading->count(var) != 0;
}

void kaWinVar::SetName(const char *newName) {
	// The old name is freed before the copy, so newName must not point into it. A null newName
	// leaves the variable unnamed.
	delete[] name;
	name = nullptr;
	if (newName != nullptr) {
		const size_t len = std::strlen(newName);
		name = new char[len + 1];
		std::memcpy(name, newName, len + 1);
	}
}

// Stores the binding without reading a value; data stays as it was until Init or Update fetches
// it. The dictionary is not owned, the name is copied.
void kaWinVar::SetGuiInfo(kaDict *dict, const char *newName) {
	guiDict = dict;
	SetName(newName);
}

void kaWinVar::Init(const char *text, kaWindow *win) {
	// Cleared first so that a literal handed to Set below is not written into a dictionary bound
	// earlier.
	guiDict = nullptr;
	if (text == nullptr) {
		text = "";
	}
	const size_t len = std::strlen(text);
	// The text must be longer than the prefix, so a bare "gui:" is a literal. "gui::health" binds
	// to the key "health".
	if (len > static_cast<size_t>(VAR_GUIPREFIX_LEN) && std::strncmp(text, "gui:", 4) == 0) {
		// Whatever the fifth character is, the key starts after it.
		SetGuiInfo(StateOf(win), text + VAR_GUIPREFIX_LEN);
		if (win != nullptr) {
			win->AddUpdateVar(this);
		}
	} else {
		// A literal goes through the derived class's Set. The Init overrides then find guiDict
		// null and leave that value alone.
		Set(text);
	}
}

int kaWinVar::Size() {
	const int nameLen = name != nullptr ? static_cast<int>(std::strlen(name)) : 0;
	return nameLen + static_cast<int>(sizeof(kaWinVar));
}

kaStr kaWinVar::ResolvedKey() const {
	if (name == nullptr) {
		return kaStr();
	}
	// A leading "*" means the key is itself held in the dictionary: with slot = "ammo", the name
	// "*slot" resolves to "ammo". This is done once, so a "*" in the result is not followed. A
	// missing slot gives an empty key.
	if (name[0] == '*') {
		const kaKeyValue *kv = guiDict != nullptr ? guiDict->FindKey(name + 1) : nullptr;
		return kv != nullptr ? kaStr(kv->Value()) : kaStr();
	}
	return kaStr(name);
}

bool kaWinVar::IsFiniteFloat(float value) {
	// NaN fails this comparison as it fails any ordered one, and infinity is above FLT_MAX, so one
	// test refuses both.
	return std::fabs(value) <= FLT_MAX;
}

void kaWinVar::StoreText(const char *text) {
	// An unbound variable has nowhere to store, so callers may call this without checking.
	if (guiDict == nullptr) {
		return;
	}
	// A copy: the key may be a value of the dictionary that this store replaces.
	const kaStr key = ResolvedKey();
	guiDict->Set(key.c_str(), text);
}

// Has three outcomes. False means no usable key, and the variable keeps its value. True with a
// null kv means the key is known but not set, and the caller uses its default. True with kv gives
// the value. For "*slot", a missing slot gives false, while slot = "ammo" without an "ammo" entry
// gives true and null.
bool kaWinVar::UpdateSource(const kaKeyValue *&kv) const {
	kv = nullptr;
	if (guiDict == nullptr || name == nullptr) {
		return false;
	}
	if (name[0] == '*' && guiDict->FindKey(name + 1) == nullptr) {
		return false;
	}
	const kaStr key = ResolvedKey();
	// Also reached when the indirect key exists but holds an empty text.
	if (key.Length() == 0) {
		return false;
	}
	kv = guiDict->FindKey(key.c_str());
	return true;
}

bool kaWinVar::UpdateText(const char *missingDefault, kaStr &text) const {
	const kaKeyValue *kv = nullptr;
	if (!UpdateSource(kv)) {
		return false;
	}
	// The text is copied, so it stays usable if the dictionary changes; on false the caller's text
	// is untouched.
	text = kv != nullptr ? kv->Value().c_str() : missingDefault;
	return true;
}

void kaWinVar::WriteEvalFlag(kaFile *savefile, const char *writer) const {
	const int offset = TellOf(savefile);
	// A null file counts as 0 bytes written and ends in the error below, so callers can use
	// savefile unchecked once this has returned.
	const int wrote = savefile != nullptr ? savefile->WriteUnsignedChar(eval ? 1 : 0) : 0;
	if (wrote != 1) {
		common->Error("%s: failed to write %s at offset %d (wrote %d of 1)", writer, "eval flag", offset, wrote);
	}
}

// Returns the flag instead of storing it. Callers assign eval after the value has been read, so a
// record that breaks off in its value does not change eval.
bool kaWinVar::ReadEvalFlag(kaFile *savefile, const char *reader) {
	const int offset = TellOf(savefile);
	unsigned char byte = 0;
	const int read = savefile != nullptr ? savefile->ReadUnsignedChar(byte) : 0;
	if (read != 1 || byte > 1) {
		// Set before the error, which does not come back here. A byte above 1 is treated as a
		// damaged record, not as true.
		eval = false;
		common->Error("%s: invalid %s at offset %d (read %d bytes, value %u)", reader, "eval flag", offset, read,
			static_cast<unsigned int>(byte));
	}
	return byte != 0;
}

void kaWinVar::WriteFloats(kaFile *savefile, const char *writer, const float *values, const char *const *labels,
	int count) {
	// Nothing of the record is written when any component would be refused.
	for (int i = 0; i < count; i++) {
		if (!IsFiniteFloat(values[i])) {
			common->Error("%s: refusing non-finite %s", writer, labels[i]);
		}
	}
	for (int i = 0; i < count; i++) {
		const int offset = TellOf(savefile);
		const int wrote = savefile != nullptr ? savefile->WriteFloat(values[i]) : 0;
		// A float takes 4 bytes; a null file counts as 0 written and fails here too.
		if (wrote != 4) {
			common->Error("%s: failed to write %s at offset %d (wrote %d of %d)", writer, labels[i], offset, wrote, 4);
		}
	}
}

// Reads into values, a scratch array, while target is the variable's own storage. If a four-float
// record ends after two, target[2] becomes 0, the other three keep their old values and the error
// is raised. The caller copies values over after a full read.
void kaWinVar::ReadFloats(kaFile *savefile, const char *reader, float *values, const char *const *labels, int count,
	float *target) {
	for (int i = 0; i < count; i++) {
		const int offset = TellOf(savefile);
		float v = 0.0f;
		const int read = savefile != nullptr ? savefile->ReadFloat(v) : 0;
		if (read != 4) {
			target[i] = 0.0f;
			common->Error("%s: truncated %s at offset %d (read %d of %d)", reader, labels[i], offset, read, 4);
		}
		// Unlike a short read, a non-finite component does not fail the load; it becomes 0 and
		// reading goes on.
		if (!IsFiniteFloat(v)) {
			common->DPrintf("%s: zeroing non-finite %s at offset %d\n", reader, labels[i], offset);
			v = 0.0f;
		}
		values[i] = v;
	}
}

/*
==============================================================
	kaWinStr
==============================================================
*/

void kaWinStr::SetLengthLimit(int maxLength, const kaWindow *owner) {
	// Zero or less means no limit. The current text is not checked again; the limit applies from
	// the next Set, Update or Init.
	lengthLimit = maxLength > 0 ? maxLength : 0;
	limitOwner = owner;
	// A new limit may warn again.
	refusedWarned = false;
}

bool kaWinStr::Accepts(int length) {
	// The limit itself is allowed, and an accepted text re-arms the warning. With a limit of 64,
	// lengths 64, 65, 66, 10, 65 give accept, warn, silent refusal, accept, warn.
	if (lengthLimit <= 0 || length <= lengthLimit) {
		refusedWarned = false;
		return true;
	}
	if (!refusedWarned) {
		refusedWarned = true;
		const kaUserInterfaceLocal *gui = limitOwner != nullptr ? limitOwner->GetGui() : nullptr;
		common->Warning("Window '%s' in gui '%s': a text of %d bytes is refused (at most %d)",
			limitOwner != nullptr ? limitOwner->GetName() : "", gui != nullptr ? gui->GetSourceFile() : "", length,
			lengthLimit);
	}
	return false;
}

void kaWinStr::Assign(const char *text, int length) {
	// An unchanged text returns early, so generation moves on a real change and not on each
	// Update. length must be the length of text.
	if (data.Length() == length && data.Cmp(text) == 0) {
		return;
	}
	data = text;
	generation++;
}

void kaWinStr::Init(const char *text, kaWindow *win) {
	kaWinVar::Init(text, win);
	if (guiDict != nullptr) {
		const kaStr key = ResolvedKey();
		const kaKeyValue *kv = guiDict->FindKey(key.c_str());
		const char *value = kv != nullptr ? kv->Value().c_str() : "";
		const int length = kv != nullptr ? kv->Value().Length() : 0;
		const bool accepted = Accepts(length);
		// A refused value leaves the variable empty here, while Set and Update keep the previous
		// text.
		Assign(accepted ? value : "", accepted ? length : 0);
	}
}

void kaWinStr::Set(const char *text) {
	if (text == nullptr) {
		text = "";
	}
	const size_t length = std::strlen(text);
	// The length is capped before the cast, as a size_t past INT_MAX does not fit an int.
	if (!Accepts(length > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length))) {
		// A refused text reaches neither data nor the dictionary.
		return;
	}
	Assign(text, static_cast<int>(length));
	// Runs even when Assign found nothing new, so a dictionary entry changed elsewhere is
	// overwritten.
	StoreText(data.c_str());
}

void kaWinStr::Update() {
	// Read in place: a refused text is not copied every frame only to be refused again.
	const kaKeyValue *kv = nullptr;
	if (!UpdateSource(kv)) {
		return;
	}
	const char *value = kv != nullptr ? kv->Value().c_str() : "";
	const int length = kv != nullptr ? kv->Value().Length() : 0;
	// On refusal the last accepted text stays in data and the dictionary keeps its longer one.
	if (Accepts(length)) {
		Assign(value, length);
	}
}

kaWinStr &kaWinStr::operator=(const char *text) {
	Set(text);
	return *this;
}

int kaWinStr::Size() {
	return kaWinVar::Size() + static_cast<int>(data.HeapAllocated());
}

void kaWinStr::WriteText(kaFile *savefile, const kaStr &text, const char *writer, const char *lengthLabel,
	const char *bytesLabel) {
	const int len = text.Length();
	int offset = TellOf(savefile);
	// The record is a 4-byte length and then the bytes without a terminator: "ok" takes 6 bytes,
	// an empty text 4.
	int wrote = savefile != nullptr ? savefile->WriteInt(len) : 0;
	if (wrote != 4) {
		common->Error("%s: failed to write %s at offset %d (wrote %d of %d)", writer, lengthLabel, offset, wrote, 4);
	}
	if (len == 0) {
		return;
	}
	offset = TellOf(savefile);
	// savefile is not null here, as the length write above would have failed.
	wrote = savefile->Write(text.c_str(), len);
	if (wrote != len) {
		common->Error("%s: failed to write %s at offset %d (wrote %d of %d)", writer, bytesLabel, offset, wrote, len);
	}
}

void kaWinStr::ReadText(kaFile *savefile, kaStr &text, const char *reader, const char *lengthLabel,
	const char *bytesLabel, const char *badLengthFormat) {
	// badLengthFormat is used as a format string and must take three integers in this order:
	// length, offset, remaining bytes.
	const int offset = TellOf(savefile);
	int len = 0;
	const int read = savefile != nullptr ? savefile->ReadInt(len) : 0;
	if (read != 4) {
		text.Empty();
		common->Error("%s: truncated %s at offset %d (read %d of %d)", reader, lengthLabel, offset, read, 4);
	}
	const int remaining = RemainingOf(savefile);
	// Checked before memory is reserved, so a damaged length cannot ask for more than the file
	// holds: a length of 100 with 40 bytes left is refused.
	if (len < 0 || len > WINVAR_MAX_SAVED_STRING || len > remaining) {
		text.Empty();
		common->Error(badLengthFormat, len, offset, remaining);
	}
	if (len == 0) {
		text.Empty();
		return;
	}
	// Bounded by the bytes the file still holds, checked above.
	std::vector<char> bytes(static_cast<size_t>(len));
	const int at = TellOf(savefile);
	const int got = savefile->Read(bytes.data(), len);
	if (got != len) {
		text.Empty();
		common->Error("%s: truncated %s at offset %d (read %d of %d)", reader, bytesLabel, at, got, len);
	}
	text.Empty();
	// The buffer has no terminator, so its length is passed along.
	text.Append(bytes.data(), len);
}

void kaWinStr::WriteToSaveGame(kaFile *savefile) {
	// The cap ReadText applies is checked before the first byte is written, so no record is begun
	// that a load would refuse.
	if (data.Length() > WINVAR_MAX_SAVED_STRING) {
		common->Error("kaWinStr::WriteToSaveGame: invalid string length %d", data.Length());
	}
	WriteEvalFlag(savefile, "kaWinStr::WriteToSaveGame");
	WriteText(savefile, data, "kaWinStr::WriteToSaveGame", "string length", "string");
}

void kaWinStr::ReadFromSaveGame(kaFile *savefile) {
	const char *reader = "kaWinStr::ReadFromSaveGame";
	bool newEval;
	try {
		newEval = ReadEvalFlag(savefile, reader);
	} catch (...) {
		data.Empty();
		throw;
	}
	// Counted before the read, which from here on either replaces the text or empties it.
	generation++;
	ReadText(savefile, data, reader, "string length", "string",
		"kaWinStr::ReadFromSaveGame: invalid string length %d at offset %d (remaining %d)");
	eval = newEval;
}

/*
==============================================================
	kaWinBackground
==============================================================
*/

void kaWinBackground::Init(const char *text, kaWindow *win) {
	kaWinVar::Init(text, win);
	if (guiDict != nullptr) {
		const kaStr key = ResolvedKey();
		const kaKeyValue *kv = guiDict->FindKey(key.c_str());
		// Reads the bound name without resolving its material; that happens in Update or Set. A
		// literal has already gone through Set.
		backgroundName = kv != nullptr ? kv->Value().c_str() : "";
		data = backgroundName;
	}
}

void kaWinBackground::ResolveSlot() {
	// mat is the address of a material pointer kept elsewhere, so that pointer must outlive this
	// link or be unlinked first. Without a slot the name is kept alone.
	if (mat == nullptr) {
		return;
	}
	if (backgroundName.Length() == 0 || declManager == nullptr) {
		*mat = nullptr;
	} else {
		*mat = declManager->FindMaterial(backgroundName.c_str(), true);
	}
}

void kaWinBackground::Set(const char *text) {
	backgroundName = text != nullptr ? text : "";
	ResolveSlot();
	StoreText(backgroundName.c_str());
}

void kaWinBackground::Update() {
	kaStr text;
	if (UpdateText("", text)) {
		backgroundName = text;
		// Resolved on each successful update, even when the name is unchanged.
		ResolveSlot();
	}
}

kaWinBackground &kaWinBackground::operator=(const char *text) {
	Set(text);
	return *this;
}

int kaWinBackground::Size() {
	return kaWinVar::Size() + static_cast<int>(backgroundName.HeapAllocated());
}

void kaWinBackground::WriteToSaveGame(kaFile *savefile) {
	if (backgroundName.Length() > WINVAR_MAX_SAVED_STRING) {
		common->Error("kaWinBackground::WriteToSaveGame: invalid material name length %d", backgroundName.Length());
	}
	WriteEvalFlag(savefile, "kaWinBackground::WriteToSaveGame");
	WriteText(savefile, backgroundName, "kaWinBackground::WriteToSaveGame", "material name length", "material name");
}

void kaWinBackground::ReadFromSaveGame(kaFile *savefile) {
	const char *reader = "kaWinBackground::ReadFromSaveGame";
	try {
		const bool newEval = ReadEvalFlag(savefile, reader);
		ReadText(savefile, backgroundName, reader, "material name length", "material name",
			"kaWinBackground::ReadFromSaveGame: invalid material name length %d at offset %d (remaining %d)");
		eval = newEval;
	} catch (...) {
		// A failed read clears the name and the slot together, so the old material is not left
		// paired with an empty name. The error then goes on to the caller.
		backgroundName.Empty();
		if (mat != nullptr) {
			*mat = nullptr;
		}
		throw;
	}
	// Outside the try block: the name is complete by now and the slot is brought into line with
	// it.
	ResolveSlot();
}

/*
==============================================================
	kaWinBool
==============================================================
*/

void kaWinBool::Init(const char *text, kaWindow *win) {
	kaWinVar::Init(text, win);
	if (guiDict != nullptr) {
		const kaStr key = ResolvedKey();
		const kaKeyValue *kv = guiDict->FindKey(key.c_str());
		// Only the integer prefix counts: "2" is true, while "0.5" and "true" both parse as 0 and
		// are false. A missing key is false.
		data = ParseIntPrefix(kv != nullptr ? kv->Value().c_str() : "0") != 0;
	}
}

void kaWinBool::Set(const char *text) {
	data = ParseIntPrefix(text) != 0;
	// Stores the normalised form, so Set("7") puts "1" in the dictionary.
	StoreText(data ? "1" : "0");
}

void kaWinBool::Update() {
	kaStr text;
	if (UpdateText("0", text)) {
		data = ParseIntPrefix(text.c_str()) != 0;
	}
}

const char *kaWinBool::c_str() const {
	return va("%i", data ? 1 : 0);
}

kaWinBool &kaWinBool::operator=(bool value) {
	data = value;
	StoreText(data ? "1" : "0");
	return *this;
}

void kaWinBool::WriteToSaveGame(kaFile *savefile) {
	const char *writer = "kaWinBool::WriteToSaveGame";
	WriteEvalFlag(savefile, writer);
	const int offset = TellOf(savefile);
	// No null check is needed, since WriteEvalFlag has already failed on a null file.
	const int wrote = savefile->WriteUnsignedChar(data ? 1 : 0);
	if (wrote != 1) {
		common->Error("%s: failed to write %s at offset %d (wrote %d of 1)", writer, "value", offset, wrote);
	}
}

void kaWinBool::ReadFromSaveGame(kaFile *savefile) {
	const char *reader = "kaWinBool::ReadFromSaveGame";
	const bool newEval = ReadEvalFlag(savefile, reader);
	const int offset = TellOf(savefile);
	unsigned char byte = 0;
	const int read = savefile->ReadUnsignedChar(byte);
	if (read != 1 || byte > 1) {
		data = false;
		common->Error("%s: invalid %s at offset %d (read %d bytes, value %u)", reader, "value", offset, read,
			static_cast<unsigned int>(byte));
	}
	// Value and flag are taken over together, after both bytes have passed their checks.
	data = byte != 0;
	eval = newEval;
}

/*
==============================================================
	kaWinInt
==============================================================
*/

void kaWinInt::Init(const char *text, kaWindow *win) {
	kaWinVar::Init(text, win);
	if (guiDict != nullptr) {
		const kaStr key = ResolvedKey();
		const kaKeyValue *kv = guiDict->FindKey(key.c_str());
		data = ParseIntPrefix(kv != nullptr ? kv->Value().c_str() : "0");
	}
}

void kaWinInt::Set(const char *text) {
	// The dictionary receives the parsed number, not the given text: "12abc" is stored as "12".
	data = ParseIntPrefix(text);
	// StoreText makes the same check; testing here spares an unbound variable the formatting.
	if (guiDict != nullptr) {
		StoreText(va("%i", data));
	}
}

void kaWinInt::Update() {
	kaStr text;
	if (UpdateText("0", text)) {
		data = ParseIntPrefix(text.c_str());
	}
}

const char *kaWinInt::c_str() const {
	return va("%i", data);
}

kaWinInt &kaWinInt::operator=(int value) {
	data = value;
	if (guiDict != nullptr) {
		StoreText(va("%i", data));
	}
	return *this;
}

void kaWinInt::WriteToSaveGame(kaFile *savefile) {
	const char *writer = "kaWinInt::WriteToSaveGame";
	WriteEvalFlag(savefile, writer);
	const int offset = TellOf(savefile);
	const int wrote = savefile->WriteInt(data);
	if (wrote != 4) {
		common->Error("%s: failed to write %s at offset %d (wrote %d of %d)", writer, "value", offset, wrote, 4);
	}
}

void kaWinInt::ReadFromSaveGame(kaFile *savefile) {
	const char *reader = "kaWinInt::ReadFromSaveGame";
	const bool newEval = ReadEvalFlag(savefile, reader);
	const int offset = TellOf(savefile);
	int v = 0;
	const int read = savefile->ReadInt(v);
	if (read != 4) {
		// A truncated value becomes 0 and eval keeps its old state, as the error leaves before the
		// assignment below.
		data = 0;
		common->Error("%s: truncated %s at offset %d (read %d of %d)", reader, "value", offset, read, 4);
	}
	data = v;
	eval = newEval;
}

/*
==============================================================
	kaWinFloat
==============================================================
*/

void kaWinFloat::Init(const char *text, kaWindow *win) {
	kaWinVar::Init(text, win);
	if (guiDict != nullptr) {
		const kaStr key = ResolvedKey();
		const kaKeyValue *kv = guiDict->FindKey(key.c_str());
		data = ParseFloatPrefix(kv != nullptr ? kv->Value().c_str() : "0");
	}
}

void kaWinFloat::Set(const char *text) {
	data = ParseFloatPrefix(text);
	if (guiDict != nullptr) {
		// %f writes six decimals: 0.1234567 stays in data but is stored as "0.123457", which the
		// next Update reads back.
		StoreText(va("%f", data));
	}
}

void kaWinFloat::Update() {
	kaStr text;
	if (UpdateText("0", text)) {
		data = ParseFloatPrefix(text.c_str());
	}
}

const char *kaWinFloat::c_str() const {
	return va("%f", data);
}

kaWinFloat &kaWinFloat::operator=(float value) {
	data = value;
	if (guiDict != nullptr) {
		StoreText(va("%f", data));
	}
	return *this;
}

// Changes data alone. A bound variable's dictionary text stays, so the next Update can bring the
// value back.
void kaWinFloat::SanitizeNonFinite() {
	if (!IsFiniteFloat(data)) {
		data = 0.0f;
	}
}

void kaWinFloat::WriteToSaveGame(kaFile *savefile) {
	const char *writer = "kaWinFloat::WriteToSaveGame";
	WriteEvalFlag(savefile, writer);
	WriteFloats(savefile, writer, &data, LABEL_VALUE, 1);
}

void kaWinFloat::ReadFromSaveGame(kaFile *savefile) {
	const char *reader = "kaWinFloat::ReadFromSaveGame";
	const bool newEval = ReadEvalFlag(savefile, reader);
	float v;
	// v is filled or the error is raised, so it is not read unset below. data is passed as the
	// target to be zeroed on a short read.
	ReadFloats(savefile, reader, &v, LABEL_VALUE, 1, &data);
	data = v;
	eval = newEval;
}

/*
==============================================================
	kaWinFloatPtr
==============================================================
*/

void kaWinFloatPtr::Set(const char *text) {
	const float v = ParseFloatPrefix(text);
	// The float belongs to someone else; without one the parsed value is dropped.
	if (data != nullptr) {
		*data = v;
	}
	if (guiDict != nullptr) {
		StoreText(va("%f", x()));
	}
}

void kaWinFloatPtr::Update() {
	kaStr text;
	// The source is checked first, so a missing key writes 0 through the pointer, while an
	// unresolved one leaves the float alone.
	if (UpdateText("0", text) && data != nullptr) {
		*data = ParseFloatPrefix(text.c_str());
	}
}

const char *kaWinFloatPtr::c_str() const {
	return va("%f", x());
}

kaWinFloatPtr &kaWinFloatPtr::operator=(float value) {
	if (data != nullptr) {
		*data = value;
	}
	if (guiDict != nullptr) {
		StoreText(va("%f", x()));
	}
	return *this;
}

/*
==============================================================
	kaWinVec2
==============================================================
*/

void kaWinVec2::Init(const char *text, kaWindow *win) {
	kaWinVar::Init(text, win);
	if (guiDict != nullptr) {
		const kaStr key = ResolvedKey();
		// Reads the dictionary directly, as base Init does not fetch the value of a bound key.
		guiDict->GetVec2(key.c_str(), "0 0", data);
	}
}

void kaWinVec2::Set(const char *text) {
	// The address of x is used as an array, here and in the save code, so x and y must lie next to
	// each other.
	ScanComponents(text, &data.x, 2);
	if (guiDict != nullptr) {
		StoreText(data.ToString(2));
	}
}

void kaWinVec2::Update() {
	kaStr text;
	if (UpdateText("0 0", text)) {
		// Cleared first, so components the text lacks become 0. Over (1, 2), the text "5" gives
		// (5, 0) here but (5, 2) in Set.
		data.Zero();
		std::sscanf(text.c_str(), "%f %f", &data.x, &data.y);
	}
}

kaWinVec2 &kaWinVec2::operator=(const kaVec2 &value) {
	data = value;
	if (guiDict != nullptr) {
		StoreText(data.ToString(2));
	}
	return *this;
}

bool kaWinVec2::IsFinite() const {
	return IsFiniteFloat(data.x) && IsFiniteFloat(data.y);
}

void kaWinVec2::SanitizeNonFinite() {
	for (int i = 0; i < 2; i++) {
		if (!IsFiniteFloat(data[i])) {
			data[i] = 0.0f;
		}
	}
}

void kaWinVec2::WriteToSaveGame(kaFile *savefile) {
	const char *writer = "kaWinVec2::WriteToSaveGame";
	WriteEvalFlag(savefile, writer);
	WriteFloats(savefile, writer, &data.x, LABELS_VEC2, 2);
}

void kaWinVec2::ReadFromSaveGame(kaFile *savefile) {
	const char *reader = "kaWinVec2::ReadFromSaveGame";
	const bool newEval = ReadEvalFlag(savefile, reader);
	float v[2];
	// Read into v first, so a record that ends early does not leave a mix of old and new
	// components.
	ReadFloats(savefile, reader, v, LABELS_VEC2, 2, &data.x);
	data.Set(v[0], v[1]);
	eval = newEval;
}

/*
==============================================================
	kaWinVec4
==============================================================
*/

void kaWinVec4::Init(const char *text, kaWindow *win) {
	kaWinVar::Init(text, win);
	if (guiDict != nullptr) {
		const kaStr key = ResolvedKey();
		guiDict->GetVec4(key.c_str(), "0 0 0 0", data);
	}
}

void kaWinVec4::Set(const char *text) {
	// Needs x, y, z and w in a row in memory; components the text lacks keep their values.
	ScanComponents(text, &data.x, 4);
	if (guiDict != nullptr) {
		StoreText(data.ToString(2));
	}
}

void kaWinVec4::Update() {
	kaStr text;
	if (UpdateText("0 0 0 0", text)) {
		// Without this, a shorter text would leave old components behind the new ones.
		data.Zero();
		std::sscanf(text.c_str(), "%f %f %f %f", &data.x, &data.y, &data.z, &data.w);
	}
}

kaWinVec4 &kaWinVec4::operator=(const kaVec4 &value) {
	data = value;
	if (guiDict != nullptr) {
		StoreText(data.ToString(2));
	}
	return *this;
}

// One bad component is enough for false; WriteToSaveGame would refuse such a vector.
bool kaWinVec4::IsFinite() const {
	for (int i = 0; i < 4; i++) {
		if (!IsFiniteFloat(data[i])) {
			return false;
		}
	}
	return true;
}

void kaWinVec4::SanitizeNonFinite() {
	for (int i = 0; i < 4; i++) {
		if (!IsFiniteFloat(data[i])) {
			data[i] = 0.0f;
		}
	}
}

void kaWinVec4::WriteToSaveGame(kaFile *savefile) {
	const char *writer = "kaWinVec4::WriteToSaveGame";
	WriteEvalFlag(savefile, writer);
	WriteFloats(savefile, writer, &data.x, LABELS_VEC4, 4);
}

void kaWinVec4::ReadFromSaveGame(kaFile *savefile) {
	const char *reader = "kaWinVec4::ReadFromSaveGame";
	const bool newEval = ReadEvalFlag(savefile, reader);
	float v[4];
	ReadFloats(savefile, reader, v, LABELS_VEC4, 4, &data.x);
	data = kaVec4(v[0], v[1], v[2], v[3]);
	eval = newEval;
}

/*
==============================================================
	kaWinRectangle
==============================================================
*/

void kaWinRectangle::SetFromDict(const char *key) {
	kaVec4 v;
	// guiDict must be set; Init calls this after checking it. The four numbers are x, y, width and
	// height.
	guiDict->GetVec4(key, "0 0 0 0", v);
	data = kaRectangle(v.x, v.y, v.z, v.w);
}

void kaWinRectangle::Init(const char *text, kaWindow *win) {
	kaWinVar::Init(text, win);
	if (guiDict != nullptr) {
		const kaStr key = ResolvedKey();
		SetFromDict(key.c_str());
	}
}

void kaWinRectangle::Set(const char *text) {
	// Writes straight into the rectangle, so ToFloatPtr must give x, y, width, height in the order
	// LABELS_RECT names them.
	ScanComponents(text, data.ToFloatPtr(), 4);
	if (guiDict != nullptr) {
		StoreText(ToVec4().ToString(2));
	}
}

void kaWinRectangle::Update() {
	kaStr text;
	if (UpdateText("0 0 0 0", text)) {
		// Scanned into a zeroed vector, so "10 20" gives a rectangle at (10, 20) with no size,
		// whatever it was before.
		kaVec4 v(0.0f, 0.0f, 0.0f, 0.0f);
		std::sscanf(text.c_str(), "%f %f %f %f", &v.x, &v.y, &v.z, &v.w);
		data = kaRectangle(v.x, v.y, v.z, v.w);
	}
}

kaWinRectangle &kaWinRectangle::operator=(const kaVec4 &value) {
	data = kaRectangle(value.x, value.y, value.z, value.w);
	if (guiDict != nullptr) {
		StoreText(ToVec4().ToString(2));
	}
	return *this;
}

kaWinRectangle &kaWinRectangle::operator=(const kaRectangle &value) {
	// Goes through the vector form, so there is a single place that assigns and stores.
	return *this = value.ToVec4();
}

bool kaWinRectangle::IsFinite() const {
	const float *c = data.ToFloatPtr();
	for (int i = 0; i < 4; i++) {
		if (!IsFiniteFloat(c[i])) {
			return false;
		}
	}
	return true;
}

void kaWinRectangle::SanitizeNonFinite() {
	float *c = data.ToFloatPtr();
	for (int i = 0; i < 4; i++) {
		// Replaces just the bad components: a NaN width becomes 0 while x, y and height stay.
		if (!IsFiniteFloat(c[i])) {
			c[i] = 0.0f;
		}
	}
}

void kaWinRectangle::WriteToSaveGame(kaFile *savefile) {
	const char *writer = "kaWinRectangle::WriteToSaveGame";
	WriteEvalFlag(savefile, writer);
	WriteFloats(savefile, writer, data.ToFloatPtr(), LABELS_RECT, 4);
}

void kaWinRectangle::ReadFromSaveGame(kaFile *savefile) {
	const char *reader = "kaWinRectangle::ReadFromSaveGame";
	const bool newEval = ReadEvalFlag(savefile, reader);
	float v[4];
	ReadFloats(savefile, reader, v, LABELS_RECT, 4, data.ToFloatPtr());
	data = kaRectangle(v[0], v[1], v[2], v[3]);
	eval = newEval;
}

/*
==============================================================
	kaMultiWinVar
==============================================================
*/

void kaMultiWinVar::Set(const char *text) {
	// The entries are used without a null check, so the list must hold live variables. One text is
	// given to all of them.
	for (int i = 0; i < Num(); i++) {
		(*this)[i]->Set(text);
	}
}

void kaMultiWinVar::Update() {
	for (int i = 0; i < Num(); i++) {
		(*this)[i]->Update();
	}
}

// The current text of each variable becomes the key it is bound to: one holding "health" then
// follows the key "health". Values are not fetched here; Update does that. Calling this again
// would use the text held by then as the new key.
void kaMultiWinVar::SetGuiInfo(kaDict *dict) {
	for (int i = 0; i < Num(); i++) {
		// The text is taken before the old name goes.
		const kaStr text = (*this)[i]->c_str();
		(*this)[i]->SetGuiInfo(dict, text.c_str());
	}
}
