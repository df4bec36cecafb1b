// Reading a window body of a ".gui" file: definitions, events, built-in keywords and variables.

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/common/Common.h"
#include "lib/text/Parser.h"
#include "lib/text/Token.h"
#include "ui/inspect/LegacyObservation.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/dc/DeviceContext.h"
#include "ui/widgets/BindWindow.h"
#include "ui/widgets/ChoiceWindow.h"
#include "ui/widgets/EditWindow.h"
#include "ui/widgets/FieldWindow.h"
#include "ui/widgets/minigames/GameBearShootWindow.h"
#include "ui/widgets/minigames/GameBustOutWindow.h"
#include "ui/widgets/minigames/GameSSDWindow.h"
#include "ui/widgets/LevelEditorWindow.h"
#include "ui/widgets/ListWindow.h"
#include "ui/widgets/MarkerWindow.h"
#include "ui/widgets/RenderWindow.h"
#include "ui/widgets/SliderWindow.h"
#include "ui/window/Window.h"

// Names that ParseRegEntry hands to the register list, with the type their expression is read as.
// A row has effect only if the window also has a variable of that name; the table creates none.
// Names are compared without regard to case, so "modelRotate" matches the lowercased word. A
// missing row would leave a null name at the end, so the rows must fill NumRegisterVars.
const kaWindow::regVarDef_t kaWindow::RegisterVars[kaWindow::NumRegisterVars] = {
	{"forecolor", kaRegister::VEC4},
	{"hovercolor", kaRegister::VEC4},
	{"backcolor", kaRegister::VEC4},
	{"bordercolor", kaRegister::VEC4},
	{"matcolor", kaRegister::VEC4},
	{"modelRotate", kaRegister::VEC4},
	{"modelOrigin", kaRegister::VEC4},
	{"lightOrigin", kaRegister::VEC4},
	{"lightColor", kaRegister::VEC4},
	{"viewOffset", kaRegister::VEC4},
	{"lightOrigin0", kaRegister::VEC4},
	{"lightColor0", kaRegister::VEC4},
	{"lightOrigin1", kaRegister::VEC4},
	{"lightColor1", kaRegister::VEC4},
	{"lightOrigin2", kaRegister::VEC4},
	{"lightColor2", kaRegister::VEC4},
	{"lightOrigin3", kaRegister::VEC4},
	{"lightColor3", kaRegister::VEC4},
	{"lightOrigin4", kaRegister::VEC4},
	{"lightColor4", kaRegister::VEC4},
	{"forecolor_r", kaRegister::FLOAT},
	{"forecolor_g", kaRegister::FLOAT},
	{"forecolor_b", kaRegister::FLOAT},
	{"forecolor_w", kaRegister::FLOAT},
	{"hovercolor_r", kaRegister::FLOAT},
	{"hovercolor_g", kaRegister::FLOAT},
	{"hovercolor_b", kaRegister::FLOAT},
	{"hovercolor_w", kaRegister::FLOAT},
	{"backcolor_r", kaRegister::FLOAT},
	{"backcolor_g", kaRegister::FLOAT},
	{"backcolor_b", kaRegister::FLOAT},
	{"backcolor_w", kaRegister::FLOAT},
	{"bordercolor_r", kaRegister::FLOAT},
	{"bordercolor_g", kaRegister::FLOAT},
	{"bordercolor_b", kaRegister::FLOAT},
	{"bordercolor_w", kaRegister::FLOAT},
	{"matcolor_r", kaRegister::FLOAT},
	{"matcolor_g", kaRegister::FLOAT},
	{"matcolor_b", kaRegister::FLOAT},
	{"matcolor_w", kaRegister::FLOAT},
	{"rotate", kaRegister::FLOAT},
	{"textscale", kaRegister::FLOAT},
	{"visible", kaRegister::BOOL},
	{"noevents", kaRegister::BOOL},
	{"hideCursor", kaRegister::BOOL},
	{"maxchars", kaRegister::INT},
	{"itemheight", kaRegister::INT},
	{"text", kaRegister::STRING},
	{"background", kaRegister::STRING},
	{"runscript", kaRegister::STRING},
	{"varbackground", kaRegister::STRING},
	{"cvar", kaRegister::STRING},
	{"choices", kaRegister::STRING},
	{"values", kaRegister::STRING},
	{"choiceVar", kaRegister::STRING},
	{"gui", kaRegister::STRING},
	{"bind", kaRegister::STRING},
	{"model", kaRegister::STRING},
	{"anim", kaRegister::STRING},
	{"animClass", kaRegister::STRING},
	{"customShader", kaRegister::STRING},
	{"skin", kaRegister::STRING},
	{"model1", kaRegister::STRING},
	{"joint1", kaRegister::STRING},
	{"anim1", kaRegister::STRING},
	{"animClass1", kaRegister::STRING},
	{"model2", kaRegister::STRING},
	{"joint2", kaRegister::STRING},
	{"anim2", kaRegister::STRING},
	{"animClass2", kaRegister::STRING},
	{"backgroundHover", kaRegister::STRING},
	{"backgroundFocus", kaRegister::STRING},
	{"backgroundLine", kaRegister::STRING},
	{"backgroundGreyed", kaRegister::STRING},
	{"scale", kaRegister::VEC2},
	{"translate", kaRegister::VEC2},
	{"rect", kaRegister::RECTANGLE},
};

// Parallel to the targets array in GetWinVarOffset: entry i is the code returned for target i, so
// 352 belongs to rect and 1632 to rotate. Both lists must change together, and no code may be -1,
// which means no match there.
const int kaWindow::fullWindowTargetCodes[28] = {352, 400, 448, 496, 544, 592, 640, 688, 736, 784, 832, 880, 928,
	976, 1024, 1072, 1120, 1168, 1216, 1264, 1312, 1360, 1408, 1456, 1504, 1552, 1600, 1632};
const int kaWindow::simpleWindowTargetCodes[7] = {280, 328, 376, 424, 472, 520, 552};

namespace {

// Words that open a nested window. Each needs its branch in CreateChildFor; a word listed here
// without one produces a plain text window, which is what windowDef and animationDef rely on.
const char *const definitionKeywords[] = {"windowDef", "animationDef", "editDef", "choiceDef", "sliderDef",
	"markerDef", "bindDef", "listDef", "fieldDef", "editorViewDef", "renderDef", "gameSSDDef", "gameBearShootDef",
	"gameBustOutDef"};

bool IsDefinitionKeyword(const kaToken &token) {
	for (const char *k : definitionKeywords) {
		if (token == k) {
			return true;
		}
	}
	return false;
}

// The 32-bit value of an "onTime" text, or false for a bad one.
bool ParseTimeValue(const char *text, long long &out) {
	const char *p = text;
	bool negative = false;
	if (*p == '+' || *p == '-') {
		negative = *p == '-';
		p++;
	}
	// Refuses an empty text as well as a sign with no digits after it.
	if (*p == '\0') {
		return false;
	}
	long long value = 0;
	for (; *p != '\0'; p++) {
		if (*p < '0' || *p > '9') {
			return false;
		}
		value = value * 10 + (*p - '0');
		// Tested after each digit, so a long digit string cannot overflow the 64-bit value. The
		// limit is one above INT_MAX to let -2147483648 through; the range check after the sign is
		// applied then refuses a positive 2147483648.
		if (value > 2147483648LL) {
			return false;
		}
	}
	if (negative) {
		value = -value;
	}
	if (value > INT_MAX || value < INT_MIN) {
		return false;
	}
	out = value;
	return true;
}

} // namespace

// Turns a definition keyword into a new, still unparsed window of the matching class. The caller
// owns the result until it stores it among its children.
kaWindow *kaWindow::CreateChildFor(const char *keyword) {
	const std::string k = keyword;
	if (k == "editDef") {
		return new kaEditWindow(dc, gui);
	}
	if (k == "choiceDef") {
		return new kaChoiceWindow(dc, gui);
	}
	if (k == "sliderDef") {
		return new kaSliderWindow(dc, gui);
	}
	if (k == "markerDef") {
		return new kaMarkerWindow(dc, gui);
	}
	if (k == "bindDef") {
		return new kaBindWindow(dc, gui);
	}
	if (k == "listDef") {
		return new kaListWindow(dc, gui);
	}
	if (k == "fieldDef") {
		return new kaFieldWindow(dc, gui);
	}
	if (k == "editorViewDef") {
		// This constructor takes no device context, so it is set separately before the window is
		// handed out.
		kaWindow *win = new kaLevelEditorWindow(gui);
		win->SetDC(dc);
		return win;
	}
	if (k == "renderDef") {
		return new kaRenderWindow(dc, gui);
	}
	if (k == "gameSSDDef") {
		return new kaGameSSDWindow(dc, gui);
	}
	if (k == "gameBearShootDef") {
		return new kaGameBearShootWindow(dc, gui);
	}
	if (k == "gameBustOutDef") {
		return new kaGameBustOutWindow(dc, gui);
	}
	return NewTextWindow(dc, gui);
}

kaWindow *kaWindow::NewTextWindow(kaDeviceContext *dc, kaUserInterfaceLocal *gui) {
	// Widgets keep texts of their own (an edit buffer may be long); the budget is for what a
	// window draws as its text.
	kaWindow *win = new kaWindow(dc, gui);
	win->text.SetLengthLimit(MAX_WINDOW_TEXT, win);
	return win;
}

// Guards ParseBody with the nesting limit and manages parseAborted, the flag through which a
// failure deep in the file stops the enclosing bodies. Nested windows come through here again, so
// the work at depth 0 is done only for the outermost window.
bool kaWindow::Parse(kaParser *src, bool rebuild) {
	if (parseWindowDepth == 0 && parseScriptDepth == 0 && parseExpressionDepth == 0) {
		// A parse left by an exception must not stop this one.
		parseAborted = false;
		if (expressionRegisters.Num() == 0) {
			// The register numbering a saved game is checked against must not depend on what was
			// parsed before: a GUI's table of temporaries starts clean, as in a fresh process.
			std::memset(registerIsTemporary, 0, sizeof(registerIsTemporary));
		}
	}
	// Setting the flag as well as returning false matters: an enclosing body does not look at the
	// result of a child's parse, only at parseAborted.
	if (parseWindowDepth >= MAX_WINDOW_NESTING) {
		src->Error("Window definitions nested too deeply");
		parseAborted = true;
		return false;
	}
	bool result = false;
	{
		// The inner braces end this object's life before the depth is tested below; without them
		// the outermost call would still see its own level and never clear the flag.
		const nestingLevel_t level(parseWindowDepth);
		result = ParseBody(src, rebuild);
	}
	if (parseWindowDepth == 0) {
		parseAborted = false;
	}
	return result;
}

// Reads the window's name and then its entries up to the closing brace, dispatching on the first
// word of each. Nested definitions recurse through Parse; the remaining words go to events,
// variable definitions, scripts, keywords or register variables.
bool kaWindow::ParseBody(kaParser *src, bool rebuild) {
	UI_LegacyObservationParse(this, true, false);
	if (rebuild) {
		CleanUp();
	}
	// The timeline, transitions and named events are dropped even without rebuild, so a body that
	// is read again replaces them. What CleanUp removes otherwise stays, and the new body adds to
	// it.
	for (int i = 0; i < timeLineEvents.Num(); i++) {
		delete timeLineEvents[i];
	}
	timeLineEvents.Clear();
	transitions.Clear();
	for (int i = 0; i < namedEvents.Num(); i++) {
		delete namedEvents[i];
	}
	namedEvents.Clear();

	kaToken token;
	src->ExpectTokenType(TOKEN_NAME, 0, &token);
	SetInitialState(token.c_str());
	src->ExpectTokenString("{");
	src->ExpectAnyToken(&token);

	// The windows of this subtree by name, as FindChildByName would find them, kept as the body
	// adds children: a lookup per child over the whole subtree would make a wide file quadratic.
	std::unordered_map<std::string, kaWindow *> names;
	kaStr indexedName;
	bool indexed = false;

	bool ret = true;
	while (token != "}") {
		src->SetMarker();
		if (IsDefinitionKeyword(token)) {
			if (token == "animationDef") {
				visible = false;
				rect = kaRectangle(0.0f, 0.0f, 0.0f, 0.0f);
			}
			// Only these two keywords can re-open a window that already exists under the name; the
			// others create a new child even if the name is taken.
			const bool plain = token == "windowDef" || token == "animationDef";
			kaWindow *existing = nullptr;
			if (plain) {
				kaToken childName;
				// Only a peek: the name is pushed back because the child's own ParseBody expects
				// to read it.
				if (src->ReadToken(&childName)) {
					src->UnreadToken(&childName);
					// The index is built on first need and again after a re-opened window has been
					// parsed. Comparing names catches a "name" entry in this body, which would
					// leave this window indexed under its old name.
					if (!indexed || indexedName.Cmp(name.c_str()) != 0) {
						names.clear();
						IndexNames(this, names);
						indexedName = name;
						indexed = true;
					}
					kaStr key = childName.c_str();
					// The index keys are lowercase, so "Title" re-opens a window called "title".
					key.ToLower();
					const auto found = names.find(key.c_str());
					existing = found != names.end() ? found->second : nullptr;
				}
			}
			// A local copy: a body that re-opens this very window nests a save of its own.
			std::unique_ptr<bool[]> temps(new bool[MAX_EXPRESSION_REGISTERS]);
			// All windows share the table of temporary registers. It is copied before the nested
			// parse and put back afterwards, so this body's later expressions find it as they left
			// it, whatever the child did with it.
			std::memcpy(temps.get(), registerIsTemporary, sizeof(registerIsTemporary));
			// A re-opened window keeps its place among the children and in the draw order, and
			// does not count against the window budget again.
			if (existing != nullptr) {
				existing->Parse(src, rebuild);
				std::memcpy(registerIsTemporary, temps.get(), sizeof(registerIsTemporary));
				// Anything of the subtree may have changed, this window's own children included.
				indexed = false;
			} else if (gui != nullptr && !gui->CountParsedWindow()) {
				// Past the budget the whole file is refused: every enclosing body stops here.
				parseAborted = true;
			} else {
				// Owned here until it joins the children, so an error out of its parse frees it.
				std::unique_ptr<kaWindow> child(CreateChildFor(token.c_str()));
				kaWindow *win = child.get();
				win->Parse(src, rebuild);
				std::memcpy(registerIsTemporary, temps.get(), sizeof(registerIsTemporary));
				// Parent link, childID and draw entry are made only after the child's body has
				// been read, so during its parse the child cannot be found through this window's
				// lists.
				win->SetParent(this);
				// Append returns the position, which becomes the childID. From here the children
				// list holds the window, and the draw entry below refers to the same one.
				win->childID = children.Append(child.release());
				if (plain) {
					SetFocus(win, false);
				}
				drawWin_t dwt;
				dwt.win = win;
				drawWindows.Append(dwt);
				// Last in draw order, so earlier windows of the same name still come first.
				if (indexed) {
					IndexNames(win, names);
				}
			}
		} else if (token == "onNamedEvent") {
			if (!src->ReadToken(&token)) {
				src->Error("Expected event name");
				return false;
			}
			moNamedEvent *ev = new moNamedEvent(token.c_str());
			ev->event = new kaGuiScriptList;
			src->SetMarker();
			// The event joins namedEvents only once its script has been read in full; a failed one
			// is deleted here, so the list never holds a half-read event. The onTime branch below
			// works the same way.
			if (!ParseScript(src, *ev->event)) {
				delete ev;
				ret = false;
				break;
			}
			namedEvents.Append(ev);
		} else if (token == "onTime") {
			int time = 0;
			if (!ParseOnTime(src, time)) {
				return false;
			}
			timeLineEvent_t *ev = new timeLineEvent_t;
			ev->time = time;
			ev->event = new kaGuiScriptList;
			src->SetMarker();
			if (!ParseScript(src, *ev->event)) {
				delete ev;
				ret = false;
				break;
			}
			ev->pending = true;
			timeLineEvents.Append(ev);
		} else if (token == "definefloat" || token == "float") {
			// The variable belongs to this window alone: it goes into its own definedVars and
			// register list, and AddReg reads the value that follows the name. Lowercasing makes
			// later spellings of the name equal.
			src->ReadToken(&token);
			kaStr varName = token.c_str();
			varName.ToLower();
			kaWinFloat *var = new kaWinFloat();
			var->SetName(varName.c_str());
			definedVars.Append(var);
			src->SetMarker();
			regList.AddReg(varName.c_str(), kaRegister::FLOAT, src, this, var);
		} else if (token == "definevec4") {
			src->ReadToken(&token);
			kaStr varName = token.c_str();
			varName.ToLower();
			kaWinVec4 *var = new kaWinVec4();
			var->SetName(varName.c_str());
			src->SetMarker();
			// Unlike a float, a defined vec4 is placed in the desktop, so it does not belong to
			// the window that declares it. While the GUI has no desktop yet, this window takes
			// that role.
			kaWindow *desktop = gui != nullptr && gui->GetDesktop() != nullptr ? gui->GetDesktop() : this;
			desktop->definedVars.Append(var);
			desktop->regList.AddReg(varName.c_str(), kaRegister::VEC4, src, desktop, var);
		} else if (token == "defineicon") {
			ParseDefineIcon(src);
		} else if (!ParseScriptEntry(token.c_str(), src)) {
			// Words are tried in a fixed order: script events, built-in keywords, then
			// ParseRegEntry, which accepts any word left over as a variable. A keyword such as
			// "shadow" is therefore never turned into a variable by a body.
			if (!ParseInternalVar(token.c_str(), src)) {
				ParseRegEntry(token.c_str(), src);
			}
		}
		// Checked after each entry, because this is how a nesting or budget failure inside a child
		// or script reaches this body. Without it the loop would carry on with tokens from the
		// middle of the abandoned part.
		if (parseAborted) {
			ret = false;
			break;
		}
		if (!src->ReadToken(&token)) {
			src->Error("Unexpected end of file");
			ret = false;
			break;
		}
	}
	if (ret && token == "}") {
		// The body may have re-opened a window whose variables this one's expressions read.
		DropDestroyedVarRefs(false);
		// Has to follow the drop above, since evaluating the registers could otherwise read a
		// variable that no longer exists.
		EvalRegs(-1, true);
	}
	// A break out of the loop arrives here as well, so a body that failed part way is still set up
	// from what was read.
	SetupFromState();
	PostParse();
	UI_LegacyObservationParse(this, false, ret);
	return ret;
}

// Walks the subtree in draw order, parent before children. emplace does not overwrite, so the
// first holder of a name keeps it, and a nested windowDef with this window's own name finds this
// window itself.
void kaWindow::IndexNames(kaWindow *w, std::unordered_map<std::string, kaWindow *> &names) {
	kaStr key = w->name;
	key.ToLower();
	names.emplace(key.c_str(), w);
	for (int i = 0; i < w->drawWindows.Num(); i++) {
		const drawWin_t &entry = w->drawWindows[i];
		if (entry.win != nullptr) {
			IndexNames(entry.win, names);
		} else if (entry.simp != nullptr) {
			// A simple window of the name hides later full ones: it is no window to read again.
			key = entry.simp->name;
			key.ToLower();
			names.emplace(key.c_str(), nullptr);
		}
	}
}

// Accepts an absolute time or one relative to the entry read last, written "+500" or "+ 500".
// After "onTime 1000", "+500" gives 1500; as the first entry it gives 500. The output is written
// only on success.
bool kaWindow::ParseOnTime(kaParser *src, int &time) {
	kaToken token;
	if (!src->ReadToken(&token)) {
		src->Error("Unexpected end of file");
		return false;
	}
	bool relative = false;
	kaStr value;
	if (token == "+") {
		relative = true;
		if (!src->ReadToken(&token)) {
			src->Error("Unexpected end of file");
			return false;
		}
		value = token.c_str();
	} else if (token.c_str()[0] == '+') {
		relative = true;
		value = token.c_str() + 1;
	} else {
		value = token.c_str();
	}
	if (value.Length() == 0) {
		src->Error("Invalid onTime value");
		return false;
	}
	long long t = 0;
	if (!ParseTimeValue(value.c_str(), t)) {
		src->Error("Invalid onTime value '%s'", value.c_str());
		return false;
	}
	if (relative) {
		// The base is the last entry in the list, which need not be the latest time. The sum is
		// made in 64 bits, where two 32-bit values cannot overflow, so the range can be checked
		// afterwards.
		const long long base = timeLineEvents.Num() != 0 ? timeLineEvents[timeLineEvents.Num() - 1]->time : 0;
		t += base;
		if (t > INT_MAX || t < INT_MIN) {
			src->Error("onTime value '%s' overflows the timeline", value.c_str());
			return false;
		}
	}
	time = static_cast<int>(t);
	return true;
}

// Reads an icon name, a material name and optionally four numbers, each preceded by a comma.
// Without the first comma all four stay -1; once it is there, a missing or non-numeric one counts
// as 0.
void kaWindow::ParseDefineIcon(kaParser *src) {
	kaToken iconName;
	kaToken materialName;
	const bool haveIcon = src->ReadToken(&iconName) != 0;
	const bool haveMaterial = haveIcon && src->ReadToken(&materialName) != 0;
	if (!haveIcon || !haveMaterial) {
		common->Warning("Window '%s' in gui '%s': malformed defineicon", name.c_str(),
			gui != nullptr ? gui->GetSourceFile() : "");
		return;
	}
	int coords[4] = {-1, -1, -1, -1};
	kaToken token;
	if (src->ReadToken(&token)) {
		if (token == ",") {
			for (int i = 0; i < 4; i++) {
				if (i > 0) {
					src->ExpectTokenString(",");
				}
				if (src->ReadToken(&token)) {
					coords[i] = token.type == TOKEN_NUMBER ? static_cast<int>(token.GetUnsignedIntValue()) : 0;
				} else {
					coords[i] = 0;
				}
			}
		} else {
			// No comma means the token already starts the next entry of the body, so it has to go
			// back.
			src->UnreadToken(&token);
		}
	}
	// Without a device context the entry is still read to its end, so parsing goes on correctly,
	// but no icon is registered.
	if (dc != nullptr) {
		dc->RegisterIcon(iconName.c_str(), materialName.c_str(), coords[0], coords[1], coords[2], coords[3]);
	}
}

bool kaWindow::ParseScriptEntry(const char *scriptName, kaParser *src) {
	for (int i = 0; i < SCRIPT_COUNT; i++) {
		if (kaStr::Icmp(scriptName, ScriptNames[i]) == 0) {
			kaGuiScriptList *list = new kaGuiScriptList;
			// The list is attached before it is filled, and the parse below still writes to it, so
			// SetScript must keep this very object alive.
			SetScript(i, list);
			return ParseScript(src, *list);
		}
	}
	return false;
}

// Applies the same scheme as Parse to script blocks: a nesting limit, a depth level that ends with
// the inner braces, and the shared abort flag.
bool kaWindow::ParseScript(kaParser *src, kaGuiScriptList &list, int * /*timeParm*/, bool elseBlock) {
	if (parseScriptDepth >= MAX_SCRIPT_NESTING) {
		src->Error("Script blocks nested too deeply");
		parseAborted = true;
		return false;
	}
	bool result = false;
	{
		const nestingLevel_t level(parseScriptDepth);
		result = ParseScriptBlock(src, list, elseBlock);
	}
	// The flag is cleared only when no script block and no window body encloses this one; an outer
	// level still has to see it in order to stop.
	if (parseScriptDepth == 0 && parseWindowDepth == 0) {
		parseAborted = false;
	}
	return result;
}

// Fills list with the statements of a braced block. After "else" a directly following "if" is read
// as a single statement without braces, so "if a {} else if b {} else {}" puts the second "if"
// into the first one's elseList, and the last "else" belongs to that second "if". Each link of
// such a chain uses up one level of MAX_SCRIPT_NESTING.
bool kaWindow::ParseScriptBlock(kaParser *src, kaGuiScriptList &list, bool elseBlock) {
	kaToken token;
	bool ifOnly = false;
	bool ret = true;
	if (elseBlock) {
		if (src->ReadToken(&token)) {
			src->UnreadToken(&token);
			ifOnly = token.Icmp("if") == 0;
		}
	}
	if (!ifOnly && !src->ExpectTokenString("{")) {
		ret = false;
	}
	while (ret) {
		if (!src->ReadToken(&token)) {
			src->Error("Unexpected end of file");
			ret = false;
			break;
		}
		if (token == "}" && !ifOnly) {
			break;
		}
		if (token.Icmp("if") == 0) {
			kaGuiScript *gs = new kaGuiScript;
			// Appended before its parts are read, so on a failure the partly read script is
			// already held by the list and needs no cleanup here.
			list.Append(gs);
			gs->conditionReg = ParseExpression(src);
			if (parseAborted) {
				ret = false;
				break;
			}
			gs->ifList = new kaGuiScriptList;
			if (!ParseScript(src, *gs->ifList, nullptr, false)) {
				ret = false;
				break;
			}
			// Looks one token ahead for an "else"; anything else belongs to the next statement or
			// closes the block.
			if (src->ReadToken(&token)) {
				if (token == "else") {
					gs->elseList = new kaGuiScriptList;
					if (!ParseScript(src, *gs->elseList, nullptr, true)) {
						ret = false;
						break;
					}
				} else {
					src->UnreadToken(&token);
				}
			}
		} else if (token == "{" && !ifOnly) {
			src->Error("Unexpected {");
			ret = false;
			break;
		} else {
			// The statement's own parser reads its command word, so the word is returned first.
			src->UnreadToken(&token);
			kaGuiScript *gs = new kaGuiScript;
			list.Append(gs);
			if (!gs->Parse(src)) {
				ret = false;
				break;
			}
		}
		if (ifOnly) {
			break;
		}
	}
	return ret;
}

// At the end of the file the output keeps its former value.
void kaWindow::ParseString(kaParser *src, kaStr &out) {
	kaToken token;
	if (src->ReadToken(&token)) {
		out = token.c_str();
	}
}

// Reads four components separated by commas. Text that does not start with a number gives 0,
// because strtod then converts nothing.
void kaWindow::ParseVec4(kaParser *src, kaVec4 &out) {
	kaToken token;
	for (int i = 0; i < 4; i++) {
		if (i > 0) {
			src->ExpectTokenString(",");
		}
		src->ReadToken(&token);
		out[i] = static_cast<float>(std::strtod(token.c_str(), nullptr));
	}
}

bool kaWindow::ParseScreenAlignXToken(const char *token, unsigned char &out) {
	return ParseScreenAlign(token, "left", "right", out);
}

bool kaWindow::ParseScreenAlignYToken(const char *token, unsigned char &out) {
	return ParseScreenAlign(token, "top", "bottom", out);
}

// Turns a number or a word into 0 (middle), 1 (low side) or 2 (high side). On an unknown word the
// output is left untouched, so the caller's earlier setting survives.
bool kaWindow::ParseScreenAlign(const char *token, const char *low, const char *high, unsigned char &out) {
	if (token == nullptr || token[0] == '\0') {
		return false;
	}
	char *end = nullptr;
	const double number = std::strtod(token, &end);
	// The whole token has to be numeric; "2x" goes on to the word comparisons and is refused
	// there.
	if (end != token && *end == '\0') {
		// The range is settled before the cast, as converting NaN or a huge number to int is
		// undefined. 1.7 becomes 1, -3 and NaN become 0, and 9 becomes 2.
		out = static_cast<unsigned char>(number <= 0.0 || number != number ? 0 : (number >= 2.0 ? 2 : static_cast<int>(number)));
		return true;
	}
	if (kaStr::Icmp(token, "middle") == 0 || kaStr::Icmp(token, "center") == 0 ||
		kaStr::Icmp(token, "default") == 0) {
		out = 0;
		return true;
	}
	if (kaStr::Icmp(token, low) == 0) {
		out = 1;
		return true;
	}
	if (kaStr::Icmp(token, high) == 0) {
		out = 2;
		return true;
	}
	return false;
}

// Handles the built-in keywords, which are set directly rather than through a register. True means
// the word was recognised and its value dealt with; on false ParseBody offers the word to
// ParseRegEntry.
bool kaWindow::ParseInternalVar(const char *varName, kaParser *src) {
	auto is = [varName](const char *k) { return kaStr::Icmp(varName, k) == 0; };
	// Can only switch a flag on: "modal 0" leaves a bit that is already set as it was. This
	// matters when a body is re-opened over earlier settings.
	auto flagIf = [this, src](unsigned int bit) {
		if (src->ParseBool()) {
			flags |= bit;
		}
		return true;
	};
	// Follows the value both ways, so "matfit 0" clears a bit set earlier.
	auto flagSet = [this, src](unsigned int bit) {
		if (src->ParseBool()) {
			flags |= bit;
		} else {
			flags &= ~bit;
		}
		return true;
	};
	if (is("showtime")) {
		return flagIf(WINFLAG_SHOWTIME);
	}
	if (is("showcoords")) {
		return flagIf(WINFLAG_SHOWCOORDS);
	}
	if (is("forceaspectwidth")) {
		forceAspectWidth = src->ParseFloat();
		return true;
	}
	if (is("forceaspectheight")) {
		forceAspectHeight = src->ParseFloat();
		return true;
	}
	if (is("matscalex")) {
		matScaleX = src->ParseFloat();
		return true;
	}
	if (is("matscaley")) {
		matScaleY = src->ParseFloat();
		return true;
	}
	if (is("bordersize")) {
		borderSize = src->ParseFloat();
		return true;
	}
	if (is("nowrap")) {
		return flagIf(WINFLAG_NOWRAP);
	}
	if (is("textSpacing")) {
		textSpacing = src->ParseFloat();
		return true;
	}
	if (is("shadow")) {
		// Keeps the low byte as a signed value: 257 is stored as 1, and -1 stays -1.
		textShadow = static_cast<signed char>(src->ParseInt() & 0xff);
		return true;
	}
	if (is("textalign")) {
		textAlign = static_cast<signed char>(src->ParseInt() & 0xff);
		return true;
	}
	if (is("textalignx")) {
		textAlignX = src->ParseFloat();
		return true;
	}
	if (is("textaligny")) {
		textAlignY = src->ParseFloat();
		return true;
	}
	// Each row picks one of four members: x chooses the axis and with it the accepted words,
	// anchor chooses between the hud anchor and the screen alignment.
	const struct {
		const char *keyword;
		bool x;
		bool anchor;
		const char *message;
	} aligns[] = {
		{"screenalignx", true, false, "Unknown screenAlignX value '%s' in window '%s' (expected: middle|left|right)"},
		{"screenalignh", true, false, "Unknown screenAlignX value '%s' in window '%s' (expected: middle|left|right)"},
		{"screenaligny", false, false, "Unknown screenAlignY value '%s' in window '%s' (expected: middle|top|bottom)"},
		{"screenalignv", false, false, "Unknown screenAlignY value '%s' in window '%s' (expected: middle|top|bottom)"},
		{"hudanchorx", true, true, "Unknown hudanchorx value '%s' in window '%s' (expected: middle|left|right)"},
		{"hudanchory", false, true, "Unknown hudanchory value '%s' in window '%s' (expected: middle|top|bottom)"},
	};
	for (const auto &al : aligns) {
		if (!is(al.keyword)) {
			continue;
		}
		kaToken token;
		if (!src->ReadToken(&token)) {
			return false;
		}
		unsigned char &out = al.anchor ? (al.x ? hudAnchorX : hudAnchorY) : (al.x ? screenAlignX : screenAlignY);
		// Only the hud anchors know "none". It is stored as 3, a value ParseScreenAlign never
		// produces, so it stays distinct from middle, which is 0.
		if (al.anchor && token.Icmp("none") == 0) {
			out = 3;
			return true;
		}
		const bool ok = al.x ? ParseScreenAlignXToken(token.c_str(), out) : ParseScreenAlignYToken(token.c_str(), out);
		if (!ok) {
			// An unknown word only warns, and the member keeps its value. The method still reports
			// success because the value token is used up; returning false would make ParseRegEntry
			// take the next token as this keyword's value.
			src->Warning(al.message, token.c_str(), name.c_str());
		}
		return true;
	}
	if (is("ellipsis")) {
		ellipsis = src->ParseBool();
		return true;
	}
	if (is("keynames")) {
		keyNames = src->ParseBool();
		return true;
	}
	if (is("oneline")) {
		oneLine = src->ParseBool();
		return true;
	}
	if (is("shear")) {
		// Held aside until the comma has been seen, so a malformed entry leaves the old shear
		// whole.
		const float sx = src->ParseFloat();
		kaToken token;
		if (!src->ReadToken(&token) || token != ",") {
			src->Error("Expected comma in shear definiation");
			return false;
		}
		shear.x = sx;
		shear.y = src->ParseFloat();
		return true;
	}
	if (is("textStyle")) {
		textStyle = static_cast<float>(src->ParseInt());
		return true;
	}
	if (is("wantenter")) {
		return flagIf(WINFLAG_WANTENTER);
	}
	if (is("naturalmatscale")) {
		return flagIf(WINFLAG_NATURALMAT);
	}
	if (is("matcover")) {
		return flagSet(WINFLAG_MATCOVER);
	}
	if (is("matfit")) {
		return flagSet(WINFLAG_MATFIT);
	}
	if (is("matcanvasfill")) {
		return flagSet(WINFLAG_MATCANVASFILL);
	}
	if (is("nativescreenoverlay")) {
		return flagSet(WINFLAG_NATIVESCREENOVERLAY);
	}
	if (is("noclip")) {
		return flagIf(WINFLAG_NOCLIP);
	}
	if (is("nocursor")) {
		return flagIf(WINFLAG_NOCURSOR);
	}
	if (is("menugui")) {
		return flagIf(WINFLAG_MENUGUI);
	}
	if (is("modal")) {
		return flagIf(WINFLAG_MODAL);
	}
	if (is("alwaysThink")) {
		alwaysThink = src->ParseBool();
		return true;
	}
	if (is("chatWindow")) {
		return flagIf(WINFLAG_CHATWINDOW);
	}
	if (is("invertrect")) {
		return flagIf(WINFLAG_INVERTRECT);
	}
	if (is("name")) {
		// May rename the window in the middle of its body; ParseBody notices this by comparing the
		// name with the one it indexed.
		ParseString(src, name);
		return true;
	}
	if (is("play")) {
		common->Warning("play encountered during gui parse.. see Robert\n");
		kaStr discard;
		// The value is read and dropped, or it would be taken for the next keyword.
		ParseString(src, discard);
		return true;
	}
	if (is("comment")) {
		ParseString(src, comment);
		return true;
	}
	if (is("font")) {
		kaStr fontName;
		ParseString(src, fontName);
		// Fonts are found through the device context once one is attached; none is yet.
		return true;
	}
	return false;
}

// Takes any word the earlier steps left. A known variable listed in RegisterVars gets a register
// with an expression, any other known variable is set from one token, and an unknown word becomes
// a new variable in definedVars.
bool kaWindow::ParseRegEntry(const char *varName, kaParser *src) {
	kaStr work = varName;
	work.ToLower();
	kaWinVar *var = GetWinVarByName(work.c_str(), false, nullptr);
	if (var != nullptr) {
		for (int i = 0; i < NumRegisterVars; i++) {
			if (work.Icmp(RegisterVars[i].name) == 0) {
				regList.AddReg(work.c_str(), RegisterVars[i].type, src, this, var);
				return true;
			}
		}
	}
	kaToken token;
	if (src->ReadToken(&token)) {
		if (var != nullptr) {
			var->Set(token.c_str());
			return true;
		}
		kaStr rest;
		src->ParseRestOfLine(rest);
		kaWinVar *made = nullptr;
		// The type of a new variable follows its value: "5" makes an integer, "2.5" a float, and
		// "5 6" a string, because anything further on the line turns the whole into text.
		if (rest.Length() != 0) {
			kaWinStr *str = new kaWinStr();
			kaStr whole = token.c_str();
			whole += " ";
			whole += rest;
			*str = whole.c_str();
			made = str;
		} else if (token.type != TOKEN_NUMBER) {
			kaWinStr *str = new kaWinStr();
			*str = token.c_str();
			made = str;
		} else if ((token.subtype & NUMBER_INTEGER) != 0) {
			kaWinInt *iv = new kaWinInt();
			*iv = token.GetIntValue();
			made = iv;
		} else if ((token.subtype & NUMBER_FLOAT) != 0) {
			kaWinFloat *fv = new kaWinFloat();
			*fv = token.GetFloatValue();
			made = fv;
		} else {
			kaWinStr *str = new kaWinStr();
			*str = token.c_str();
			made = str;
		}
		made->SetName(work.c_str());
		definedVars.Append(made);
		return true;
	}
	// Reached only when the file ends right after the word. A boolean is then switched on, a
	// variable of another type is left alone, and an unknown word becomes a boolean set to true.
	if (var != nullptr) {
		if (kaWinBool *b = dynamic_cast<kaWinBool *>(var)) {
			*b = true;
		}
		return true;
	}
	kaWinBool *b = new kaWinBool();
	*b = true;
	b->SetName(work.c_str());
	definedVars.Append(b);
	return true;
}

// Finds a defined variable through a map from lowercase name to list position. Each call first
// indexes the entries appended since the last one, so adding variables needs no extra step.
kaWinVar *kaWindow::FindDefinedVar(const char *varName) {
	// A list shorter than what was indexed has lost entries, so the stored positions no longer
	// count.
	if (definedIndexed > definedVars.Num()) {
		definedIndex.clear();
		definedIndexed = 0;
	}
	// Indexed as the list grows; an entry that no longer matches means someone reordered the
	// list, and the index is rebuilt.
	for (; definedIndexed < definedVars.Num(); definedIndexed++) {
		const char *n = definedVars[definedIndexed]->GetName();
		kaStr key = n != nullptr ? n : "";
		key.ToLower();
		// emplace keeps the first position, so of two variables with one name the earlier is
		// found, as a scan from the front would find it.
		definedIndex.emplace(key.c_str(), definedIndexed);
	}
	kaStr key = varName;
	key.ToLower();
	const auto it = definedIndex.find(key.c_str());
	if (it == definedIndex.end()) {
		return nullptr;
	}
	kaWinVar *var = it->second < definedVars.Num() ? definedVars[it->second] : nullptr;
	if (var != nullptr && var->GetName() != nullptr && kaStr::Icmp(var->GetName(), varName) == 0) {
		return var;
	}
	// The stored position now holds a different variable. This call falls back to a plain scan,
	// and the emptied index is filled again by the next one.
	definedIndex.clear();
	definedIndexed = 0;
	for (int i = 0; i < definedVars.Num(); i++) {
		if (definedVars[i]->GetName() != nullptr && kaStr::Icmp(definedVars[i]->GetName(), varName) == 0) {
			return definedVars[i];
		}
	}
	return nullptr;
}

// Looks through the window's defined variables first, then the built-in ones, so a defined
// variable hides a built-in of the same name. After that come "gui::" names and, only with fixup,
// "window::variable" names.
kaWinVar *kaWindow::GetWinVarByName(const char *varName, bool fixup, drawWin_t **owner) {
	if (owner != nullptr) {
		*owner = nullptr;
	}
	if (varName == nullptr) {
		return nullptr;
	}
	kaWinVar *found = FindDefinedVar(varName);
	if (found == nullptr) {
		found = BuiltInVarByName(varName);
	}
	if (found != nullptr) {
		// With fixup the register of that name is disabled, unless the name starts with '$'. While
		// a window body is being parsed, KeepConstantRegisterValue has to run before that.
		if (fixup && varName[0] != '$') {
			if (parseWindowDepth > 0) {
				KeepConstantRegisterValue(varName);
			}
			DisableRegister(varName);
		}
		// The owner is the entry found by name in the parent, so it stays null for a window
		// without a parent.
		if (owner != nullptr && parent != nullptr) {
			*owner = parent->FindChildByName(name.c_str());
		}
		return found;
	}
	const size_t len = std::strlen(varName);
	if (len > static_cast<size_t>(VAR_GUIPREFIX_LEN) && std::strstr(varName, "gui::") != nullptr) {
		// The lookup itself creates the variable here and stores it in definedVars, so asking for
		// such a name changes the window.
		kaWinStr *str = new kaWinStr();
		str->Init(varName, this);
		definedVars.Append(str);
		return str;
	}
	// A name beginning with "::" has no window part and is not looked up further.
	const char *sep = fixup ? std::strstr(varName, "::") : nullptr;
	if (sep != nullptr && sep > varName) {
		const kaStr winName = kaStr(varName).Mid(0, static_cast<int>(sep - varName));
		const char *varPart = sep + 2;
		kaWindow *desktop = gui != nullptr ? gui->GetDesktop() : nullptr;
		drawWin_t *dw = desktop != nullptr ? desktop->FindChildByName(winName.c_str()) : nullptr;
		if (dw != nullptr) {
			if (dw->win != nullptr) {
				// Passing false for fixup leaves the other window's register enabled and stops a
				// second "::" from being resolved, so a name is followed through one window at
				// most.
				return dw->win->GetWinVarByName(varPart, false, owner);
			}
			if (dw->simp != nullptr) {
				if (owner != nullptr) {
					*owner = dw;
				}
				return dw->simp->GetWinVarByName(varPart);
			}
		}
	}
	return nullptr;
}

// Finds which window of the subtree holds exactly this variable, comparing addresses rather than
// names, and returns its code. Position 6, matColor, gives 640. A match in a full window also
// fills in the owner, if one was passed.
int kaWindow::GetWinVarOffset(kaWinVar *wv, drawWin_t *owner) {
	kaWinVar *const targets[28] = {&rect, &backColor, &backColorX, &backColorY, &backColorZ, &backColorW,
		&matColor, &matColorX, &matColorY, &matColorZ, &matColorW, &foreColor, &foreColorX, &foreColorY,
		&foreColorZ, &foreColorW, &hoverColor, &hoverColorX, &hoverColorY, &hoverColorZ, &hoverColorW,
		&borderColor, &borderColorX, &borderColorY, &borderColorZ, &borderColorW, &textScale, &rotate};
	for (int i = 0; i < 28; i++) {
		if (targets[i] == wv) {
			if (owner != nullptr) {
				owner->win = this;
			}
			return fullWindowTargetCodes[i];
		}
	}
	for (int i = 0; i < drawWindows.Num(); i++) {
		int code = -1;
		if (drawWindows[i].win != nullptr) {
			code = drawWindows[i].win->GetWinVarOffset(wv, owner);
		} else if (drawWindows[i].simp != nullptr) {
			code = drawWindows[i].simp->GetWinVarOffset(wv, owner);
		}
		// The first hit in draw order ends the search; -1 from a child only means that its part of
		// the tree does not hold the variable.
		if (code != -1) {
			return code;
		}
	}
	return -1;
}
