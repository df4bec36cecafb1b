// The GUI save-game stream, writer side: one record per window, depth first through the draw lists,
// read back later over a freshly parsed tree. The stream stores no structure the parse gives again,
// so a writer that emits a byte too many or a non-finite float makes every later field unreadable:
// every field is checked before and after it is written, and any failure is a common error.

#include <cmath>
#include <cstring>

#include "engine/common/Common.h"
#include "engine/files/File.h"
#include "engine/save/DemoFile.h"
#include "renderer/materials/Material.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/window/WindowSave.h"

namespace {

// Function names for the error texts. The shared helpers take one as an argument, so a failure
// names the writer that asked for the field and not the helper that hit the short write.
const char *const WINDOW_WRITER = "kaWindow::WriteToSaveGame";
const char *const SIMPLE_WRITER = "kaSimpleWindow::WriteToSaveGame";
const char *const TRANSITION_WRITER = "kaWindow::WriteSaveGameTransition";

// The deepest and the widest tree whose descendants a child reference may name.
const int MAX_SAVE_NESTING = 1024;
// Largest preorder ordinal a descendant may get. WriteSaveGameChildReference stores an ordinal n
// as -(n + 2), so the lowest value this limit lets into the stream is -1048577, well inside an
// int.
const int MAX_SAVE_DESCENDANTS = 1048575;
const int MAX_EXPRESSION_INDEX = 4095;

// Callers take the offset before they write, so an error names where the field starts. Without a
// file the answer is -1, which no real position uses.
int SaveTellOf(kaFile *f) {
	return f != nullptr ? f->Tell() : -1;
}

// Only for messages. A window without a gui still yields printable text, so an error path can call
// this without checking first.
const char *SaveGuiSourceOf(const kaWindow *win) {
	const kaUserInterfaceLocal *gui = win != nullptr ? win->GetGui() : nullptr;
	return gui != nullptr ? gui->GetSourceFile() : "<null>";
}

// Callers do not stop after this call: the float loop, for one, would go on to its next value.
// They rely on common->Error not returning, as do the null checks below, which are followed
// directly by a use of the pointer.
void SaveFieldFailure(kaFile *f, const char *function, const char *label, int offset, int wrote, int size) {
	(void)f;
	common->Error("%s: %s %s at offset %d (%d of %d bytes)", function, "failed to write", label, offset, wrote, size);
}

// One bad component rejects the whole rectangle. Layout rectangles are refused, not repaired,
// unlike the window variables that go through Velmor_SanitizeSaveGameWinVar.
bool SaveFiniteRect(const kaRectangle &r) {
	return kaWinVar::IsFiniteFloat(r.x) && kaWinVar::IsFiniteFloat(r.y) && kaWinVar::IsFiniteFloat(r.w) &&
		kaWinVar::IsFiniteFloat(r.h);
}

bool SaveFiniteVec2(const kaVec2 &v) {
	return kaWinVar::IsFiniteFloat(v.x) && kaWinVar::IsFiniteFloat(v.y);
}

// Writes the floats of a rectangle or vector one by one, so a short write names how far it came.
void SaveWriteFloats(kaFile *f, const float *values, int count, const char *function, const char *label) {
	// The offset is that of the first float and stays so for the whole field, while the byte count
	// grows with each value. If the third float of a rectangle writes only 2 bytes, the message
	// says 10 of 16 bytes at the rectangle's start.
	const int offset = SaveTellOf(f);
	int wrote = 0;
	for (int i = 0; i < count; i++) {
		const int n = f->WriteFloat(values[i]);
		// A negative result from the file counts as no bytes, so it cannot lower the total
		// reported.
		wrote += n > 0 ? n : 0;
		if (n != 4) {
			SaveFieldFailure(f, function, label, offset, wrote, count * 4);
		}
	}
}

// A short write of a string's length or bytes.
void SaveStringFailure(const char *function, const char *label, int offset, int wrote, int size) {
	common->Error("%s: failed to write %s at offset %d (wrote %d of %d)", function, label, offset, wrote, size);
}

// The length and the bytes of a text the caller already bounded.
void SaveWriteCountedBytes(kaFile *f, const char *text, int length, const char *function, const char *lengthLabel,
	const char *bytesLabel) {
	// The format is a 4-byte length followed by the bare bytes without a terminator: "abc" takes 7
	// bytes. The length is written first because a reader has no other way to know where the text
	// ends.
	int offset = SaveTellOf(f);
	int wrote = f->WriteInt(length);
	if (wrote != 4) {
		SaveStringFailure(function, lengthLabel, offset, wrote, 4);
	}
	// An empty text is the length alone, 4 bytes in all. No zero-byte write is issued.
	if (length == 0) {
		return;
	}
	// Taken again because the length has moved the file on; a failure in the bytes is then
	// reported at their own start.
	offset = SaveTellOf(f);
	wrote = f->Write(text, length);
	if (wrote != length) {
		SaveStringFailure(function, bytesLabel, offset, wrote, length);
	}
}

// Keeps the register wording of errors apart from that of window fields; RegExp_WriteSaveGameInt
// and kaRegister::WriteToSaveGame report through it.
void SaveRegisterFailure(const char *label, int offset, int wrote, int size) {
	common->Error("kaRegister savegame: failed to %s %s at offset %d (%d of %d bytes)", "write", label, offset, wrote,
		size);
}

} // namespace

/*
==============================================================
	Field writers
==============================================================
*/

void Velmor_WriteSaveGameField(kaFile *f, unsigned char value, const char *function, const char *label) {
	// The overload chosen by the argument's type sets how many bytes go out: 1 for the two char
	// forms, 4 for int and float, 8 for a vector, 16 for a rectangle. Changing the type of a saved
	// member can therefore shift every field after it without any change at the call.
	const int offset = SaveTellOf(f);
	const int wrote = f->WriteUnsignedChar(value);
	if (wrote != 1) {
		SaveFieldFailure(f, function, label, offset, wrote, 1);
	}
}

void Velmor_WriteSaveGameField(kaFile *f, signed char value, const char *function, const char *label) {
	const int offset = SaveTellOf(f);
	// Takes one byte, sign kept. The window text style reaches this overload through a cast.
	const int wrote = f->WriteChar(static_cast<char>(value));
	if (wrote != 1) {
		SaveFieldFailure(f, function, label, offset, wrote, 1);
	}
}

void Velmor_WriteSaveGameField(kaFile *f, int value, const char *function, const char *label) {
	Velmor_WriteSaveGameInt(f, value, function, label);
}

void Velmor_WriteSaveGameField(kaFile *f, float value, const char *function, const char *label) {
	// The float overloads check the size written but not the value. Callers test layout values for
	// finiteness before the first field goes out.
	SaveWriteFloats(f, &value, 1, function, label);
}

void Velmor_WriteSaveGameField(kaFile *f, const kaVec2 &value, const char *function, const char *label) {
	const float v[2] = {value.x, value.y};
	SaveWriteFloats(f, v, 2, function, label);
}

void Velmor_WriteSaveGameField(kaFile *f, const kaRectangle &value, const char *function, const char *label) {
	// The order x, y, w, h is part of the format. The components are copied to an array so that
	// one loop can write and count them.
	const float v[4] = {value.x, value.y, value.w, value.h};
	SaveWriteFloats(f, v, 4, function, label);
}

void Velmor_WriteSaveGameInt(kaFile *f, int value, const char *function, const char *label) {
	// Both the int overload and the callers that want an int whatever the argument's type, such as
	// those writing counts and event times, end up here.
	const int offset = SaveTellOf(f);
	const int wrote = f->WriteInt(value);
	if (wrote != 4) {
		SaveFieldFailure(f, function, label, offset, wrote, 4);
	}
}

void RegExp_WriteSaveGameInt(kaFile *f, int value, const char *label) {
	// Same 4 bytes as Velmor_WriteSaveGameInt, but a failure is reported in the register wording,
	// which has no function name to pass.
	const int offset = SaveTellOf(f);
	const int wrote = f->WriteInt(value);
	if (wrote != 4) {
		SaveRegisterFailure(label, offset, wrote, 4);
	}
}

// Repairs the live variable, not a copy: after a save the running gui also holds zero in the
// affected components. It has to run before the variable's own WriteToSaveGame, which is what puts
// the value in the stream. A null variable is passed over silently.
void Velmor_SanitizeSaveGameWinVar(kaWinVar *var, const char *function, const char *window, const char *label) {
	if (var == nullptr || var->IsFinite()) {
		return;
	}
	common->Warning("%s: window '%s' %s holds a non-finite value; saving zero for the affected components",
		function != nullptr ? function : "savegame write", window != nullptr ? window : "",
		label != nullptr ? label : "variable");
	var->SanitizeNonFinite();
}

void SaveCodec_WriteInterpolate(windowSaveGameFloats_t &floats, const kaInterpolateAccelDecelLinear<kaVec4> &interp) {
	const kaVec4 &from = interp.GetStartValue();
	const kaVec4 &to = interp.GetEndValue();
	// Twelve floats, 48 bytes: start time, acceleration, deceleration, duration, then the four
	// start and four end components. The order is the format, so a new value cannot be put in the
	// middle without moving the rest.
	const float values[12] = {interp.GetStartTime(), interp.GetAcceleration(), interp.GetDeceleration(),
		interp.GetDuration(), from.x, from.y, from.z, from.w, to.x, to.y, to.z, to.w};
	// The loop needs no check of its own, because Write does nothing once an earlier float has
	// failed. The caller looks at ok once, after the last value.
	for (float v : values) {
		floats.Write(v);
	}
}

void windowSaveGameFloats_t::Write(float value) {
	// The first failure sticks. Later calls return here, so failOffset and failWrote still
	// describe the float that went wrong and not the last one tried.
	if (!ok) {
		return;
	}
	// A transition is restarted from what it held; a non-finite value would poison the fields after it.
	const float finite = kaWinVar::IsFiniteFloat(value) ? value : 0.0f;
	failOffset = SaveTellOf(file);
	// A missing file counts as a failed write of 0 bytes at offset -1, so it surfaces through the
	// same ok flag as a short write.
	failWrote = file != nullptr ? file->WriteFloat(finite) : 0;
	ok = failWrote == 4;
}

/*
==============================================================
	Scripts
==============================================================
*/

void kaGuiScriptList::WriteToSaveGame(kaFile *savefile, const char *context) {
	if (savefile == nullptr) {
		common->Error("kaGuiScriptList::WriteToSaveGame: NULL output file for %s", context);
	}
	// No script count is written. The parse rebuilds the same list, and a reader walks it in this
	// order; a null entry would leave a gap it could not notice, so it is an error.
	for (int i = 0; i < list.Num(); i++) {
		if (list[i] == nullptr) {
			common->Error("kaGuiScriptList::WriteToSaveGame: NULL script at index %d for %s", i, context);
		}
		list[i]->WriteToSaveGame(savefile, context);
	}
}

void kaGuiScript::WriteToSaveGame(kaFile *savefile, const char *context) {
	if (savefile == nullptr) {
		common->Error("kaGuiScript::WriteToSaveGame: NULL output file for %s", context);
	}
	// The nested lists come before this script's own fields, so a script with branches is stored
	// from the inside out. An absent branch leaves no mark in the stream; its presence is known
	// from the parsed script.
	if (ifList != nullptr) {
		ifList->WriteToSaveGame(savefile, context);
	}
	if (elseList != nullptr) {
		elseList->WriteToSaveGame(savefile, context);
	}
	// Accepts -1 through 4095. The lower end lets a script carry -1 in place of a register index;
	// any other negative is refused.
	if (conditionReg < -1 || conditionReg > MAX_EXPRESSION_INDEX) {
		common->Error("kaGuiScript::WriteToSaveGame: invalid condition register %d for %s", conditionReg, context);
	}
	const int offset = SaveTellOf(savefile);
	const int wrote = savefile->WriteInt(conditionReg);
	if (wrote != 4) {
		common->Error("kaGuiScript::WriteToSaveGame: failed to write condition register at offset %d (%d of %d bytes)",
			offset, wrote, 4);
	}
	for (int i = 0; i < parms.Num(); i++) {
		// Parameters the script does not own are skipped without a placeholder. The reader has to
		// make the same choice from the own flags of the parsed script, or it would take the next
		// record for this one.
		if (!parms[i].own) {
			continue;
		}
		kaWinVar *var = parms[i].var;
		if (var == nullptr) {
			common->Error("kaGuiScript::WriteToSaveGame: owned parameter %d has no variable for %s", i, context);
		}
		// Same repair as Velmor_SanitizeSaveGameWinVar, written out here because the message names
		// a parameter index instead of a window and a variable.
		if (!var->IsFinite()) {
			common->Warning("kaGuiScript::WriteToSaveGame: %s owned parameter %d holds a non-finite value; saving zero "
							"for the affected components",
				context, i);
			var->SanitizeNonFinite();
		}
		var->WriteToSaveGame(savefile);
	}
}

/*
==============================================================
	Registers
==============================================================
*/

void kaRegisterList::WriteToSaveGame(kaFile *savefile) {
	if (savefile == nullptr) {
		common->Error("kaRegisterList::WriteToSaveGame: NULL output file");
	}
	// Here the count is stored, unlike for scripts, so a register list can be compared with or
	// rebuilt from the stream.
	RegExp_WriteSaveGameInt(savefile, regs.Num(), "register list count");
	for (int i = 0; i < regs.Num(); i++) {
		if (regs[i] == nullptr) {
			common->Error("kaRegisterList::WriteToSaveGame: NULL register at index %d", i);
		}
		regs[i]->WriteToSaveGame(savefile);
	}
}

void kaRegister::WriteToSaveGame(kaFile *savefile) {
	if (savefile == nullptr) {
		common->Error("kaRegister::WriteToSaveGame: NULL output file");
	}
	// Has to come first: type indexes REGCOUNT in the next check and in its message.
	if (type < 0 || type >= NUMTYPES) {
		common->Error("kaRegister::WriteToSaveGame: invalid live register type %d for '%s'", type, name.c_str());
	}
	// The count must be the one its type calls for, and also at most 4, because the loop below
	// writes four index slots whatever the count is.
	if (regCount != REGCOUNT[type] || regCount > 4) {
		common->Error("kaRegister::WriteToSaveGame: invalid live register count %d for '%s' type %d (expected %d)",
			regCount, name.c_str(), type, REGCOUNT[type]);
	}
	// ReadFromDemoFile keeps the same rule by clearing the flag on string registers when it loads
	// them.
	if (type == STRING && enabled) {
		common->Error("kaRegister::WriteToSaveGame: string register '%s' cannot be enabled", name.c_str());
	}
	if (var == nullptr) {
		common->Error("kaRegister::WriteToSaveGame: register '%s' has no variable", name.c_str());
	}

	int offset = SaveTellOf(savefile);
	// The fixed part is 15 bytes: 1 for the flag, 2 for the type, 4 for the count and 8 for four
	// indices. A register with a 4-letter name thus takes 23 bytes before its variable's record.
	int wrote = savefile->WriteUnsignedChar(enabled ? 1 : 0);
	if (wrote != 1) {
		SaveRegisterFailure("enabled flag", offset, wrote, 1);
	}
	offset = SaveTellOf(savefile);
	wrote = savefile->WriteShort(type);
	if (wrote != 2) {
		SaveRegisterFailure("type", offset, wrote, 2);
	}
	RegExp_WriteSaveGameInt(savefile, regCount, "register count");
	// All four slots go out whatever regCount is, which keeps the record's size constant. Slots
	// past the count are written as 0 and not range-checked: a register with regCount 1 and index
	// 12 stores 12, 0, 0, 0.
	for (int i = 0; i < 4; i++) {
		const bool used = i < regCount;
		if (used && regs[i] > MAX_EXPRESSION_INDEX) {
			common->Error("kaRegister::WriteToSaveGame: register '%s' has out-of-range expression index %u at slot %d "
						  "(max %d)",
				name.c_str(), static_cast<unsigned int>(regs[i]), i, MAX_EXPRESSION_INDEX);
		}
		offset = SaveTellOf(savefile);
		wrote = savefile->WriteUnsignedShort(used ? regs[i] : 0);
		if (wrote != 2) {
			SaveRegisterFailure("register index", offset, wrote, 2);
		}
	}
	// Checked before the length is written, so an oversized name stops the save before its length
	// is in the stream.
	if (name.Length() > WINVAR_MAX_SAVED_STRING) {
		common->Error("kaRegister::WriteToSaveGame: invalid %s length %d (max %d)", "name", name.Length(),
			WINVAR_MAX_SAVED_STRING);
	}
	RegExp_WriteSaveGameInt(savefile, name.Length(), "name");
	if (name.Length() != 0) {
		offset = SaveTellOf(savefile);
		wrote = savefile->Write(name.c_str(), name.Length());
		if (wrote != name.Length()) {
			SaveRegisterFailure("name", offset, wrote, name.Length());
		}
	}
	// The value comes last in the record and is repaired just before it is written, in the live
	// variable as elsewhere.
	if (!var->IsFinite()) {
		common->Warning("kaRegister::WriteToSaveGame: register '%s' holds a non-finite value; saving zero for the "
						"affected components",
			name.c_str());
		var->SanitizeNonFinite();
	}
	var->WriteToSaveGame(savefile);
}

// Similar to the savegame record but a separate format: the four indices go out as they stand, the
// name is a hash string, and the variable's value is left out. Field order and widths must match
// ReadFromDemoFile below.
void kaRegisterList::WriteToDemoFile(kaDemoFile *f) {
	f->WriteInt(regs.Num());
	for (int i = 0; i < regs.Num(); i++) {
		const kaRegister *reg = regs[i];
		f->WriteBool(reg->enabled);
		f->WriteShort(reg->type);
		f->WriteInt(reg->regCount);
		for (int j = 0; j < 4; j++) {
			f->WriteUnsignedShort(reg->regs[j]);
		}
		f->WriteHashString(reg->name.c_str());
	}
}

void kaRegisterList::ReadFromDemoFile(kaDemoFile *f) {
	// Read whole before the list is replaced, so a damaged demo leaves the registers as they were.
	kaList<kaRegister *> read;
	// Frees what was read so far and then raises the error. The local list holds plain pointers,
	// so without DeleteContents the registers would leak when Error leaves the function.
	auto fail = [&](const char *what, int index) {
		read.DeleteContents(true);
		common->Error("kaRegisterList::ReadFromDemoFile: %s at register %d", what, index);
	};
	int count = 0;
	// A failed read ends the test before count is looked at. The upper bound is checked before the
	// loop, so a damaged count cannot set off a long run of allocations. Index -1 in the message
	// means no register was reached yet.
	if (f->ReadInt(count) != 4 || count < 0 || count > kaWindow::MAX_EXPRESSION_REGISTERS) {
		fail("invalid register count", -1);
	}
	for (int i = 0; i < count; i++) {
		kaRegister *reg = new kaRegister();
		// Put in the list before its fields are read, so fail() frees this half-filled register
		// together with the finished ones.
		read.Append(reg);
		bool enabled = false;
		short type = 0;
		int regCount = 0;
		if (f->ReadBool(enabled) != 1 || f->ReadShort(type) != 2 || f->ReadInt(regCount) != 4) {
			fail("truncated register", i);
		}
		// The range test on type guards the table lookup that follows it in the same condition;
		// swapping them would index REGCOUNT with an unchecked number.
		if (type < 0 || type >= kaRegister::NUMTYPES || regCount != kaRegister::REGCOUNT[type]) {
			fail("invalid register type or count", i);
		}
		for (int j = 0; j < 4; j++) {
			if (f->ReadUnsignedShort(reg->regs[j]) != 2 || reg->regs[j] > MAX_EXPRESSION_INDEX) {
				fail("invalid register index", i);
			}
		}
		// A damaged hash string reads as empty and closes the demo.
		const char *regName = f->ReadHashString();
		if (regName == nullptr || !f->IsOpen()) {
			fail("missing register name", i);
		}
		// A string register is loaded as disabled even if the demo says otherwise, because
		// kaRegister::WriteToSaveGame treats an enabled one as an error.
		reg->enabled = enabled && type != kaRegister::STRING;
		reg->type = type;
		reg->regCount = regCount;
		reg->name = regName;
	}
	// The point of no return: each register has passed its checks by now. From here the pointers
	// move from the local list into regs, so fail() must not be called any more.
	Reset();
	for (int i = 0; i < read.Num(); i++) {
		const int index = regs.Append(read[i]);
		// A crowded hash is doubled and emptied, so every register has to be linked again. That
		// loop already covers the one just appended, which is why the single link stands in the
		// else branch; doing both would enter it twice.
		if (regHash.Crowded(regs.Num())) {
			regHash.Reset(regHash.GetHashSize() * 2, regs.Num() + 1);
			for (int j = 0; j < regs.Num(); j++) {
				regHash.Link(NameHash(regs[j]->name.c_str()), j);
			}
		} else {
			regHash.Link(NameHash(regs[index]->name.c_str()), index);
		}
	}
}

/*
==============================================================
	Simple windows
==============================================================
*/

void kaSimpleWindow::WriteToSaveGame(kaFile *savefile) {
	if (savefile == nullptr) {
		common->Error("kaSimpleWindow::WriteToSaveGame: invalid output file for window '%s'", name.c_str());
	}
	if (!SaveFiniteRect(drawRect) || !SaveFiniteRect(clientRect) || !SaveFiniteRect(textRect) || !SaveFiniteVec2(origin) ||
		!kaWinVar::IsFiniteFloat(matScaleX) || !kaWinVar::IsFiniteFloat(matScaleY) ||
		!kaWinVar::IsFiniteFloat(borderSize) || !kaWinVar::IsFiniteFloat(textAlignX) ||
		!kaWinVar::IsFiniteFloat(textAlignY)) {
		common->Error("kaSimpleWindow::WriteToSaveGame: refusing non-finite layout state for window '%s'", name.c_str());
	}
	Velmor_WriteSaveGameField(savefile, static_cast<int>(flags), SIMPLE_WRITER, "flags");
	Velmor_WriteSaveGameField(savefile, drawRect, SIMPLE_WRITER, "draw rect");
	Velmor_WriteSaveGameField(savefile, clientRect, SIMPLE_WRITER, "client rect");
	Velmor_WriteSaveGameField(savefile, textRect, SIMPLE_WRITER, "text rect");
	// Two single floats give the same 8 bytes as the vector overload used for a full window's
	// origin.
	Velmor_WriteSaveGameField(savefile, origin.x, SIMPLE_WRITER, "origin");
	Velmor_WriteSaveGameField(savefile, origin.y, SIMPLE_WRITER, "origin");
	Velmor_WriteSaveGameField(savefile, fontNum, SIMPLE_WRITER, "font number");
	Velmor_WriteSaveGameField(savefile, matScaleX, SIMPLE_WRITER, "material scale x");
	Velmor_WriteSaveGameField(savefile, matScaleY, SIMPLE_WRITER, "material scale y");
	Velmor_WriteSaveGameField(savefile, borderSize, SIMPLE_WRITER, "border size");
	Velmor_WriteSaveGameField(savefile, textAlign, SIMPLE_WRITER, "text align");
	Velmor_WriteSaveGameField(savefile, textAlignX, SIMPLE_WRITER, "text align x");
	Velmor_WriteSaveGameField(savefile, textAlignY, SIMPLE_WRITER, "text align y");
	Velmor_WriteSaveGameField(savefile, textSpacing, SIMPLE_WRITER, "text spacing");
	Velmor_WriteSaveGameField(savefile, textStyle, SIMPLE_WRITER, "text style");
	Velmor_WriteSaveGameField(savefile, textShadow, SIMPLE_WRITER, "text shadow");

	struct guarded_t {
		kaWinVar *var;
		const char *label;
	};
	const guarded_t guarded[] = {{&text, "text"}, {&visible, "visible"}, {&rect, "rect"}, {&backColor, "backColor"},
		{&matColor, "matColor"}, {&foreColor, "foreColor"}, {&borderColor, "borderColor"},
		{&textScale, "textScale"}, {&rotate, "rotate"}, {&shear, "shear"}};
	// All repairs are done before the first record is written. The label only serves the warning.
	for (const guarded_t &g : guarded) {
		Velmor_SanitizeSaveGameWinVar(g.var, SIMPLE_WRITER, name.c_str(), g.label);
	}
	// The array order is the stream order. Adding, removing or moving an entry changes the format
	// for each simple window, and a new numeric variable also belongs in the guarded list above.
	kaWinVar *const records[] = {&text, &visible, &rect, &backColor, &matColor, &foreColor, &borderColor, &textScale,
		&rotate, &shear, &backGroundName};
	for (kaWinVar *var : records) {
		var->WriteToSaveGame(savefile);
	}

	// The material is saved by name, since a pointer means nothing in a later run. No material
	// gives an empty text, which takes just the 4 bytes of a zero length.
	const char *materialName = background != nullptr ? background->GetName() : "";
	const size_t length = std::strlen(materialName);
	if (length > static_cast<size_t>(WINVAR_MAX_SAVED_STRING)) {
		// The length is a size_t but the message prints an int, so it is capped at the largest int
		// instead of wrapping to a negative number.
		common->Error("kaSimpleWindow::WriteToSaveGame: background name for window '%s' is too long (%d bytes)",
			name.c_str(), length > 0x7fffffff ? 0x7fffffff : static_cast<int>(length));
	}
	SaveWriteCountedBytes(savefile, materialName, static_cast<int>(length), SIMPLE_WRITER, "background length",
		"background name");
}

/*
==============================================================
	Windows
==============================================================
*/

bool kaWindow::WriteSaveGameString(const char *text, kaFile *savefile) {
	if (savefile == nullptr || text == nullptr) {
		common->Error("kaWindow::WriteSaveGameString: invalid output file/string for window '%s'", name.c_str());
	}
	// The bound is checked before any byte goes out, which SaveWriteCountedBytes expects, and it
	// also makes the cast of the length to int lossless.
	const size_t length = std::strlen(text);
	if (length > static_cast<size_t>(WINVAR_MAX_SAVED_STRING)) {
		common->Error("kaWindow::WriteSaveGameString: string for window '%s' in gui '%s' is too long (%d bytes)",
			name.c_str(), SaveGuiSourceOf(this), length > 0x7fffffff ? 0x7fffffff : static_cast<int>(length));
	}
	SaveWriteCountedBytes(savefile, text, static_cast<int>(length), "kaWindow::WriteSaveGameString", "length", "string");
	return true;
}

int kaWindow::SaveGameChildIDCompare(kaWindow *const *a, kaWindow *const *b) {
	// Compares instead of subtracting, so no pair of ids can overflow the result.
	const int ia = (*a)->childID;
	const int ib = (*b)->childID;
	return ia < ib ? -1 : (ia > ib ? 1 : 0);
}

// Fills the list with the children sorted by id, so what is saved does not depend on their order
// in the children list. It also proves what the references need: no null child, the right parent,
// and ids that are non-negative and unique among siblings.
bool kaWindow::BuildSaveGameChildOrder(kaList<kaWindow *> &list, const char *caller) {
	list.Clear();
	list.SetNum(0);
	for (int i = 0; i < children.Num(); i++) {
		kaWindow *child = children[i];
		if (child == nullptr) {
			list.Clear();
			common->Error("%s: window '%s' in gui '%s' has a NULL child at index %d", caller, name.c_str(),
				SaveGuiSourceOf(this), i);
		}
		if (child->parent != this) {
			list.Clear();
			common->Error("%s: child '%s' of window '%s' in gui '%s' has an inconsistent parent", caller,
				child->name.c_str(), name.c_str(), SaveGuiSourceOf(this));
		}
		// Negative numbers are taken in the stream: -1 means no window and -2 downward means a
		// deeper descendant. A negative id would be read as one of those.
		if (child->childID < 0) {
			list.Clear();
			common->Error("%s: child '%s' of window '%s' in gui '%s' has invalid id %d", caller, child->name.c_str(),
				name.c_str(), SaveGuiSourceOf(this), child->childID);
		}
		list.Append(child);
	}
	list.Sort(SaveGameChildIDCompare);
	// After the sort equal ids stand side by side, so comparing neighbours is enough: ids 5, 3, 5
	// become 3, 5, 5 and the last pair is caught.
	for (int i = 1; i < list.Num(); i++) {
		if (list[i - 1]->childID == list[i]->childID) {
			// Both pointers are copied out before the list is cleared, because the message still
			// needs the two names.
			kaWindow *a = list[i - 1];
			kaWindow *b = list[i];
			list.Clear();
			common->Error("%s: children '%s' and '%s' of window '%s' in gui '%s' have duplicate id %d", caller,
				a->name.c_str(), b->name.c_str(), name.c_str(), SaveGuiSourceOf(this), a->childID);
		}
	}
	return true;
}

// Numbers the descendants in preorder, siblings by id, until it meets the target. With children 3
// and 7, where 3 has one child of its own, child 3 gets 0, the grandchild 1 and child 7 gets 2.
// The counter is shared by reference through the recursion, so a finished subtree has used up its
// numbers; ordinal is set only on a match.
bool kaWindow::FindSaveGameDescendantOrdinal(const kaWindow *target, int &counter, int &ordinal, int depth) {
	if (depth > MAX_SAVE_NESTING) {
		common->Error("kaWindow::WriteToSaveGame: gui '%s' exceeds the maximum window nesting depth", SaveGuiSourceOf(this));
	}
	kaList<kaWindow *> order;
	BuildSaveGameChildOrder(order, WINDOW_WRITER);
	for (int i = 0; i < order.Num(); i++) {
		if (counter > MAX_SAVE_DESCENDANTS) {
			common->Error("kaWindow::WriteToSaveGame: gui '%s' exceeds the maximum descendant count", SaveGuiSourceOf(this));
		}
		kaWindow *child = order[i];
		// The number is taken before going down, so a parent comes ahead of its children. A reader
		// has to count in the same order to land on the same window.
		const int mine = counter++;
		if (child == target) {
			ordinal = mine;
			return true;
		}
		if (child->FindSaveGameDescendantOrdinal(target, counter, ordinal, depth + 1)) {
			return true;
		}
	}
	return false;
}

bool kaWindow::WriteSaveGameChildReference(kaWindow *child, kaFile *savefile, const char *label, bool allowDescendant) {
	if (label == nullptr) {
		label = "child reference";
	}
	if (savefile == nullptr) {
		common->Error("kaWindow::WriteToSaveGame: invalid output file while writing %s for window '%s'", label,
			name.c_str());
	}
	// One int holds three cases: -1 for none, 0 and up for the id of a direct child, -2 and down
	// for a deeper descendant.
	int value = -1;
	if (child == this) {
		// A desktop may hold the focus itself (a script focused it by name); no reference names a
		// window itself, and refusing it would fail every save of that GUI. It is saved as none.
		common->DPrintf("kaWindow::WriteToSaveGame: %s for window '%s' in gui '%s' is the window itself; saved as none\n",
			label, name.c_str(), SaveGuiSourceOf(this));
	} else if (child != nullptr) {
		kaList<kaWindow *> order;
		BuildSaveGameChildOrder(order, WINDOW_WRITER);
		bool direct = false;
		for (int i = 0; i < order.Num() && !direct; i++) {
			// The pointer is looked up among the real children rather than trusting its childID,
			// since a window elsewhere in the tree can carry the same id.
			direct = order[i] == child;
		}
		if (direct) {
			value = child->childID;
		} else if (!allowDescendant) {
			common->Error("kaWindow::WriteToSaveGame: %s for window '%s' in gui '%s' is not a valid direct child", label,
				name.c_str(), SaveGuiSourceOf(this));
		} else {
			// Only reached when the target is not a direct child. Counter starts at 0 and ordinal
			// stays -1 unless the search succeeds.
			int counter = 0;
			int ordinal = -1;
			if (!FindSaveGameDescendantOrdinal(child, counter, ordinal, 0)) {
				common->Error("kaWindow::WriteToSaveGame: %s for window '%s' in gui '%s' is not a descendant", label,
					name.c_str(), SaveGuiSourceOf(this));
			}
			// The shift by 2 keeps ordinals clear of -1: ordinal 0 becomes -2 and ordinal 5
			// becomes -7. Reading back is the same sum, -value - 2.
			value = -(ordinal + 2);
		}
	}
	const int offset = SaveTellOf(savefile);
	const int wrote = savefile->WriteInt(value);
	if (wrote != 4) {
		common->Error("%s: failed to write %s at offset %d (wrote %d of %d)", WINDOW_WRITER, label, offset, wrote, 4);
	}
	return true;
}

bool kaWindow::WriteSaveGameTransition(kaTransitionData &transition, kaFile *savefile) {
	kaWindow *desktop = gui != nullptr ? gui->GetDesktop() : nullptr;
	if (savefile == nullptr || desktop == nullptr || transition.target == nullptr) {
		common->Error("kaWindow::WriteSaveGameTransition: invalid transition context for window '%s'", name.c_str());
	}
	// Most transitions drive the window's own variables or its children's: its own subtree first,
	// so a tree full of running transitions is not searched whole for each of them.
	drawWin_t owner;
	// The search returns -1 when the variable belongs to no window it covers; otherwise it gives
	// the variable's offset and fills in the owner.
	int code = GetWinVarOffset(transition.target, &owner);
	if (code == -1) {
		// Cleared so that nothing the first search left behind can mix with the result of the
		// second.
		owner = drawWin_t();
		code = desktop->GetWinVarOffset(transition.target, &owner);
	}
	if (code == -1 || (owner.win == nullptr && owner.simp == nullptr)) {
		common->DPrintf("kaWindow::WriteSaveGameTransition: dropping transition on non-member var for window '%s' in "
						"gui '%s'\n",
			name.c_str(), SaveGuiSourceOf(this));
		// A dropped transition still writes an int of -1. The count written ahead of the
		// transitions includes it, so leaving it out would make a reader take later data for a
		// transition.
		const int offset = SaveTellOf(savefile);
		const int wrote = savefile->WriteInt(-1);
		if (wrote != 4) {
			common->Error("%s: failed to write %s at offset %d (wrote %d of %d)", TRANSITION_WRITER, "target offset",
				offset, wrote, 4);
		}
		return true;
	}
	// The case with neither set has been dealt with above, so this catches an owner that claims to
	// be both a full and a simple window.
	if ((owner.win != nullptr) == (owner.simp != nullptr)) {
		common->Error("kaWindow::WriteSaveGameTransition: could not resolve transition target for window '%s' in gui "
					  "'%s'",
			name.c_str(), SaveGuiSourceOf(this));
	}
	const bool simple = owner.simp != nullptr;
	const kaStr &ownerName = simple ? owner.simp->name : owner.win->name;
	// The stream identifies the owner by name alone, so the name is looked up from the desktop
	// now, and must lead back to this very window. An empty name, or one that finds another window
	// first, is an error here instead of a wrong target after loading.
	const drawWin_t *found = ownerName.Length() != 0 ? desktop->FindChildByName(ownerName.c_str()) : nullptr;
	if (found == nullptr || found->win != owner.win || found->simp != owner.simp) {
		common->Error("kaWindow::WriteSaveGameTransition: transition target '%s' for window '%s' in gui '%s' is missing "
					  "or ambiguous",
			ownerName.c_str(), name.c_str(), SaveGuiSourceOf(this));
	}
	// The raw offset is turned into a field index before saving, with simple and full windows told
	// apart. Negative results are refused, which keeps -1 free for dropped transitions.
	const int field = TransitionFieldIndex(simple, code);
	if (field < 0) {
		common->Error("kaWindow::WriteSaveGameTransition: transition target '%s' for window '%s' in gui '%s' drives no "
					  "saved field",
			ownerName.c_str(), name.c_str(), SaveGuiSourceOf(this));
	}
	const int offset = SaveTellOf(savefile);
	const int wrote = savefile->WriteInt(field);
	if (wrote != 4) {
		common->Error("%s: failed to write %s at offset %d (wrote %d of %d)", TRANSITION_WRITER, "target field", offset,
			wrote, 4);
	}
	// A kept transition is the field index, the owner's name and 12 floats. With a 4-letter name
	// that is 4 + 8 + 48 = 60 bytes.
	WriteSaveGameString(ownerName.c_str(), savefile);
	windowSaveGameFloats_t floats;
	// Must be set before the codec runs; with no file the first float already counts as failed.
	floats.file = savefile;
	SaveCodec_WriteInterpolate(floats, transition.interp);
	if (!floats.ok) {
		common->Error("%s: failed to write %s at offset %d (wrote %d of %d)", TRANSITION_WRITER, "interpolate state",
			floats.failOffset, floats.failWrote, 4);
	}
	return true;
}

void kaWindow::WriteToSaveGame(kaFile *savefile) {
	if (savefile == nullptr || gui == nullptr) {
		common->Error("kaWindow::WriteToSaveGame: invalid save context for window '%s'", name.c_str());
	}
	const float style = textStyle.x();
	const float spacing = textSpacing.x();
	auto IsFiniteFloat = kaWinVar::IsFiniteFloat;
	// As for simple windows, the whole layout is tested before the first byte. Text style has the
	// added limit because it is stored in one signed byte: 127 passes, 127.5 is refused.
	const bool layoutSound = IsFiniteFloat(actualX) && IsFiniteFloat(actualY) && SaveFiniteRect(drawRect) &&
		SaveFiniteRect(clientRect) && SaveFiniteRect(textRect) && SaveFiniteVec2(origin) && IsFiniteFloat(xOffset) &&
		IsFiniteFloat(yOffset) && IsFiniteFloat(forceAspectWidth) && IsFiniteFloat(forceAspectHeight) &&
		IsFiniteFloat(matScaleX) && IsFiniteFloat(matScaleY) && IsFiniteFloat(borderSize) &&
		IsFiniteFloat(textAlignX) && IsFiniteFloat(textAlignY) && IsFiniteFloat(style) && IsFiniteFloat(spacing) &&
		SaveFiniteVec2(shear) && style >= -128.0f && style <= 127.0f;
	if (!layoutSound) {
		common->Error("kaWindow::WriteToSaveGame: refusing non-finite or out-of-range layout state for window '%s' in "
					  "gui '%s'",
			name.c_str(), SaveGuiSourceOf(this));
	}

	WriteSaveGameString(commandText.c_str(), savefile);
	Velmor_WriteSaveGameField(savefile, actualX, WINDOW_WRITER, "actualX");
	Velmor_WriteSaveGameField(savefile, actualY, WINDOW_WRITER, "actualY");
	Velmor_WriteSaveGameField(savefile, childID, WINDOW_WRITER, "childID");
	// The cast picks the int overload, so the flags take 4 bytes.
	Velmor_WriteSaveGameField(savefile, static_cast<int>(flags), WINDOW_WRITER, "flags");
	Velmor_WriteSaveGameField(savefile, lastTimeRun, WINDOW_WRITER, "last time run");
	Velmor_WriteSaveGameField(savefile, drawRect, WINDOW_WRITER, "draw rect");
	Velmor_WriteSaveGameField(savefile, clientRect, WINDOW_WRITER, "client rect");
	Velmor_WriteSaveGameField(savefile, origin, WINDOW_WRITER, "origin");
	Velmor_WriteSaveGameField(savefile, fontNum, WINDOW_WRITER, "font number");
	Velmor_WriteSaveGameField(savefile, timeLine, WINDOW_WRITER, "timeline");
	Velmor_WriteSaveGameField(savefile, xOffset, WINDOW_WRITER, "x offset");
	Velmor_WriteSaveGameField(savefile, yOffset, WINDOW_WRITER, "y offset");
	Velmor_WriteSaveGameField(savefile, cursor, WINDOW_WRITER, "cursor");
	Velmor_WriteSaveGameField(savefile, forceAspectWidth, WINDOW_WRITER, "force aspect width");
	Velmor_WriteSaveGameField(savefile, forceAspectHeight, WINDOW_WRITER, "force aspect height");
	Velmor_WriteSaveGameField(savefile, matScaleX, WINDOW_WRITER, "material scale x");
	Velmor_WriteSaveGameField(savefile, matScaleY, WINDOW_WRITER, "material scale y");
	Velmor_WriteSaveGameField(savefile, borderSize, WINDOW_WRITER, "border size");
	Velmor_WriteSaveGameField(savefile, textAlign, WINDOW_WRITER, "text align");
	Velmor_WriteSaveGameField(savefile, textAlignX, WINDOW_WRITER, "text align x");
	Velmor_WriteSaveGameField(savefile, textAlignY, WINDOW_WRITER, "text align y");
	// Range-checked above; the cast truncates toward zero.
	Velmor_WriteSaveGameField(savefile, static_cast<signed char>(style), WINDOW_WRITER, "text style");
	Velmor_WriteSaveGameField(savefile, spacing, WINDOW_WRITER, "text spacing");
	Velmor_WriteSaveGameField(savefile, textShadow, WINDOW_WRITER, "text shadow");
	Velmor_WriteSaveGameField(savefile, shear, WINDOW_WRITER, "shear");
	// The name is stored after the layout fields and goes through the string writer, so it is held
	// to the same length limit as any other text.
	WriteSaveGameString(name.c_str(), savefile);
	WriteSaveGameString(comment.c_str(), savefile);

	struct guarded_t {
		kaWinVar *var;
		const char *label;
	};
	const guarded_t guarded[] = {{&noTime, "noTime"}, {&visible, "visible"}, {&rect, "rect"},
		{&backColor, "backColor"}, {&matColor, "matColor"}, {&foreColor, "foreColor"}, {&hoverColor, "hoverColor"},
		{&borderColor, "borderColor"}, {&textScale, "textScale"}, {&noEvents, "noEvents"}, {&rotate, "rotate"}};
	for (const guarded_t &g : guarded) {
		Velmor_SanitizeSaveGameWinVar(g.var, WINDOW_WRITER, name.c_str(), g.label);
	}
	// The array order is the stream order, and it differs from that of a simple window: the two
	// kinds of record are not interchangeable.
	kaWinVar *const records[] = {&noTime, &visible, &rect, &backColor, &matColor, &foreColor, &hoverColor,
		&borderColor, &textScale, &noEvents, &rotate, &text, &backGroundName, &hideCursor};
	for (kaWinVar *var : records) {
		var->WriteToSaveGame(savefile);
	}

	// Variables defined by the gui follow without a count or their names. The reader depends on
	// the parse creating the same ones in the same order.
	for (int i = 0; i < definedVars.Num(); i++) {
		kaWinVar *var = definedVars[i];
		if (var == nullptr) {
			common->Error("kaWindow::WriteToSaveGame: NULL defined variable %d for window '%s' in gui '%s'", i,
				name.c_str(), SaveGuiSourceOf(this));
		}
		Velmor_SanitizeSaveGameWinVar(var, WINDOW_WRITER, name.c_str(), var->GetName() != nullptr ? var->GetName() : "");
		var->WriteToSaveGame(savefile);
	}

	// Stands here and not beside the draw and client rectangles. The position is part of the
	// format, so moving it up to join them would shift all that lies between.
	Velmor_WriteSaveGameField(savefile, textRect, WINDOW_WRITER, "text rect");
	// Only a desktop may have its focus or capture on a window further down the tree. For any
	// other window these must name a direct child, and the hovered child must be direct even on
	// the desktop.
	const bool isDesktop = (flags & WINFLAG_DESKTOP) != 0;
	WriteSaveGameChildReference(focusedChild, savefile, "focused child id", isDesktop);
	WriteSaveGameChildReference(captureChild, savefile, "capture child id", isDesktop);
	WriteSaveGameChildReference(hoveredChild, savefile, "hovered child id", false);

	kaStr context = "window '";
	context += name;
	context += "' in gui '";
	context += SaveGuiSourceOf(this);
	context += "'";

	// Empty script slots write nothing. The parse decides which slots are filled, so a reader
	// skips the same ones.
	for (int i = 0; i < SCRIPT_COUNT; i++) {
		if (scripts[i] != nullptr) {
			scripts[i]->WriteToSaveGame(savefile, context.c_str());
		}
	}

	for (int i = 0; i < timeLineEvents.Num(); i++) {
		timeLineEvent_t *ev = timeLineEvents[i];
		if (ev == nullptr || ev->event == nullptr) {
			common->Error("kaWindow::WriteToSaveGame: incomplete timeline event %d for window '%s' in gui '%s'", i,
				name.c_str(), SaveGuiSourceOf(this));
		}
		// Each event is its pending flag, its time and its script. No count precedes them; the
		// parsed timeline supplies it.
		const int offset = SaveTellOf(savefile);
		const int wrote = savefile->WriteUnsignedChar(ev->pending ? 1 : 0);
		if (wrote != 1) {
			common->Error("%s: failed to write %s at offset %d (wrote %d of 1)", WINDOW_WRITER, "timeline pending flag",
				offset, wrote);
		}
		Velmor_WriteSaveGameInt(savefile, ev->time, WINDOW_WRITER, "timeline event time");
		ev->event->WriteToSaveGame(savefile, context.c_str());
	}

	// Transitions are started and ended while the gui runs, so the parse cannot tell how many
	// there are and the count has to be stored.
	Velmor_WriteSaveGameInt(savefile, transitions.Num(), WINDOW_WRITER, "transition count");
	for (int i = 0; i < transitions.Num(); i++) {
		if (!WriteSaveGameTransition(transitions[i], savefile)) {
			break;
		}
	}

	for (int i = 0; i < namedEvents.Num(); i++) {
		moNamedEvent *ev = namedEvents[i];
		if (ev == nullptr || ev->event == nullptr || ev->name.Length() == 0) {
			common->Error("kaWindow::WriteToSaveGame: incomplete named event %d for window '%s' in gui '%s'", i,
				name.c_str(), SaveGuiSourceOf(this));
		}
		// The name goes before the script, so a reader can check that it is at the expected event
		// before it reads the script's fields.
		WriteSaveGameString(ev->name.c_str(), savefile);
		ev->event->WriteToSaveGame(savefile, context.c_str());
	}

	regList.WriteToSaveGame(savefile);

	// Each child writes its complete record, with its own descendants, before the next one begins.
	// The order is that of the draw list, not the id order used for child references, and it has
	// to be the same when the tree is read back.
	for (int i = 0; i < drawWindows.Num(); i++) {
		const drawWin_t &entry = drawWindows[i];
		// Exactly one of the two pointers must be set. The stream does not say whether a record is
		// simple or full, so an entry with both or neither cannot be written in a form a reader
		// would recognise.
		if ((entry.win != nullptr) == (entry.simp != nullptr)) {
			common->Error("kaWindow::WriteToSaveGame: draw window %d for '%s' in gui '%s' has invalid simple/full "
						  "ownership",
				i, name.c_str(), SaveGuiSourceOf(this));
		}
		if (entry.win != nullptr) {
			entry.win->WriteToSaveGame(savefile);
		} else {
			entry.simp->WriteToSaveGame(savefile);
		}
	}
}
