// The GUI save-game stream, reader side: a saved tree read back onto the same GUI file parsed
// afresh. The stream carries no structure of its own for scripts, events, variables and children,
// so a GUI file that changed since the save would shift every later field: every point where the
// parse and the record can differ is checked, and the first mismatch stops the restore through the
// common error. Counts and lengths are checked against their limits and the bytes left before
// anything is allocated for them.

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/common/Common.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/File.h"
#include "engine/session/saves/SessionLoadGame.h"
#include "lib/text/Parser.h"
#include "renderer/materials/Material.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/window/WindowSave.h"

namespace {

const char *const WINDOW_READER = "kaWindow::ReadFromSaveGame";
const char *const SIMPLE_READER = "kaSimpleWindow::ReadFromSaveGame";
const char *const TRANSITION_READER = "kaWindow::ReadSaveGameTransition";

// Bounds the recursion of the two descendant searches. Depth starts at 0 for the window asked, so
// depth 1024 still passes and 1025 stops the restore.
const int MAX_RESTORE_NESTING = 1024;
// Inclusive limit, used both for an ordinal taken from the stream and for the running counter of
// the searches. The largest ordinal accepted, 1048575, is stored in the stream as -1048577.
const int MAX_RESTORE_DESCENDANTS = 1048575;
// Counts records in one window, including those that turn out to carry no target and are dropped
// after reading.
const int MAX_RESTORE_TRANSITIONS = 4096;
// Inclusive, so indexes 0 to 4095 pass. A script's condition register may also be -1; a register's
// expression slots are unsigned and have no such value.
const int MAX_RESTORE_EXPRESSION_INDEX = 4095;
// Saves of payload version 4 and below carry the older transition forms; their interpolation
// blocks changed shape at this build.
const int LEGACY_PAYLOAD_VERSION = 4;
// Matters only within the older payloads: there, build 1581 means a 128-byte block and build 1582
// a 132-byte one.
const int LEGACY_IMAGE_BUILD = 1582;
const int LEGACY_BLOCK_BYTES = 128;
// Also the size of the local buffer that either form is read into, so it has to stay the larger of
// the two. The fields taken from this form end at byte 108: 48 for the leading floats, 4 for the
// kind and 56 for fourteen more floats.
const int LEGACY_IMAGE_BYTES = 132;

// The script that older cinematic GUIs lacked; saves of them carry its records.
const char *const LETTERBOX_SCRIPT = "{ set \"blackbar_top::visible\" \"1\"; set \"blackbar_bottom::visible\" \"1\"; "
									 "set \"blackbar_left::visible\" \"1\"; set \"blackbar_right::visible\" \"1\"; "
									 "set \"anim_bars::visible\" \"1\"; }";

// Tolerates a null file because the field readers take the offset before they look at the file; a
// message then shows offset -1.
int RestoreTellOf(kaFile *f) {
	return f != nullptr ? f->Tell() : -1;
}

// Never negative, so it can serve directly as an upper limit for a length. With nothing left it is
// 0, which still admits an empty string.
int RestoreRemaining(kaFile *f) {
	if (f == nullptr) {
		return 0;
	}
	const int left = f->Length() - f->Tell();
	return left > 0 ? left : 0;
}

// Goes straight into %s arguments and a name comparison, so a missing window or GUI gives a
// printable placeholder and not a null pointer.
const char *RestoreGuiSourceOf(const kaWindow *win) {
	const kaUserInterfaceLocal *gui = win != nullptr ? win->GetGui() : nullptr;
	return gui != nullptr ? gui->GetSourceFile() : "<null>";
}

// The offset is where the field began, not where the read gave out; read and size tell how far it
// got. Callers carry on with the value right after this call, so they depend on the error not
// returning.
void RestoreFieldFailure(const char *function, const char *label, int offset, int read, int size) {
	common->Error("%s: %s %s at offset %d (%d of %d bytes)", function, "truncated", label, offset, read, size);
}

void RestoreTruncated(const char *function, const char *label, int offset, int read, int size) {
	common->Error("%s: truncated %s at offset %d (read %d of %d)", function, label, offset, read, size);
}

// Reads a compound field one float at a time but reports it as one. If the third float of a
// rectangle yields 2 bytes, the message says 10 of 16 bytes at the offset of the first float.
// Finiteness is left to the callers, which know the window to name in the error.
void RestoreReadFloats(kaFile *f, float *values, int count, const char *function, const char *label) {
	const int offset = RestoreTellOf(f);
	int got = 0;
	for (int i = 0; i < count; i++) {
		float v = 0.0f;
		// A null file counts as a read of 0 bytes and so ends in the same failure as a truncated
		// one.
		const int n = f != nullptr ? f->ReadFloat(v) : 0;
		got += n > 0 ? n : 0;
		if (n != 4) {
			RestoreFieldFailure(function, label, offset, got, count * 4);
		}
		values[i] = v;
	}
}

void RestoreRegisterFailure(const char *label, int offset, int read, int size) {
	common->Error("kaRegister savegame: failed to %s %s at offset %d (%d of %d bytes)", "read", label, offset, read,
		size);
}

bool IsFinite(float v) {
	return kaWinVar::IsFiniteFloat(v);
}

bool IsFiniteVec2(const kaVec2 &v) {
	return IsFinite(v.x) && IsFinite(v.y);
}

// The file being read is the save the loader restores, in a form older than the current one.
bool RestoreLegacyForm(kaFile *f) {
	// The payload version belongs to the save held in velMor_saveGameRestore, so it is believed
	// only for that very file object. Any other file passed through the same readers is taken to
	// be in the current form, whatever version is recorded there.
	return f != nullptr && f == velMor_saveGameRestore.file &&
		velMor_saveGameRestore.payloadVersion <= LEGACY_PAYLOAD_VERSION;
}

// Used for transition data, where a bad number is replaced and the restore goes on. The bytes have
// been consumed by then, so the stream position stays right.
float RestoreFiniteOrZero(float v, const char *label, int offset) {
	if (IsFinite(v)) {
		return v;
	}
	common->DPrintf("%s: zeroing non-finite %s at offset %d\n", TRANSITION_READER, label, offset);
	return 0.0f;
}

} // namespace

/*
==============================================================
	Field readers
==============================================================
*/

void Velmor_ReadSaveGameField(kaFile *f, unsigned char &value, const char *function, const char *label) {
	const int offset = RestoreTellOf(f);
	// Cleared before the read, so a null file or a read that stores nothing leaves 0 and not the
	// caller's old value.
	value = 0;
	const int read = f != nullptr ? f->ReadUnsignedChar(value) : 0;
	if (read != 1) {
		RestoreFieldFailure(function, label, offset, read > 0 ? read : 0, 1);
	}
}

void Velmor_ReadSaveGameField(kaFile *f, signed char &value, const char *function, const char *label) {
	const int offset = RestoreTellOf(f);
	// The file interface reads a plain char, whose signedness depends on the platform; the cast
	// makes the result signed everywhere, so negative values survive.
	char c = 0;
	const int read = f != nullptr ? f->ReadChar(c) : 0;
	value = static_cast<signed char>(c);
	if (read != 1) {
		RestoreFieldFailure(function, label, offset, read > 0 ? read : 0, 1);
	}
}

void Velmor_ReadSaveGameField(kaFile *f, int &value, const char *function, const char *label) {
	const int offset = RestoreTellOf(f);
	value = 0;
	const int read = f != nullptr ? f->ReadInt(value) : 0;
	if (read != 4) {
		RestoreFieldFailure(function, label, offset, read > 0 ? read : 0, 4);
	}
}

void Velmor_ReadSaveGameField(kaFile *f, float &value, const char *function, const char *label) {
	RestoreReadFloats(f, &value, 1, function, label);
}

void Velmor_ReadSaveGameField(kaFile *f, kaVec2 &value, const char *function, const char *label) {
	// Both components go into a local array first, so the caller's vector is assigned only after
	// the complete pair has been read.
	float v[2] = {0.0f, 0.0f};
	RestoreReadFloats(f, v, 2, function, label);
	value = kaVec2(v[0], v[1]);
}

void Velmor_ReadSaveGameField(kaFile *f, kaRectangle &value, const char *function, const char *label) {
	float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
	RestoreReadFloats(f, v, 4, function, label);
	value = kaRectangle(v[0], v[1], v[2], v[3]);
}

// Differs from the int overload above in reading into a local: a short read gives the caller 0 and
// not whatever part of the number the file may have stored.
void Velmor_ReadSaveGameInt(kaFile *f, int &value, const char *function, const char *label) {
	const int offset = RestoreTellOf(f);
	int v = 0;
	const int read = f != nullptr ? f->ReadInt(v) : 0;
	if (read != 4) {
		value = 0;
		RestoreFieldFailure(function, label, offset, read > 0 ? read : 0, 4);
	}
	value = v;
}

// Returns the value directly and reports failure in the wording of the registers. No range check
// happens here; the callers compare counts and lengths themselves.
int RegExp_ReadSaveGameInt(kaFile *f, const char *label) {
	const int offset = RestoreTellOf(f);
	int v = 0;
	const int read = f != nullptr ? f->ReadInt(v) : 0;
	if (read != 4) {
		RestoreRegisterFailure(label, offset, read > 0 ? read : 0, 4);
	}
	return v;
}

// A single infinite or NaN member rejects the whole rectangle.
bool Velmor_IsFiniteSaveGameRectangle(const kaRectangle &r) {
	return IsFinite(r.x) && IsFinite(r.y) && IsFinite(r.w) && IsFinite(r.h);
}

bool Velmor_IsFiniteSimpleWindowRectangle(const kaRectangle &r) {
	return Velmor_IsFiniteSaveGameRectangle(r);
}

// Failure is sticky. After the first short read ok stays false, and later calls return 0 without
// touching the file, so failOffset and failWrote still describe the float that failed. A number
// that is not finite is no failure: it becomes 0 and ok stays true.
float windowSaveGameFloats_t::Read() {
	if (!ok) {
		return 0.0f;
	}
	// Recorded before every read, not only on failure, because the message about a zeroed value
	// uses it too.
	failOffset = RestoreTellOf(file);
	float v = 0.0f;
	failWrote = file != nullptr ? file->ReadFloat(v) : 0;
	if (failWrote < 0) {
		failWrote = 0;
	}
	ok = failWrote == 4;
	if (!ok) {
		return 0.0f;
	}
	if (!IsFinite(v)) {
		common->DPrintf("%s: zeroing non-finite %s at offset %d\n", function, label, failOffset);
		return 0.0f;
	}
	return v;
}

// Takes twelve floats, 48 bytes: four times, then the start and end values with four components
// each. The caller must look at floats.ok afterwards, since a short read is not reported here and
// leaves interp as it was.
void SaveCodec_ReadInterpolate(windowSaveGameFloats_t &floats, kaInterpolateAccelDecelLinear<kaVec4> &interp) {
	float v[12];
	// The loop need not stop on failure, because Read does nothing more once ok is false.
	for (float &f : v) {
		f = floats.Read();
	}
	if (!floats.ok) {
		return;
	}
	// The four times go to Init in stream order. Judging by the older form's call, that is start,
	// acceleration, deceleration and total duration.
	interp.Init(v[0], v[1], v[2], v[3], kaVec4(v[4], v[5], v[6], v[7]), kaVec4(v[8], v[9], v[10], v[11]));
}

/*
==============================================================
	Scripts
==============================================================
*/

void kaGuiScriptList::ReadFromSaveGame(kaFile *savefile) {
	if (savefile == nullptr) {
		common->Error("kaGuiScriptList::ReadFromSaveGame: NULL input file");
	}
	// The stream holds no script count, so the parsed list alone decides how many records are
	// read, and in which order.
	for (int i = 0; i < list.Num(); i++) {
		if (list[i] == nullptr) {
			common->Error("kaGuiScriptList::ReadFromSaveGame: NULL parsed script at index %d", i);
		}
		list[i]->ReadFromSaveGame(savefile);
	}
}

// The record order is the if branch, the else branch, the condition register and then the owned
// parameters. Branches recurse through kaGuiScriptList, so everything nested inside a script comes
// before that script's own register.
void kaGuiScript::ReadFromSaveGame(kaFile *savefile) {
	if (savefile == nullptr) {
		common->Error("kaGuiScript::ReadFromSaveGame: NULL input file");
	}
	// Whether a branch has records follows from the parse alone; no marker in the stream says so.
	// A branch added to the GUI file would therefore be read from the bytes of the next field.
	if (ifList != nullptr) {
		ifList->ReadFromSaveGame(savefile);
	}
	if (elseList != nullptr) {
		elseList->ReadFromSaveGame(savefile);
	}
	const int offset = RestoreTellOf(savefile);
	int saved = 0;
	const int read = savefile->ReadInt(saved);
	if (read != 4) {
		common->Error("kaGuiScript::ReadFromSaveGame: truncated condition register at offset %d (%d of %d bytes)", offset,
			read > 0 ? read : 0, 4);
	}
	if (saved < -1 || saved > MAX_RESTORE_EXPRESSION_INDEX) {
		common->Error("kaGuiScript::ReadFromSaveGame: invalid saved condition register %d at offset %d", saved, offset);
	}
	// The parsed register is held to the same range as the saved one, so a bad parse is named as
	// such and not reported as a changed GUI file.
	if (conditionReg < -1 || conditionReg > MAX_RESTORE_EXPRESSION_INDEX) {
		common->Error("kaGuiScript::ReadFromSaveGame: invalid parsed condition register %d", conditionReg);
	}
	// The register is compared and not restored. The comparison doubles as a check that the stream
	// is still in step after the nested branches.
	if (saved != conditionReg) {
		common->Error("kaGuiScript::ReadFromSaveGame: saved condition register %d does not match parsed register %d; GUI "
					  "script structure changed",
			saved, conditionReg);
	}
	for (int i = 0; i < parms.Num(); i++) {
		// A parameter that is not owned has no record. Reading one for it would swallow the start
		// of the next owned parameter or of the next script.
		if (!parms[i].own) {
			continue;
		}
		if (parms[i].var == nullptr) {
			common->Error("kaGuiScript::ReadFromSaveGame: owned parameter %d has no parsed variable", i);
		}
		parms[i].var->ReadFromSaveGame(savefile);
	}
}

/*
==============================================================
	Registers
==============================================================
*/

void kaRegisterList::ReadFromSaveGame(kaFile *savefile) {
	if (savefile == nullptr) {
		common->Error("kaRegisterList::ReadFromSaveGame: NULL input file");
	}
	const int count = RegExp_ReadSaveGameInt(savefile, "register list count");
	// Registers are matched by position, so the counts have to be equal before the first record is
	// read; names and types are then compared record by record.
	if (count < 0 || count != regs.Num()) {
		common->Error("kaRegisterList::ReadFromSaveGame: saved register count %d does not match parsed count %d", count,
			regs.Num());
	}
	for (int i = 0; i < regs.Num(); i++) {
		if (regs[i] == nullptr) {
			common->Error("kaRegisterList::ReadFromSaveGame: NULL parsed register at index %d", i);
		}
		regs[i]->ReadFromSaveGame(savefile);
	}
}

// The record is an enabled byte, a 2-byte type, a 4-byte count, four 2-byte indexes, a 4-byte name
// length, the name and then the variable's own record. A 4-character name thus takes 1 + 2 + 4 + 8
// + 4 + 4 = 23 bytes before the variable. The whole head is read first and compared afterwards;
// only the enabled flag and the variable are taken over.
void kaRegister::ReadFromSaveGame(kaFile *savefile) {
	if (savefile == nullptr) {
		common->Error("kaRegister::ReadFromSaveGame: NULL input file");
	}
	int offset = RestoreTellOf(savefile);
	unsigned char savedEnabled = 0;
	int read = savefile->ReadUnsignedChar(savedEnabled);
	if (read != 1) {
		RestoreRegisterFailure("enabled flag", offset, read > 0 ? read : 0, 1);
	}
	offset = RestoreTellOf(savefile);
	short savedType = 0;
	read = savefile->ReadShort(savedType);
	if (read != 2) {
		RestoreRegisterFailure("type", offset, read > 0 ? read : 0, 2);
	}
	const int savedCount = RegExp_ReadSaveGameInt(savefile, "register count");
	unsigned short savedRegs[4] = {0, 0, 0, 0};
	// All four slots are in the stream whatever the register count is, so they are all consumed
	// here. A register with count 1 has three more slots that nothing looks at later.
	for (unsigned short &slot : savedRegs) {
		offset = RestoreTellOf(savefile);
		read = savefile->ReadUnsignedShort(slot);
		if (read != 2) {
			RestoreRegisterFailure("register index", offset, read > 0 ? read : 0, 2);
		}
	}
	const int lengthOffset = RestoreTellOf(savefile);
	const int length = RegExp_ReadSaveGameInt(savefile, "name");
	// Taken after the length field itself, so it counts just the bytes that can hold the name.
	// With 10 bytes left, a length of 10 passes and 11 is refused before the buffer is sized.
	const int remaining = RestoreRemaining(savefile);
	if (length < 0 || length > WINVAR_MAX_SAVED_STRING || length > remaining) {
		common->Error("kaRegister::ReadFromSaveGame: invalid %s length %d at offset %d (remaining %d, max %d)", "name",
			length, lengthOffset, remaining, WINVAR_MAX_SAVED_STRING);
	}
	kaStr savedName;
	if (length > 0) {
		// Bounded by the bytes the file still holds, checked above.
		std::vector<char> bytes(static_cast<size_t>(length));
		offset = RestoreTellOf(savefile);
		read = savefile->Read(bytes.data(), length);
		if (read != length) {
			RestoreRegisterFailure("name", offset, read > 0 ? read : 0, length);
		}
		savedName.Append(bytes.data(), length);
	}

	if (savedEnabled > 1) {
		common->Error("kaRegister::ReadFromSaveGame: invalid enabled flag %u for parsed register '%s'",
			static_cast<unsigned int>(savedEnabled), name.c_str());
	}
	// Must come before the next check, which uses the parsed type as an index into REGCOUNT.
	if (type < 0 || type >= NUMTYPES) {
		common->Error("kaRegister::ReadFromSaveGame: invalid parsed register type %d for '%s'", type, name.c_str());
	}
	// The limit of 4 matters apart from the match with REGCOUNT: it keeps the slot loop below
	// inside the four saved slots.
	if (regCount != REGCOUNT[type] || regCount > 4) {
		common->Error("kaRegister::ReadFromSaveGame: invalid parsed register count %d for '%s' type %d (expected %d)",
			regCount, name.c_str(), type, REGCOUNT[type]);
	}
	// The saved type is a signed short, so negative values are possible. It is checked before it
	// indexes REGCOUNT below.
	if (savedType < 0 || savedType >= NUMTYPES) {
		common->Error("kaRegister::ReadFromSaveGame: invalid saved register type %d for parsed register '%s'", savedType,
			name.c_str());
	}
	if (savedCount < 0 || savedCount > 4 || savedCount != REGCOUNT[savedType]) {
		common->Error("kaRegister::ReadFromSaveGame: invalid saved register count %d for '%s' type %d (expected %d)",
			savedCount, savedName.c_str(), savedType, REGCOUNT[savedType]);
	}
	// Names compare without regard to case, so a change of case alone in the GUI file does not
	// reject the save.
	if (savedType != type || savedCount != regCount || savedName.Icmp(name.c_str()) != 0) {
		common->Error("kaRegister::ReadFromSaveGame: saved register schema '%s' (type %d, count %d) does not match parsed "
					  "schema '%s' (type %d, count %d)",
			savedName.c_str(), savedType, savedCount, name.c_str(), type, regCount);
	}
	if (savedType == STRING && savedEnabled != 0) {
		common->Error("kaRegister::ReadFromSaveGame: string register '%s' cannot be enabled", name.c_str());
	}
	// Only the slots in use are compared. The range is tested first, so an index above 4095 is
	// reported as out of range even when the saved and parsed values agree.
	for (int i = 0; i < savedCount; i++) {
		if (savedRegs[i] > MAX_RESTORE_EXPRESSION_INDEX || regs[i] > MAX_RESTORE_EXPRESSION_INDEX) {
			common->Error("kaRegister::ReadFromSaveGame: register '%s' has out-of-range expression index at slot %d (saved "
						  "%u, parsed %u, max %d)",
				name.c_str(), i, static_cast<unsigned int>(savedRegs[i]), static_cast<unsigned int>(regs[i]),
				MAX_RESTORE_EXPRESSION_INDEX);
		}
		if (savedRegs[i] != regs[i]) {
			common->Error("kaRegister::ReadFromSaveGame: register '%s' expression index mismatch at slot %d (saved %u, "
						  "parsed %u)",
				name.c_str(), i, static_cast<unsigned int>(savedRegs[i]), static_cast<unsigned int>(regs[i]));
		}
	}
	if (var == nullptr) {
		common->Error("kaRegister::ReadFromSaveGame: parsed register '%s' has no variable", name.c_str());
	}
	// Set only after the whole schema has matched. The variable is read last because its record
	// follows the register's head in the stream.
	enabled = savedEnabled != 0;
	var->ReadFromSaveGame(savefile);
}

/*
==============================================================
	Simple windows
==============================================================
*/

void kaSimpleWindow::ReadFromSaveGame(kaFile *savefile) {
	// All plain fields go to temporaries first, so a truncated or non-finite layout stops the
	// restore while this window still has its parsed values.
	int sFlags = 0;
	kaRectangle sDraw, sClient, sText;
	float sOriginX = 0.0f;
	float sOriginY = 0.0f;
	int sFont = 0;
	float sMatScaleX = 0.0f;
	float sMatScaleY = 0.0f;
	float sBorder = 0.0f;
	int sTextAlign = 0;
	float sTextAlignX = 0.0f;
	float sTextAlignY = 0.0f;
	int sSpacing = 0;
	signed char sStyle = 0;
	int sShadow = 0;
	// The type of each temporary picks the reader overload and with it the number of bytes taken,
	// so changing a type here shifts everything after it. Font number, alignment, spacing and
	// shadow are 4-byte ints in this record, unlike in the kaWindow record; only the text style is
	// a single byte.
	Velmor_ReadSaveGameField(savefile, sFlags, SIMPLE_READER, "flags");
	Velmor_ReadSaveGameField(savefile, sDraw, SIMPLE_READER, "draw rect");
	Velmor_ReadSaveGameField(savefile, sClient, SIMPLE_READER, "client rect");
	Velmor_ReadSaveGameField(savefile, sText, SIMPLE_READER, "text rect");
	Velmor_ReadSaveGameField(savefile, sOriginX, SIMPLE_READER, "origin");
	Velmor_ReadSaveGameField(savefile, sOriginY, SIMPLE_READER, "origin");
	Velmor_ReadSaveGameField(savefile, sFont, SIMPLE_READER, "font number");
	Velmor_ReadSaveGameField(savefile, sMatScaleX, SIMPLE_READER, "material scale x");
	Velmor_ReadSaveGameField(savefile, sMatScaleY, SIMPLE_READER, "material scale y");
	Velmor_ReadSaveGameField(savefile, sBorder, SIMPLE_READER, "border size");
	Velmor_ReadSaveGameField(savefile, sTextAlign, SIMPLE_READER, "text align");
	Velmor_ReadSaveGameField(savefile, sTextAlignX, SIMPLE_READER, "text align x");
	Velmor_ReadSaveGameField(savefile, sTextAlignY, SIMPLE_READER, "text align y");
	Velmor_ReadSaveGameField(savefile, sSpacing, SIMPLE_READER, "text spacing");
	Velmor_ReadSaveGameField(savefile, sStyle, SIMPLE_READER, "text style");
	Velmor_ReadSaveGameField(savefile, sShadow, SIMPLE_READER, "text shadow");
	// A layout number that is not finite ends the restore here, whereas transition values are
	// merely zeroed.
	if (!Velmor_IsFiniteSimpleWindowRectangle(sDraw) || !Velmor_IsFiniteSimpleWindowRectangle(sClient) ||
		!Velmor_IsFiniteSimpleWindowRectangle(sText) || !IsFinite(sOriginX) || !IsFinite(sOriginY) ||
		!IsFinite(sMatScaleX) || !IsFinite(sMatScaleY) || !IsFinite(sBorder) || !IsFinite(sTextAlignX) ||
		!IsFinite(sTextAlignY)) {
		common->Error("kaSimpleWindow::ReadFromSaveGame: non-finite layout state for window '%s'", name.c_str());
	}
	flags = static_cast<unsigned int>(sFlags);
	drawRect = sDraw;
	clientRect = sClient;
	textRect = sText;
	origin = kaVec2(sOriginX, sOriginY);
	fontNum = sFont;
	matScaleX = sMatScaleX;
	matScaleY = sMatScaleY;
	borderSize = sBorder;
	textAlign = sTextAlign;
	textAlignX = sTextAlignX;
	textAlignY = sTextAlignY;
	textSpacing = sSpacing;
	textStyle = sStyle;
	textShadow = sShadow;

	// The array order is the stream order. The records are read by position, so an entry added,
	// removed or moved here breaks every save written with the old order.
	kaWinVar *const records[] = {&text, &visible, &rect, &backColor, &matColor, &foreColor, &borderColor, &textScale,
		&rotate, &shear, &backGroundName};
	for (kaWinVar *var : records) {
		var->ReadFromSaveGame(savefile);
	}

	// Cleared first, because an empty background name returns early below and must leave the
	// window without a material.
	background = nullptr;
	const int offset = RestoreTellOf(savefile);
	int length = 0;
	const int read = savefile != nullptr ? savefile->ReadInt(length) : 0;
	if (read != 4) {
		RestoreTruncated(SIMPLE_READER, "background length", offset, read > 0 ? read : 0, 4);
	}
	const int remaining = RestoreRemaining(savefile);
	if (length < 0 || length > WINVAR_MAX_SAVED_STRING || length > remaining) {
		common->Error("kaSimpleWindow::ReadFromSaveGame: invalid background length %d at offset %d (remaining %d)",
			length, offset, remaining);
	}
	if (length == 0) {
		return;
	}
	std::vector<char> bytes(static_cast<size_t>(length));
	const int at = RestoreTellOf(savefile);
	const int got = savefile->Read(bytes.data(), length);
	if (got != length) {
		RestoreTruncated(SIMPLE_READER, "background name", at, got > 0 ? got : 0, length);
	}
	// Building the name from a C string ends it at the first zero byte, should the stored bytes
	// contain one. ReadSaveGameString appends by length instead.
	const kaStr materialName(std::string(bytes.data(), bytes.size()).c_str());
	if (declManager != nullptr) {
		background = declManager->FindMaterial(materialName.c_str(), true);
		if (background != nullptr) {
			background->SetSort(-2.0f);
		}
	}
}

/*
==============================================================
	Windows
==============================================================
*/

bool kaWindow::ReadSaveGameString(kaStr &text, kaFile *savefile) {
	// Emptied at once, so a stored length of 0 gives an empty string and not the caller's old
	// text. Problems are raised as errors and the result is true in every other case, which is why
	// callers in the restore ignore it.
	text.Empty();
	if (savefile == nullptr) {
		common->Error("kaWindow::ReadSaveGameString: invalid input file for window '%s'", name.c_str());
	}
	const int offset = RestoreTellOf(savefile);
	int length = 0;
	const int read = savefile->ReadInt(length);
	if (read != 4) {
		RestoreTruncated("kaWindow::ReadSaveGameString", "length", offset, read > 0 ? read : 0, 4);
	}
	const int remaining = RestoreRemaining(savefile);
	if (length < 0 || length > WINVAR_MAX_SAVED_STRING || length > remaining) {
		common->Error("kaWindow::ReadSaveGameString: invalid length %d at offset %d (remaining %d)", length, offset,
			remaining);
	}
	if (length == 0) {
		return true;
	}
	std::vector<char> bytes(static_cast<size_t>(length));
	const int at = RestoreTellOf(savefile);
	const int got = savefile->Read(bytes.data(), length);
	if (got != length) {
		RestoreTruncated("kaWindow::ReadSaveGameString", "string", at, got > 0 ? got : 0, length);
	}
	text.Append(bytes.data(), length);
	return true;
}

// Numbers descendants in the order parent first, then its children, following the child order used
// for saving. For children A and B where A has a child A1, A is 0, A1 is 1 and B is 2. The
// starting window has no number. Callers pass a counter of 0 and a depth of 0; null means the tree
// ended before the ordinal was reached.
kaWindow *kaWindow::FindSaveGameDescendantByOrdinal(int ordinal, int &counter, int depth) {
	if (depth > MAX_RESTORE_NESTING) {
		common->Error("kaWindow::ReadFromSaveGame: gui '%s' exceeds the maximum window nesting depth",
			RestoreGuiSourceOf(this));
	}
	kaList<kaWindow *> order;
	BuildSaveGameChildOrder(order, WINDOW_READER);
	for (int i = 0; i < order.Num(); i++) {
		if (counter > MAX_RESTORE_DESCENDANTS) {
			common->Error("kaWindow::ReadFromSaveGame: gui '%s' exceeds the maximum descendant count",
				RestoreGuiSourceOf(this));
		}
		kaWindow *child = order[i];
		// The counter is shared by reference through the recursion, so a child's subtree goes on
		// from the child's own number and the next sibling follows the last one used there.
		if (counter++ == ordinal) {
			return child;
		}
		if (kaWindow *found = child->FindSaveGameDescendantByOrdinal(ordinal, counter, depth + 1)) {
			return found;
		}
	}
	return nullptr;
}

// Walks the entire tree without stopping at a match, because the caller needs the total. With
// several matches found holds the last one visited, so it identifies a window only when count is
// 1. The starting window's own flags are not examined.
bool kaWindow::FindSaveGameFlaggedDescendants(unsigned int mask, kaWindow *&found, int &count, int &counter,
	int depth) {
	if (depth > MAX_RESTORE_NESTING) {
		common->Error("kaWindow::ReadFromSaveGame: gui '%s' exceeds the maximum window nesting depth",
			RestoreGuiSourceOf(this));
	}
	kaList<kaWindow *> order;
	BuildSaveGameChildOrder(order, WINDOW_READER);
	for (int i = 0; i < order.Num(); i++) {
		if (counter > MAX_RESTORE_DESCENDANTS) {
			common->Error("kaWindow::ReadFromSaveGame: gui '%s' exceeds the maximum descendant count",
				RestoreGuiSourceOf(this));
		}
		kaWindow *child = order[i];
		counter++;
		if ((child->flags & mask) != 0) {
			found = child;
			count++;
		}
		if (!child->FindSaveGameFlaggedDescendants(mask, found, count, counter, depth + 1)) {
			return false;
		}
	}
	return true;
}

// One int encodes the reference: -1 is none, 0 and above is the childID of a direct child, and -2
// and below is a descendant ordinal, worked out as -value - 2. So -2 means ordinal 0 and -5 means
// ordinal 3. Descendant references are accepted only when allowDescendant is set.
kaWindow *kaWindow::ReadSaveGameChildReference(kaFile *savefile, const char *label, bool allowDescendant,
	bool *present, bool *resolved) {
	if (label == nullptr) {
		label = "child reference";
	}
	if (present != nullptr) {
		*present = false;
	}
	if (resolved != nullptr) {
		*resolved = false;
	}
	if (savefile == nullptr) {
		RestoreTruncated(WINDOW_READER, label, -1, 0, 4);
	}
	const int offset = RestoreTellOf(savefile);
	int value = -1;
	const int read = savefile->ReadInt(value);
	if (read != 4) {
		RestoreTruncated(WINDOW_READER, label, offset, read > 0 ? read : 0, 4);
	}
	// Set before any lookup, so the caller can tell a stored reference that led to no window from
	// one that was absent; both can return null.
	if (present != nullptr) {
		*present = value != -1;
	}
	if (value == -1) {
		if (resolved != nullptr) {
			*resolved = true;
		}
		return nullptr;
	}
	if (value < -1) {
		if (!allowDescendant) {
			common->Error("kaWindow::ReadFromSaveGame: invalid %s %d for window '%s' in gui '%s'", label, value,
				name.c_str(), RestoreGuiSourceOf(this));
		}
		// Widened before the negation, because -2147483648 has no positive counterpart in an int.
		// That value gives ordinal 2147483646, which the limit below then refuses.
		const long long ordinal = -static_cast<long long>(value) - 2;
		if (ordinal > MAX_RESTORE_DESCENDANTS) {
			common->Error("kaWindow::ReadFromSaveGame: invalid descendant ordinal %lld for %s in window '%s' in gui '%s'",
				ordinal, label, name.c_str(), RestoreGuiSourceOf(this));
		}
		int counter = 0;
		kaWindow *found = FindSaveGameDescendantByOrdinal(static_cast<int>(ordinal), counter, 0);
		if (found == nullptr) {
			common->Error("kaWindow::ReadFromSaveGame: descendant ordinal %d for %s in window '%s' in gui '%s' could not "
						  "be resolved",
				static_cast<int>(ordinal), label, name.c_str(), RestoreGuiSourceOf(this));
		}
		if (resolved != nullptr) {
			*resolved = true;
		}
		return found;
	}
	kaList<kaWindow *> order;
	BuildSaveGameChildOrder(order, WINDOW_READER);
	for (int i = 0; i < order.Num(); i++) {
		// The first child in save order with this id wins.
		if (order[i]->childID == value) {
			if (resolved != nullptr) {
				*resolved = true;
			}
			return order[i];
		}
	}
	if (!allowDescendant) {
		common->Error("kaWindow::ReadFromSaveGame: %s %d for window '%s' in gui '%s' does not match a direct child", label,
			value, name.c_str(), RestoreGuiSourceOf(this));
	}
	// The desktop's flag check decides whether a focus or capture that names no child is sound.
	if (resolved != nullptr) {
		*resolved = true;
	}
	return nullptr;
}

// Acts only on the desktop and settles its focus and capture pointers from the flags of its
// descendants. Those flags come from the descendants' own records, so it has to run after all
// children have been read.
bool kaWindow::ValidateRestoredTrackedWindowPointers(bool focusPresent, bool capturePresent) {
	if ((flags & WINFLAG_DESKTOP) == 0) {
		return true;
	}
	struct check_t {
		unsigned int flag;
		bool present;
		kaWindow **slot;
		const char *many;
		const char *none;
	};
	const check_t checks[2] = {
		{WINFLAG_FOCUS, focusPresent, &focusedChild, "kaWindow::ReadFromSaveGame: gui '%s' restored %d focused windows",
			"kaWindow::ReadFromSaveGame: gui '%s' restored a focused child reference without a focused window"},
		{WINFLAG_CAPTURE, capturePresent, &captureChild,
			"kaWindow::ReadFromSaveGame: gui '%s' restored %d captured windows",
			"kaWindow::ReadFromSaveGame: gui '%s' restored a capture child reference without a captured window"},
	};
	for (const check_t &check : checks) {
		kaWindow *found = nullptr;
		int count = 0;
		int counter = 0;
		FindSaveGameFlaggedDescendants(check.flag, found, count, counter, 0);
		if (count > 1) {
			common->Error(check.many, RestoreGuiSourceOf(this), count);
		}
		// A single flagged window wins over the reference read from the stream, even if that
		// reference was absent or matched no child. With no flagged window, a reference that was
		// present is a contradiction and stops the restore.
		if (count == 1) {
			*check.slot = found;
		} else if (check.present || *check.slot != nullptr) {
			common->Error(check.none, RestoreGuiSourceOf(this));
		}
	}
	return true;
}

// A record is the target code, the target name and the interpolation block. The target pointer
// stays null here: the code and name are kept so that the desktop can resolve them once the whole
// tree is read.
bool kaWindow::ReadSaveGameTransition(kaTransitionData &transition, kaFile *savefile) {
	transition.target = nullptr;
	transition.hasSavedTarget = false;
	transition.savedTargetName.Empty();
	int offset = RestoreTellOf(savefile);
	int code = 0;
	int read = savefile != nullptr ? savefile->ReadInt(code) : 0;
	if (read != 4) {
		RestoreTruncated(TRANSITION_READER, "offset", offset, read > 0 ? read : 0, 4);
	}
	transition.savedTargetCode = code;
	// A code of -1 is the entire record, with neither name nor block after it. Reading further
	// would eat into the next record. hasSavedTarget stays false, which makes the caller drop the
	// entry.
	if (code == -1) {
		return true;
	}
	if (code < 0) {
		common->Error("kaWindow::ReadSaveGameTransition: invalid target offset %d for window '%s' in gui '%s'", code,
			name.c_str(), RestoreGuiSourceOf(this));
	}
	kaStr targetName;
	ReadSaveGameString(targetName, savefile);

	kaInterpolateAccelDecelLinear<kaVec4> &interp = transition.interp;
	if (RestoreLegacyForm(savefile)) {
		// The build decides only between the two older sizes. Choosing wrongly would leave the
		// stream 4 bytes off for every later field.
		const bool image = velMor_saveGameRestore.build >= LEGACY_IMAGE_BUILD;
		const int size = image ? LEGACY_IMAGE_BYTES : LEGACY_BLOCK_BYTES;
		unsigned char block[LEGACY_IMAGE_BYTES] = {};
		offset = RestoreTellOf(savefile);
		read = savefile->Read(block, size);
		if (read != size) {
			// Reset before the error, so the transition does not keep a half-known interpolation.
			interp = kaInterpolateAccelDecelLinear<kaVec4>();
			RestoreTruncated(TRANSITION_READER, "interpolate state", offset, read > 0 ? read : 0, size);
		}
		// Both forms lead with the same twelve floats; a value that is not finite would poison the
		// variable the transition drives, as in the current form.
		float head[12];
		// The block is raw bytes, so copying avoids reading floats through a pointer of the wrong
		// type. The values are taken in the byte order of the running machine.
		std::memcpy(head, block, sizeof(head));
		for (int i = 0; i < 12; i++) {
			head[i] = RestoreFiniteOrZero(head[i], "interpolate state", offset + i * 4);
		}
		const kaVec4 from(head[4], head[5], head[6], head[7]);
		const kaVec4 to(head[8], head[9], head[10], head[11]);
		// Init wants the deceleration time third and the total duration fourth, while the block
		// stores the linear phase third. Times of 1000, 100, 300 and 50 become a start of 1000,
		// acceleration 100, deceleration 50 and duration 450.
		if (!image) {
			// start, acceleration, linear and deceleration times; the rest of the block is unused.
			interp.Init(head[0], head[1], head[3], head[1] + head[2] + head[3], from, to);
		} else {
			// This form carries the phase times and the extrapolation state separately, so they
			// are put back member by member and not derived through the interpolation's Init.
			interp.startTime = head[0];
			interp.accelTime = head[1];
			interp.linearTime = head[2];
			interp.decelTime = head[3];
			interp.startValue = from;
			interp.endValue = to;
			// The extrapolation: kind, start time, duration, start value, base speed, speed; the cached
			// current time and value after it are not taken, the next query computes them again.
			int kind = 0;
			// Byte 48 is the first after the twelve leading floats. The kind is an integer, so it
			// is copied apart from the floats and skips the finite check.
			std::memcpy(&kind, block + 48, 4);
			// Two times and three vectors of four make fourteen floats, covering bytes 52 to 107
			// of the block.
			float e[14];
			std::memcpy(e, block + 52, sizeof(e));
			for (int i = 0; i < 14; i++) {
				e[i] = RestoreFiniteOrZero(e[i], "interpolate state", offset + 52 + i * 4);
			}
			interp.extrapolate.Init(e[0], e[1], kaVec4(e[2], e[3], e[4], e[5]), kaVec4(e[6], e[7], e[8], e[9]),
				kaVec4(e[10], e[11], e[12], e[13]), kind);
		}
	} else {
		windowSaveGameFloats_t floats;
		floats.file = savefile;
		floats.function = TRANSITION_READER;
		floats.label = "interpolate state";
		SaveCodec_ReadInterpolate(floats, interp);
		// The float reader only records a short read, so it must be turned into an error here,
		// with the offset of the one float that failed.
		if (!floats.ok) {
			RestoreTruncated(TRANSITION_READER, "interpolate state", floats.failOffset, floats.failWrote, 4);
		}
	}
	// Any code other than -1 has to come with a name. Marking the entry as having a saved target
	// without one would leave nothing to look the target up by.
	if (targetName.Length() == 0) {
		common->Error("kaWindow::ReadSaveGameTransition: transition for window '%s' in gui '%s' has an empty target name",
			name.c_str(), RestoreGuiSourceOf(this));
	}
	transition.savedTargetName = targetName;
	transition.hasSavedTarget = true;
	return true;
}

// Reads a window and everything below it in one pass: plain fields, built-in and defined
// variables, text rectangle, child references, scripts, timeline events, transitions, named
// events, registers and then the child windows. The parsed window supplies most of the counts, so
// these steps cannot be reordered without changing the save format.
void kaWindow::ReadFromSaveGame(kaFile *savefile) {
	if (savefile == nullptr || gui == nullptr) {
		common->Error("kaWindow::ReadFromSaveGame: invalid restore context for parsed window '%s'", name.c_str());
	}
	// Transitions are appended further down, so any already on the window are dropped first and do
	// not mix with the saved ones.
	transitions.Clear();
	const char *source = RestoreGuiSourceOf(this);

	// Fields 1 to 28 into temporaries: nothing is taken over before the record is known to match.
	kaStr sCommand;
	float sActualX = 0.0f, sActualY = 0.0f;
	int sChildID = 0, sFlags = 0, sLastTimeRun = 0, sTimeLine = 0;
	kaRectangle sDraw, sClient;
	kaVec2 sOrigin(0.0f, 0.0f), sShear(0.0f, 0.0f);
	unsigned char sFont = 0, sCursor = 0;
	float sXOffset = 0.0f, sYOffset = 0.0f, sAspectW = 0.0f, sAspectH = 0.0f;
	float sMatScaleX = 0.0f, sMatScaleY = 0.0f, sBorder = 0.0f, sAlignX = 0.0f, sAlignY = 0.0f, sSpacing = 0.0f;
	signed char sTextAlign = 0, sStyle = 0, sShadow = 0;
	kaStr sName, sComment;
	// These calls follow the stream order, which differs from the order of the declarations above.
	// As in the simple window, each temporary's type fixes the number of bytes read; here font,
	// cursor, alignment, style and shadow are single bytes and the spacing is a float.
	ReadSaveGameString(sCommand, savefile);
	Velmor_ReadSaveGameField(savefile, sActualX, WINDOW_READER, "actualX");
	Velmor_ReadSaveGameField(savefile, sActualY, WINDOW_READER, "actualY");
	Velmor_ReadSaveGameField(savefile, sChildID, WINDOW_READER, "childID");
	Velmor_ReadSaveGameField(savefile, sFlags, WINDOW_READER, "flags");
	Velmor_ReadSaveGameField(savefile, sLastTimeRun, WINDOW_READER, "last time run");
	Velmor_ReadSaveGameField(savefile, sDraw, WINDOW_READER, "draw rect");
	Velmor_ReadSaveGameField(savefile, sClient, WINDOW_READER, "client rect");
	Velmor_ReadSaveGameField(savefile, sOrigin, WINDOW_READER, "origin");
	Velmor_ReadSaveGameField(savefile, sFont, WINDOW_READER, "font number");
	Velmor_ReadSaveGameField(savefile, sTimeLine, WINDOW_READER, "timeline");
	Velmor_ReadSaveGameField(savefile, sXOffset, WINDOW_READER, "x offset");
	Velmor_ReadSaveGameField(savefile, sYOffset, WINDOW_READER, "y offset");
	Velmor_ReadSaveGameField(savefile, sCursor, WINDOW_READER, "cursor");
	Velmor_ReadSaveGameField(savefile, sAspectW, WINDOW_READER, "force aspect width");
	Velmor_ReadSaveGameField(savefile, sAspectH, WINDOW_READER, "force aspect height");
	Velmor_ReadSaveGameField(savefile, sMatScaleX, WINDOW_READER, "material scale x");
	Velmor_ReadSaveGameField(savefile, sMatScaleY, WINDOW_READER, "material scale y");
	Velmor_ReadSaveGameField(savefile, sBorder, WINDOW_READER, "border size");
	Velmor_ReadSaveGameField(savefile, sTextAlign, WINDOW_READER, "text align");
	Velmor_ReadSaveGameField(savefile, sAlignX, WINDOW_READER, "text align x");
	Velmor_ReadSaveGameField(savefile, sAlignY, WINDOW_READER, "text align y");
	Velmor_ReadSaveGameField(savefile, sStyle, WINDOW_READER, "text style");
	Velmor_ReadSaveGameField(savefile, sSpacing, WINDOW_READER, "text spacing");
	Velmor_ReadSaveGameField(savefile, sShadow, WINDOW_READER, "text shadow");
	Velmor_ReadSaveGameField(savefile, sShear, WINDOW_READER, "shear");
	ReadSaveGameString(sName, savefile);
	ReadSaveGameString(sComment, savefile);

	const bool layoutSound = IsFinite(sActualX) && IsFinite(sActualY) && Velmor_IsFiniteSaveGameRectangle(sDraw) &&
		Velmor_IsFiniteSaveGameRectangle(sClient) && IsFiniteVec2(sOrigin) && IsFinite(sXOffset) &&
		IsFinite(sYOffset) && IsFinite(sAspectW) && IsFinite(sAspectH) && IsFinite(sMatScaleX) &&
		IsFinite(sMatScaleY) && IsFinite(sBorder) && IsFinite(sAlignX) && IsFinite(sAlignY) && IsFinite(sSpacing) &&
		IsFiniteVec2(sShear);
	if (!layoutSound) {
		common->Error("kaWindow::ReadFromSaveGame: non-finite layout state for saved window '%s' in gui '%s'",
			sName.c_str(), source);
	}
	// The id is compared and not assigned. Together with the name and the structural flags it
	// shows that this record belongs to this parsed window.
	if (sChildID != childID) {
		common->Error("kaWindow::ReadFromSaveGame: saved child id %d for window '%s' does not match parsed window '%s' "
					  "(id %d, parent '%s') in gui '%s'",
			sChildID, sName.c_str(), name.c_str(), childID, parent != nullptr ? parent->name.c_str() : "<root>", source);
	}
	// Only these bits come from the shape of the GUI file and must agree. Other flags, such as
	// focus and capture, are run-time state and may differ from the parsed values.
	const unsigned int structural = WINFLAG_DESKTOP | 0x1u;
	const unsigned int savedFlags = static_cast<unsigned int>(sFlags);
	if ((savedFlags & structural) != (flags & structural)) {
		common->Error("kaWindow::ReadFromSaveGame: saved structural flags 0x%08x for window '%s' do not match parsed flags "
					  "0x%08x in gui '%s'",
			savedFlags & structural, sName.c_str(), flags & structural, source);
	}
	if (sName.Icmp(name.c_str()) != 0) {
		common->Error("kaWindow::ReadFromSaveGame: saved window '%s' does not match parsed window '%s' in gui '%s'",
			sName.c_str(), name.c_str(), source);
	}

	// From here on the window takes over the saved state. The child id and name are left out
	// because they have just been found to match.
	commandText = sCommand;
	actualX = sActualX;
	actualY = sActualY;
	lastTimeRun = sLastTimeRun;
	drawRect = sDraw;
	clientRect = sClient;
	origin = sOrigin;
	timeLine = sTimeLine;
	xOffset = sXOffset;
	yOffset = sYOffset;
	forceAspectWidth = sAspectW;
	forceAspectHeight = sAspectH;
	matScaleX = sMatScaleX;
	matScaleY = sMatScaleY;
	borderSize = sBorder;
	textAlignX = sAlignX;
	textAlignY = sAlignY;
	fontNum = sFont;
	cursor = sCursor;
	textAlign = sTextAlign;
	textShadow = sShadow;
	shear = sShear;
	comment = sComment;
	// Replaces all flags at once, focus and capture included. The desktop later counts exactly
	// these bits over its descendants.
	flags = savedFlags;
	textStyle = static_cast<float>(sStyle);
	textSpacing = sSpacing;

	// The array order is the stream order, and the defined variables follow directly after it.
	// Their number comes from the parse, as the stream does not store one.
	kaWinVar *const records[] = {&noTime, &visible, &rect, &backColor, &matColor, &foreColor, &hoverColor,
		&borderColor, &textScale, &noEvents, &rotate, &text, &backGroundName, &hideCursor};
	for (kaWinVar *var : records) {
		var->ReadFromSaveGame(savefile);
	}
	for (int i = 0; i < definedVars.Num(); i++) {
		if (definedVars[i] == nullptr) {
			common->Error("kaWindow::ReadFromSaveGame: NULL parsed defined variable %d for window '%s' in gui '%s'", i,
				name.c_str(), source);
		}
		definedVars[i]->ReadFromSaveGame(savefile);
	}

	kaRectangle sTextRect;
	// Stored after the variables, apart from the other rectangles, so it cannot be read together
	// with the plain fields above.
	Velmor_ReadSaveGameField(savefile, sTextRect, WINDOW_READER, "text rect");
	if (!Velmor_IsFiniteSaveGameRectangle(sTextRect)) {
		common->Error("kaWindow::ReadFromSaveGame: non-finite text rectangle for window '%s' in gui '%s'", name.c_str(),
			source);
	}
	textRect = sTextRect;

	// Taken from the restored flags, whose desktop bit is known by now to equal the parsed one.
	const bool isDesktop = (flags & WINFLAG_DESKTOP) != 0;
	bool focusPresent = false;
	bool capturePresent = false;
	// The references name windows of the parsed tree, so they can be looked up before any child's
	// record has been read. The desktop may point at deeper windows for focus and capture; a
	// hovered child must be a direct child for every window.
	focusedChild = ReadSaveGameChildReference(savefile, "focused child id", isDesktop, &focusPresent);
	captureChild = ReadSaveGameChildReference(savefile, "capture child id", isDesktop, &capturePresent);
	hoveredChild = ReadSaveGameChildReference(savefile, "hovered child id", false);

	for (int i = 0; i < SCRIPT_COUNT; i++) {
		// A script slot that the parse left empty has no record and no marker in the stream.
		if (scripts[i] != nullptr) {
			scripts[i]->ReadFromSaveGame(savefile);
		}
	}

	// Each event is a pending byte, a 4-byte time and its script records. The events are matched
	// by position alone, since nothing in the record identifies them.
	for (int i = 0; i < timeLineEvents.Num(); i++) {
		timeLineEvent_t *ev = timeLineEvents[i];
		if (ev == nullptr || ev->event == nullptr) {
			common->Error("kaWindow::ReadFromSaveGame: incomplete parsed timeline event %d for window '%s' in gui '%s'", i,
				name.c_str(), source);
		}
		const int offset = RestoreTellOf(savefile);
		unsigned char pending = 0;
		const int read = savefile->ReadUnsignedChar(pending);
		// Any value besides 0 and 1 shows that the stream is out of step, so it is refused and not
		// taken as true.
		if (read != 1 || pending > 1) {
			ev->pending = false;
			common->Error("%s: invalid %s at offset %d (read %d bytes, value %u)", WINDOW_READER, "timeline pending flag",
				offset, read > 0 ? read : 0, static_cast<unsigned int>(pending));
		}
		ev->pending = pending != 0;
		const int timeOffset = RestoreTellOf(savefile);
		int time = 0;
		const int timeRead = savefile->ReadInt(time);
		if (timeRead != 4) {
			ev->time = 0;
			RestoreTruncated(WINDOW_READER, "timeline event time", timeOffset, timeRead > 0 ? timeRead : 0, 4);
		}
		ev->time = time;
		ev->event->ReadFromSaveGame(savefile);
	}

	int transitionCount = 0;
	Velmor_ReadSaveGameInt(savefile, transitionCount, WINDOW_READER, "transition count");
	if (transitionCount < 0 || transitionCount > MAX_RESTORE_TRANSITIONS) {
		common->Error("kaWindow::ReadFromSaveGame: invalid transition count %d for window '%s'", transitionCount,
			name.c_str());
	}
	// Grown as records are actually read: the count alone reserves nothing.
	for (int i = 0; i < transitionCount; i++) {
		kaTransitionData transition;
		ReadSaveGameTransition(transition, savefile);
		// A record without a target has been consumed but is not kept, so a count of 3 with one
		// code of -1 leaves two transitions.
		if (transition.hasSavedTarget) {
			transitions.Append(transition);
		}
	}

	// Each saved event starts with its name, so the parsed list is brought into saved order step
	// by step. Parsed A, B, C against saved C, A, B: C swaps with A to give C, B, A, then A swaps
	// with B to give C, A, B, and the last already fits.
	for (int p = 0; p < namedEvents.Num(); p++) {
		if (namedEvents[p] == nullptr || namedEvents[p]->event == nullptr) {
			common->Error("kaWindow::ReadFromSaveGame: incomplete parsed named event %d for window '%s' in gui '%s'", p,
				name.c_str(), source);
		}
		kaStr savedEvent;
		ReadSaveGameString(savedEvent, savefile);
		int match = -1;
		// Starts at p because earlier entries have been matched to records already read. If two
		// events share a name, each saved record takes the next one still unmatched.
		for (int q = p; q < namedEvents.Num(); q++) {
			if (namedEvents[q] != nullptr && namedEvents[q]->name.Icmp(savedEvent.c_str()) == 0) {
				match = q;
				break;
			}
		}
		if (match > p) {
			moNamedEvent *swap = namedEvents[p];
			namedEvents[p] = namedEvents[match];
			namedEvents[match] = swap;
		} else if (match < 0) {
			bool rebuilt = false;
			// The one case where a saved event missing from the parse is made up for: the event is
			// built from the script above so that its records have somewhere to go.
			if (kaStr::Icmp(source, "guis/cinematic.gui") == 0 && savedEvent.Icmp("showLetterbox") == 0) {
				moNamedEvent *ev = new moNamedEvent("showLetterbox");
				ev->event = new kaGuiScriptList();
				kaParser parser(LETTERBOX_SCRIPT, static_cast<int>(std::strlen(LETTERBOX_SCRIPT)),
					"legacy_cinematic_showLetterbox",
					LEXER_NO_FATAL_ERRORS | LEXER_NO_STRING_CONCAT | LEXER_MULTI_CHAR_LITERALS |
						LEXER_BACKSLASH_STRING_CONCAT);
				if (ParseScript(&parser, *ev->event)) {
					// Done before the event enters the list, so the script's saved state is read
					// into parameters already fixed up against this window.
					ev->event->FixupParms(this);
					// Inserting at p makes the list one longer, and the loop tests Num() afresh
					// each round. Parsed X against saved showLetterbox, X becomes showLetterbox,
					// X, and X is matched in the next round.
					namedEvents.Insert(ev, p);
					rebuilt = true;
				} else {
					delete ev;
				}
			}
			if (!rebuilt) {
				common->Error("kaWindow::ReadFromSaveGame: saved named event '%s' is missing from parsed window '%s' in "
							  "gui '%s'; restore cannot continue without desynchronizing the stream",
					savedEvent.c_str(), name.c_str(), source);
			}
		}
		// Fetched again after the search, since a swap or an insertion may have put a different
		// event at p.
		moNamedEvent *ev = namedEvents[p];
		if (ev->event == nullptr) {
			common->Error("kaWindow::ReadFromSaveGame: named event '%s' for window '%s' in gui '%s' has no script payload "
						  "target",
				ev->name.c_str(), name.c_str(), source);
		}
		ev->event->ReadFromSaveGame(savefile);
	}

	regList.ReadFromSaveGame(savefile);

	for (int i = 0; i < drawWindows.Num(); i++) {
		const drawWin_t &entry = drawWindows[i];
		// An entry must hold exactly one of the two kinds. Both tests agree when both pointers are
		// set or both are null, and either case is refused.
		if ((entry.win != nullptr) == (entry.simp != nullptr)) {
			common->Error("kaWindow::ReadFromSaveGame: draw window %d for '%s' in gui '%s' has invalid simple/full "
						  "ownership",
				i, name.c_str(), source);
		}
		if (entry.win != nullptr) {
			// Recurses, so the child's whole subtree is read before the next entry. Draw order is
			// thus also the order of the child records in the stream.
			entry.win->ReadFromSaveGame(savefile);
		} else {
			entry.simp->ReadFromSaveGame(savefile);
		}
	}

	// Has to wait until the loop above is done, because the flags it counts were still the parsed
	// ones before the children were read.
	if (isDesktop) {
		ValidateRestoredTrackedWindowPointers(focusPresent, capturePresent);
	}
	// The top of the tree resolves every transition read below it, also when its parse failed and
	// left it without the desktop flag: a placeholder left unresolved would fail the next save.
	if (isDesktop || (gui != nullptr && gui->GetDesktop() == this)) {
		// Runs once the whole tree has been read, since a transition may name a target whose
		// record comes later. The argument is true for the current form and false for the older
		// one.
		FixupTransitions(!RestoreLegacyForm(savefile));
	}
}

// Compares pointers only and does not look into the window passed in. Grandchildren do not count.
bool kaWindow::HasDirectChildReference(const kaWindow *window) const {
	if (window == nullptr) {
		return false;
	}
	for (int i = 0; i < children.Num(); i++) {
		if (children[i] == window) {
			return true;
		}
	}
	return false;
}

bool kaWindow::HasDescendantReference(const kaWindow *window) const {
	if (window == nullptr) {
		return false;
	}
	// A window counts as its own descendant here, unlike in the direct-child test above.
	if (window == this) {
		return true;
	}
	// An explicit stack: a deep tree costs heap, not the call stack.
	std::vector<const kaWindow *> stack(1, this);
	while (!stack.empty()) {
		// The pointer is copied out before the pop, because the pushes below may move the stack's
		// storage.
		const kaWindow *w = stack.back();
		stack.pop_back();
		// Pushed last to first, so the first child comes off the stack first. Children are
		// compared when found and not when popped, so a match ends the search before its siblings'
		// subtrees are opened.
		for (int i = w->children.Num() - 1; i >= 0; i--) {
			const kaWindow *c = w->children[i];
			if (c == nullptr) {
				continue;
			}
			if (c == window) {
				return true;
			}
			stack.push_back(c);
		}
	}
	return false;
}
