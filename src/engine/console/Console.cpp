/*
 * Keeps the console's scrollback, input line and command history, and draws them on the 640 by 480
 * virtual screen. Print appends to printedText and lays the same text out as cells of colour and
 * character; UpdateLayoutMetrics rebuilds the cells from printedText when the line width changes.
 * Draw advances slide, scrolling and caret before drawing, and shows nothing until LoadGraphics
 * has found the font. ProcessEvent opens, closes and feeds the console. bottomLine is the line the
 * view should end on, and smoothBottomLine follows it frame by frame.
 */
#include "engine/console/ConsoleLocal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/common/CommonCVars.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/Version.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "engine/input/KeyCodes.h"
#include "engine/input/KeyInput.h"
#include "engine/net/usercmd/UsercmdGen.h"
#include "engine/session/Session.h"
#include "lib/dict/LangDict.h"
#include "lib/text/CmdArgs.h"
#include "platform/EventQueue.h"
#include "platform/NativeInput.h"
#include "platform/SDLWindow.h"
#include "platform/Sys.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderSystem.h"

kaConsoleLocal localConsole;
kaConsole *console = &localConsole;

kaCVar kaConsoleLocal::con_speed("con_speed", "3", CVAR_SYSTEM, "speed at which the console moves up and down");
kaCVar kaConsoleLocal::con_height("con_height", "0.5", CVAR_SYSTEM | CVAR_FLOAT | CVAR_ARCHIVE,
                                  "maximum open height fraction for the console", 0.1f, 1.0f);
kaCVar kaConsoleLocal::con_notifyTime("con_notifyTime", "3", CVAR_SYSTEM,
                                      "time messages are displayed onscreen when console is pulled up");
kaCVar kaConsoleLocal::con_noPrint("con_noPrint", "1", CVAR_SYSTEM | CVAR_BOOL | CVAR_NOCHEAT,
                                   "print on the console but not onscreen when console is pulled up");
kaCVar kaConsoleLocal::con_scrollSmooth("con_scrollSmooth", "1", CVAR_SYSTEM | CVAR_BOOL | CVAR_ARCHIVE,
                                        "smoothly animate console scrollback movements");
kaCVar kaConsoleLocal::con_scrollSmoothSpeed(
	"con_scrollSmoothSpeed", "24", CVAR_SYSTEM | CVAR_FLOAT | CVAR_ARCHIVE,
	"slowest speed of the scrollback smoothing, in lines per second; longer jumps move faster", 1.0f, 96.0f);
kaCVar kaConsoleLocal::con_completionPopup("con_completionPopup", "1", CVAR_SYSTEM | CVAR_BOOL | CVAR_ARCHIVE,
                                           "show the live console completion popup while typing");
kaCVar kaConsoleLocal::con_scrollLines("con_scrollLines", "6", CVAR_SYSTEM | CVAR_INTEGER | CVAR_ARCHIVE,
                                       "mouse wheel / page scroll step in console lines", 1.0f, 64.0f);
kaCVar com_latencyFlash("com_latencyFlash", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_NOCHEAT,
                               "click-to-photon latency aid: draw a white bar down the left edge on the first frame "
                               "drawn after the attack button goes down, for sensors such as NVIDIA LDAT and OSLTT");

static const char *const HISTORY_FILE = "consolehistory.dat";


// Colour index in the high byte, character in the low one: colour 5 with 'A' (0x41) gives 0x0541.
// The mask keeps a negative byte from spilling into the colour.
static inline uint16_t MakeCell(int color, int byte) {
	return static_cast<uint16_t>((color << 8) | (byte & 0xFF));
}

bool velmor::Console_BlocksNativeInput() {
	return localConsole.Active();
}

kaConsoleLocal::kaConsoleLocal() {
	ResetFields();
}

int kaConsoleLocal::Now() {
	return com_frameRealTime >= 1 ? com_frameRealTime : com_frameTime;
}

void kaConsoleLocal::ResetFields() {
	fontMaterial = nullptr;
	whiteMaterial = nullptr;
	panelMaterial = nullptr;
	inputOpen = false;
	procFileOutOfDate = false;
	aasFileOutOfDate = false;
	FillCells(MakeCell(TEXT_COLOR, ' '));
	currentLine = 0;
	column = 0;
	bottomLine = 0;
	smoothBottomLine = 0.0f;
	lastClockTicks = 0.0;
	frameSeconds = 0.0f;
	openFraction = 0.0f;
	targetFraction = 0.0f;
	fractionTime = 0;
	drawnHeight = 0;
	std::memset(notifyTimes, 0, sizeof(notifyTimes));
	lineWidth = 78;
	charWidth = 8.0f;
	wideCharWidth = 16.0f;
	printedText.Empty();
	for (kaEditField &field : history) {
		field.Clear();
	}
	historyCount = 0;
	historyCursor = 0;
	historyLoaded = false;
	pendingLine.Clear();
	inputField.Clear();
	insertDepth = 0;
	caretBlinkTime = 0;
	ResetPointerState();
	ClearInteraction();
}

void kaConsoleLocal::FillCells(uint16_t cell) {
	for (auto &row : cells) {
		for (uint16_t &c : row) {
			c = cell;
		}
	}
}

static void Con_Clear_f(const kaCmdArgs &) {
	localConsole.Clear();
}

// A dump is a text or log file, and never in a folder the engine reads back from: a dumped
// "velMorConfig.cfg" or "guides/evil.guide" would run or parse the console's text at the next start.
static const char *const conDumpExtensions[] = {"txt", "log"};
static const char *const conDumpRefusedFolders[] = {"savegames", "generated", "guides", "def",  "materials",
                                                    "maps",      "scripts",   "strings", "guis", "demos"};

// Both tests must pass: notes.log is allowed, notes.cfg fails on its extension and
// guides/notes.txt on its folder. A name without a slash skips the folder test.
static bool Con_DumpNameIsAllowed(const kaStr &fileName) {
	kaStr extension;
	fileName.ExtractFileExtension(extension);
	bool allowed = false;
	for (const char *kind : conDumpExtensions) {
		allowed = allowed || kaStr::Icmp(extension.c_str(), kind) == 0;
	}
	const char *slash = std::strchr(fileName.c_str(), '/');
	if (slash != nullptr) {
		const kaStr folder = fileName.Mid(0, static_cast<int>(slash - fileName.c_str()));
		for (const char *refused : conDumpRefusedFolders) {
			allowed = allowed && folder.Icmp(refused) != 0;
		}
	}
	return allowed;
}

static void Con_Dump_f(const kaCmdArgs &args) {
	if (args.Argc() != 2) {
		common->Printf("usage: conDump <filename>\n");
		return;
	}
	kaStr fileName = args.Argv(1);
	// Added before the check, so that a bare name such as log becomes log.txt instead of being
	// refused for having no extension.
	fileName.DefaultFileExtension(".txt");
	if (!Con_DumpNameIsAllowed(fileName)) {
		common->Printf("Not dumping the console text to %s: a dump is a .txt or .log file outside the folders the "
		               "engine reads.\n",
		               fileName.c_str());
		return;
	}
	// Said only once the text is on the disk; a refused or failed write has its own warning.
	if (localConsole.Dump(fileName.c_str())) {
		common->Printf("Dumped console text to %s.\n", fileName.c_str());
	}
}

static void Con_LatencyFlashTest_f(const kaCmdArgs &) {
	Usercmd_ArmLatencyFlash();
}

static void Con_PointerTest_f(const kaCmdArgs &args) {
	if (args.Argc() != 3) {
		common->Printf("usage: conPointerTest <x> <y>\n");
		return;
	}
	if (!localConsole.Active()) {
		localConsole.OpenForInput(false);
	}
	localConsole.SetMousePosition(static_cast<float>(std::atof(args.Argv(1))),
	                              static_cast<float>(std::atof(args.Argv(2))));
}

// ResetFields goes first, because it would wipe the loaded history. The layout update is forced so
// that the edit fields get their width even when it equals the reset value of 78.
void kaConsoleLocal::Init() {
	ResetFields();
	UpdateLayoutMetrics(true);
	LoadCommandHistory();
	if (cmdSystem != nullptr) {
		cmdSystem->AddCommand("clear", Con_Clear_f, CMD_FL_SYSTEM, "clears the console");
		cmdSystem->AddCommand("conDump", Con_Dump_f, CMD_FL_SYSTEM, "dumps the console text to a file");
		cmdSystem->AddCommand("latencyFlashTest", Con_LatencyFlashTest_f, CMD_FL_SYSTEM | CMD_FL_CHEAT,
		                      "arms com_latencyFlash as an attack press would, without device input");
		cmdSystem->AddCommand("conPointerTest", Con_PointerTest_f, CMD_FL_SYSTEM | CMD_FL_CHEAT,
		                      "opens the console with its pointer at x y of the 640x480 screen, without device input");
	}
}

void kaConsoleLocal::Shutdown() {
	SaveCommandHistory();
	if (cmdSystem != nullptr) {
		cmdSystem->RemoveCommand("clear");
		cmdSystem->RemoveCommand("conDump");
	}
}

void kaConsoleLocal::LoadGraphics() {
	if (declManager != nullptr) {
		fontMaterial = declManager->FindMaterial("fonts/english/bigchars");
		whiteMaterial = declManager->FindMaterial("_white");
		panelMaterial = declManager->FindMaterial("console");
		for (const kaMaterial *material : {fontMaterial, whiteMaterial, panelMaterial}) {
			if (material != nullptr) {
				material->SetSort(kaMaterial::SS_GUI);
			}
		}
	}
	UpdateLayoutMetrics(true);
}

void kaConsoleLocal::Draw(bool forceFullScreen) {
	if (fontMaterial == nullptr) {
		return;
	}
	UpdateLayoutMetrics(false);
	// Closing first resets the slide; once open for input, doing it every frame would drop the
	// selections and the pointer before the player could use them.
	if (forceFullScreen && !inputOpen) {
		Close();
		velmor::NativeInputBeforeInputBlockerChange();
		inputOpen = true;
	}
	// UpdateFrameTime goes first, since scrolling and the caret blink advance by its frameSeconds.
	UpdateFrameTime();
	UpdateDisplayFraction();
	UpdateDisplayLine();
	UpdateCaretBlink();

	if (forceFullScreen) {
		DrawSolidConsole(1.0f);
	} else if (hiddenForCapture) {
		DrawOverlays();
		return;
	} else if (openFraction != 0.0f) {
		DrawSolidConsole(openFraction);
	} else if (!con_noPrint.GetBool()) {
		DrawNotify();
	}
	DrawOverlays();

	if (inputOpen && (forceFullScreen || openFraction > 0.0f) && renderSystem != nullptr) {
		renderSystem->FlushGui();
		DrawMouseCursor();
	}
}

void kaConsoleLocal::UpdateFrameTime() {
	frameSeconds = 0.0f;
	const double ticks = Sys_GetClockTicks();
	const double rate = Sys_ClockTicksPerSecond();
	if (rate > 0.0 && lastClockTicks > 0.0 && ticks > lastClockTicks) {
		frameSeconds = static_cast<float>((ticks - lastClockTicks) / rate);
	}
	lastClockTicks = ticks;
}

// Moves openFraction towards targetFraction by the elapsed time and stops exactly on it. At speed
// 3 a 16 ms frame moves it by 0.048, so 0 to 0.5 takes eleven such frames.
void kaConsoleLocal::UpdateDisplayFraction() {
	const int now = Now();
	// "inf" or "nan" would make the step, and with it the fraction, NaN: the console would take
	// input while nothing of it is drawn.
	float speed = con_speed.GetFloat();
	if (!std::isfinite(speed)) {
		speed = std::numeric_limits<float>::max();
	}
	if (speed <= 0.1f) {
		openFraction = targetFraction;
		fractionTime = now;
		return;
	}
	// fractionTime stands still while nothing slides, so code that sets targetFraction must set
	// fractionTime as well; otherwise the first step would span the whole idle time and skip the
	// slide.
	if (openFraction == targetFraction) {
		return;
	}
	const float step = speed * static_cast<float>(now - fractionTime) / 1000.0f;
	if (targetFraction < openFraction) {
		openFraction -= step;
		if (openFraction < targetFraction) {
			openFraction = targetFraction;
		}
	} else {
		openFraction += step;
		if (openFraction > targetFraction) {
			openFraction = targetFraction;
		}
	}
	fractionTime = now;
}

void kaConsoleLocal::UpdateDisplayLine() {
	const float target = static_cast<float>(bottomLine);
	const int rows = std::max(1, drawnHeight / 16 - 1);
	if (!con_scrollSmooth.GetBool() || smoothBottomLine < 0.0f ||
	    smoothBottomLine > static_cast<float>(rows + currentLine + 1)) {
		smoothBottomLine = target;
		return;
	}
	if (frameSeconds <= 0.0f) {
		return;
	}
	const float distance = std::fabs(target - smoothBottomLine);
	if (distance < 0.01f) {
		smoothBottomLine = target;
		return;
	}
	const float speed = con_scrollSmoothSpeed.GetFloat();
	// The step is a share of the distance, but never slower than con_scrollSmoothSpeed. With a 16
	// ms frame and speed 24, a view 10 lines away moves about 2.74 lines, while one 1 line away
	// moves the minimum of 0.384 rather than 0.274.
	const float least = speed > 1.0f ? frameSeconds * speed : frameSeconds;
	const float step = std::max((1.0f - std::exp(-20.0f * frameSeconds)) * distance, least);
	if (distance <= step) {
		smoothBottomLine = target;
	} else if (target > smoothBottomLine) {
		smoothBottomLine += step;
	} else {
		smoothBottomLine -= step;
	}
}

// A change of cursor, length, selection anchor or overstrike mode restarts the blink at 0, so the
// caret shows at once after the player types or moves it.
void kaConsoleLocal::UpdateCaretBlink() {
	const int cursor = inputField.GetCursor();
	const int length = inputField.GetLength();
	const bool overstrike = kaKeyInput::GetOverstrikeMode();
	if (cursor == caretSnapshotCursor && length == caretSnapshotLength && inputSelectionAnchor == caretSnapshotAnchor &&
	    overstrike == caretSnapshotOverstrike) {
		caretBlinkTime += frameSeconds;
		return;
	}
	caretSnapshotCursor = cursor;
	caretSnapshotLength = length;
	caretSnapshotAnchor = inputSelectionAnchor;
	caretSnapshotOverstrike = overstrike;
	caretBlinkTime = 0.0;
}

// Picks the part of the input line to draw, keeping one column free for the caret after the last
// character. With width 78, 77 characters fit; at length 100 and scroll 30, 30 + 77 passes the
// end, so first drops to 23 and the view stays full.
void kaConsoleLocal::GetInputDrawInfo(int &first, int &count) const {
	const int width = inputField.GetWidthInChars();
	const int visible = width < 2 ? 1 : width - 1;
	const int length = inputField.GetLength();
	if (length > visible) {
		count = visible;
		first = inputField.GetScroll();
		if (length < visible + first) {
			first = length - visible;
		}
	} else {
		first = 0;
		count = length;
	}
}

// The font is a grid of 16 by 16 glyphs indexed by code: 'A' (65) is column 1, row 4, so s is
// 0.0625 and t is 0.25. The caller sets the colour beforehand.
void kaConsoleLocal::DrawGlyph(float x, float y, float w, float h, int code) const {
	if (renderSystem == nullptr || code == ' ') {
		return;
	}
	code &= 0xFF;
	const float s = static_cast<float>(code % 16) / 16.0f;
	const float t = static_cast<float>(code / 16) / 16.0f;
	renderSystem->DrawStretchPic(x, y, w, h, s, t, s + 1.0f / 16.0f, t + 1.0f / 16.0f, fontMaterial);
}

void Con_DrawSmallChar(float x, float y, int code) {
	localConsole.DrawGlyph(x, y, localConsole.GetCharWidth(), 16.0f, code);
}

// current remembers the colour last set, which spares a call for each glyph. A caller whose render
// colour was changed elsewhere must set it to -1 first.
void kaConsoleLocal::SetCellColor(int index, int &current) const {
	if (index == current) {
		return;
	}
	current = index;
	renderSystem->SetColor(index == TEXT_COLOR ? kConsoleBorderColor : kaStr::ColorForIndex(index));
}

void kaConsoleLocal::DrawCellLine(const uint16_t *line, float y, int &currentColor) const {
	for (int c = 0; c < lineWidth; c++) {
		const int byte = line[c] & 0xFF;
		if (byte == ' ') {
			continue;
		}
		SetCellColor(line[c] >> 8, currentColor);
		DrawGlyph(static_cast<float>(c + 1) * charWidth, y, charWidth, 16.0f, byte);
	}
}

// Shows those of the newest NUM_NOTIFY lines whose stamp is still fresh, packed from the top: an
// expired line takes no height. A stamp of 0 means cleared. With con_notifyTime 3 a line lasts
// 3000 ms after its last stamp.
void kaConsoleLocal::DrawNotify() {
	if (renderSystem == nullptr || con_noPrint.GetBool()) {
		return;
	}
	const int now = Now();
	const float notifyMsec = con_notifyTime.GetFloat() * 1000.0f;
	int currentColor = TEXT_COLOR;
	renderSystem->SetColor(kConsoleBorderColor);
	float y = 0.0f;
	for (int n = currentLine - (NUM_NOTIFY - 1); n <= currentLine; n++) {
		if (n < 0) {
			continue;
		}
		const int time = notifyTimes[n % NUM_NOTIFY];
		if (time == 0 || static_cast<float>(now - time) > notifyMsec) {
			continue;
		}
		DrawCellLine(LinePtr(n), y, currentColor);
		y += 16.0f;
	}
	renderSystem->SetColor(colorWhite);
}

void kaConsoleLocal::DrawSolidConsole(float fraction) {
	if (renderSystem == nullptr) {
		return;
	}
	const float height = fraction * 480.0f;
	int lines = static_cast<int>(std::lround(height));
	if (lines <= 0) {
		return;
	}
	if (lines > 480) {
		lines = 480;
	}

	float lineY = 0.0f;
	if (height - 2.0f >= 1.0f) {
		renderSystem->SetColor(kConsoleBackgroundColor);
		renderSystem->DrawStretchPic(0, 0, 640, height - 2.0f, 0, 0, 1, 1, whiteMaterial);
		lineY = height - 2.0f;
	}
	renderSystem->SetColor(kConsoleBorderColor);
	renderSystem->DrawStretchPic(0, lineY, 640, 2, 0, 0, 1, 1, whiteMaterial);

	const int versionLength = static_cast<int>(std::strlen(version));
	int first = 0;
	int visibleInput = 0;
	GetInputDrawInfo(first, visibleInput);
	// The version is left out once the input would reach it. With 8-unit characters its 13
	// characters leave 536 units, so 63 visible input characters still fit, (63 + 4) * 8 = 536,
	// and 64 hide it.
	if (static_cast<float>(visibleInput + 4) * charWidth <= 640.0f - static_cast<float>(versionLength) * charWidth) {
		renderSystem->SetColor(kConsoleVersionColor);
		for (int i = 0; i < versionLength; i++) {
			DrawGlyph(640.0f - static_cast<float>(versionLength - i) * charWidth, static_cast<float>(lines - 24),
			          charWidth, 16.0f, static_cast<unsigned char>(version[i]));
		}
	}

	drawnHeight = lines;
	UpdateScrollbarHover();
	UpdateCompletionScrollbarHover();

	const int rows = std::max(1, drawnHeight / 16 - 1);
	const float bottomY = static_cast<float>(lines - 48);
	// Rounds smoothBottomLine up, and y pushes that row down by the remainder: at 10.25, row 11
	// starts 0.75 * 16 = 12 units below bottomY and row 10 sits 4 above it.
	int row = static_cast<int>(std::lround(smoothBottomLine));
	if (static_cast<float>(row) < smoothBottomLine) {
		row++;
	}
	float y = (static_cast<float>(row) - smoothBottomLine) * 16.0f + bottomY;

	int currentColor = TEXT_COLOR;
	renderSystem->SetColor(kConsoleBorderColor);
	if (bottomLine != currentLine) {
		for (int k = 1; k <= lineWidth; k += 4) {
			DrawGlyph(static_cast<float>(k) * charWidth, bottomY, charWidth, 16.0f, '^');
		}
		y -= 16.0f;
		row--;
	}
	for (int drawn = 0; row >= 0 && drawn <= rows; drawn++, row--) {
		if (currentLine - row < TOTAL_LINES) {
			// After a selection has been drawn the render colour is no longer the one remembered,
			// so -1 makes the next cell set its own.
			if (DrawLogSelectionRow(row, y)) {
				currentColor = -1;
			}
			DrawCellLine(LinePtr(row), y, currentColor);
		}
		y -= 16.0f;
	}

	DrawInput();
	DrawScrollbar();
	renderSystem->SetColor(colorWhite);
}

void kaConsoleLocal::DrawInput() {
	const float y = static_cast<float>(drawnHeight - 32);
	renderSystem->SetColor(kConsoleBorderColor);
	DrawGlyph(charWidth, y, charWidth, 16.0f, ']');

	int first = 0;
	int count = 0;
	GetInputDrawInfo(first, count);
	const float x = 2.0f * charWidth;
	DrawInputSelection(first, count, x, y);
	kaStr visible;
	visible.Append(inputField.GetBuffer() + first, count);
	Con_DrawSizedStringExt(x, y, charWidth, 16.0f, visible.c_str(), colorWhite, false);

	const double period = 0.5333;
	// The caret shows in the first 0.2667 s of each 0.5333 s period: at 0.6 s the remainder is
	// 0.0667 and it is drawn, at 0.4 s it is not.
	if (caretBlinkTime == 0.0 || std::fmod(caretBlinkTime, period) < 0.2667) {
		const int caret = kaKeyInput::GetOverstrikeMode() ? 11 : 10;
		DrawGlyph(x + static_cast<float>(inputField.GetCursor() - first) * charWidth, y, charWidth, 16.0f, caret);
	}
	DrawInputDropCursor(first, count, x, y);
	DrawCompletionPopup();
}

// One row less than the log shows, so that a page keeps a line of overlap: a height of 240 gives
// 14 rows and a page of 13. Before the first draw drawnHeight is 0, and the two max calls still
// yield 1.
int kaConsoleLocal::PageLines() const {
	const int rows = std::max(1, drawnHeight / 16 - 1);
	return std::max(1, rows - 1);
}

// A positive n is an exact number of lines, 0 is a page, and a negative n is the con_scrollLines
// step, capped at a page so that no text is skipped unseen.
int kaConsoleLocal::GetScrollStep(int n) const {
	if (n > 0) {
		return n;
	}
	if (n == 0) {
		return PageLines();
	}
	return std::min(std::max(con_scrollLines.GetInteger(), 1), PageLines());
}

// The oldest readable line is currentLine - (TOTAL_LINES - 1). While that is negative the test for
// 0 decides, so the last test can never push bottomLine below 0.
void kaConsoleLocal::ClampDisplay() {
	if (bottomLine > currentLine) {
		bottomLine = currentLine;
	}
	if (bottomLine < 0) {
		bottomLine = 0;
	}
	if (bottomLine < currentLine - (TOTAL_LINES - 1)) {
		bottomLine = currentLine - (TOTAL_LINES - 1);
	}
}

void kaConsoleLocal::PageUp() {
	bottomLine -= std::min(std::max(con_scrollLines.GetInteger(), 1), PageLines());
	ClampDisplay();
}

void kaConsoleLocal::PageDown() {
	bottomLine += std::min(std::max(con_scrollLines.GetInteger(), 1), PageLines());
	ClampDisplay();
}

void kaConsoleLocal::Top() {
	bottomLine = std::max(0, currentLine - (TOTAL_LINES - 1));
}

void kaConsoleLocal::Bottom() {
	bottomLine = std::max(0, currentLine);
}

void kaConsoleLocal::ClearNotifyLines() {
	std::memset(notifyTimes, 0, sizeof(notifyTimes));
}

void kaConsoleLocal::SetMousePosition(float x, float y) {
	pointerX = x;
	pointerY = y;
	pointerValid = true;
}

void kaConsoleLocal::ClearInteraction() {
	insertDepth = 0;
	logFocus = 0;
	ClearInputSelection();
	ClearLogSelection();
	ClearTextDragState();
	InvalidateCompletionState();
}

float kaConsoleLocal::GetOpenFraction(bool small) const {
	float fraction = con_height.GetFloat();
	if (small && fraction > 0.2f) {
		fraction = 0.2f;
	}
	return fraction;
}

void kaConsoleLocal::SetDisplayFraction(float fraction) {
	targetFraction = fraction;
	fractionTime = Now();
}

// Starts with an empty line and with history recall past the newest entry. openFraction is left
// alone, so the panel slides from where it is to the new target.
void kaConsoleLocal::OpenForInput(bool small) {
	inputField.Clear();
	historyCursor = historyCount;
	pendingLine.Clear();
	caretBlinkTime = 0;
	// Called before inputOpen changes, here as in Draw and Close, since Console_BlocksNativeInput
	// answers by asking this console whether it is active.
	velmor::NativeInputBeforeInputBlockerChange();
	inputOpen = true;
	ClearInteraction();
	targetFraction = GetOpenFraction(small);
	fractionTime = Now();
	if (cvarSystem != nullptr) {
		// The console's own state, not a cheat: connected to a server it changes all the same.
		cvarSystem->SetCVarBool("ui_chat", true, CVAR_NOCHEAT);
	}
	Sys_GrabMouseCursor(false);
}

// Resets only the console itself; the mouse grab and ui_chat are left to the caller, as
// CloseFromInput shows.
void kaConsoleLocal::Close() {
	velmor::NativeInputBeforeInputBlockerChange();
	inputOpen = false;
	// Closing never slides: the game gets the whole screen back on the next frame.
	targetFraction = 0.0f;
	openFraction = 0.0f;
	fractionTime = Now();
	ClearInteraction();
	// The pointer starts again from the panel's right edge when the console next opens.
	ResetPointerState();
	smoothBottomLine = static_cast<float>(bottomLine);
	ClearNotifyLines();
}

void kaConsoleLocal::CloseFromInput() {
	Close();
	Sys_GrabMouseCursor(true);
	if (cvarSystem != nullptr) {
		cvarSystem->SetCVarBool("ui_chat", false, CVAR_NOCHEAT);
	}
}

// Returns true for an event the console has consumed. With force, key, mouse and character events
// are taken even while it is closed, the toggle key does not close it, and Escape is swallowed
// without reaching KeyDownEvent.
bool kaConsoleLocal::ProcessEvent(const sysEvent_s *event, bool force) {
	if (event == nullptr) {
		return false;
	}
	const bool toggle = event->evType == SE_KEY &&
	                    (event->evValue == Sys_GetConsoleKey(false) || event->evValue == Sys_GetConsoleKey(true));

	if (session != nullptr && session->IsMainMenuIntroPlaying()) {
		if (inputOpen) {
			Close();
			Sys_GrabMouseCursor(false);
			if (cvarSystem != nullptr) {
				cvarSystem->SetCVarBool("ui_chat", false, CVAR_NOCHEAT);
			}
		}
		return toggle;
	}

	// A closed console opens only with con_allowConsole or with Ctrl and Alt held, but an open one
	// can be closed without either. The key's release is swallowed here too, without toggling.
	if (toggle && !force &&
	    (inputOpen || con_allowConsole.GetBool() || (kaKeyInput::IsDown(K_CTRL) && kaKeyInput::IsDown(K_ALT)))) {
		if (event->evValue2 != 0) {
			if (inputOpen) {
				CloseFromInput();
			} else {
				OpenForInput(kaKeyInput::IsDown(K_SHIFT));
			}
			toggleCharPending = true;
		}
		return true;
	}

	const bool toggleChar = event->evType == SE_CHAR &&
	                        (event->evValue == Sys_GetConsoleKey(false) || event->evValue == Sys_GetConsoleKey(true));
	if (toggleChar && toggleCharPending) {
		// The key that closed the console would otherwise type itself into the field under it.
		toggleCharPending = false;
		return true;
	}
	if (event->evType == SE_KEY && event->evValue2 != 0) {
		toggleCharPending = false;
	}

	if (!force && !inputOpen) {
		return false;
	}

	switch (event->evType) {
	case SE_CHAR:
		// The toggle key's character is never typed into the line.
		if (event->evValue != Sys_GetConsoleKey(false) && event->evValue != Sys_GetConsoleKey(true)) {
			InsertInputChar(event->evValue);
		}
		return true;
	case SE_MOUSE:
		MouseMoveEvent(event->evValue, event->evValue2);
		return true;
	case SE_KEY:
		if (event->evValue >= K_MOUSE1 && event->evValue <= K_MOUSE8) {
			return MouseKeyEvent(event->evValue, event->evValue2 != 0);
		}
		if (event->evValue2 != 0 && !(force && event->evValue == K_ESCAPE)) {
			KeyDownEvent(event->evValue);
		}
		return true;
	default:
		return false;
	}
}

// Works out character width and columns from the aspect ratio. At 16:9, s is 0.75 and a character
// 6 units wide; 640 / 6 rounds to 107 columns, and two less for the margins leave a lineWidth of
// 105. The result is held between 8 and 255.
void kaConsoleLocal::UpdateLayoutMetrics(bool force) {
	float columns = 80.0f;
	float newCharWidth = 8.0f;
	float newWideCharWidth = 16.0f;
	if (renderSystem != nullptr) {
		const int width = renderSystem->GetScreenWidth();
		const int height = renderSystem->GetScreenHeight();
		if (width > 0 && height > 0) {
			// Characters keep their on-screen proportions on any aspect ratio.
			const float s = (4.0f / 3.0f) / (static_cast<float>(width) / static_cast<float>(height));
			if (s < 0.25f) {
				columns = 320.0f;
				newCharWidth = 2.0f;
				newWideCharWidth = 4.0f;
			} else if (s > 8.0f) {
				columns = 10.0f;
				newCharWidth = 64.0f;
				newWideCharWidth = 128.0f;
			} else {
				newCharWidth = 8.0f * s;
				columns = 640.0f / newCharWidth;
				newWideCharWidth = 16.0f * s;
			}
		}
	}
	int newLineWidth = static_cast<int>(std::lround(columns)) - 2;
	if (newLineWidth < 8) {
		newLineWidth = 8;
	} else if (newLineWidth > 255) {
		newLineWidth = 255;
	}
	if (!force && newLineWidth == lineWidth && std::fabs(newCharWidth - charWidth) < 0.001f &&
	    std::fabs(newWideCharWidth - wideCharWidth) < 0.001f) {
		return;
	}

	const int oldLineWidth = lineWidth;
	lineWidth = newLineWidth;
	charWidth = newCharWidth;
	wideCharWidth = newWideCharWidth;
	inputField.SetWidthInChars(lineWidth);
	for (kaEditField &field : history) {
		field.SetWidthInChars(lineWidth);
	}
	// WriteCell needs column to lie inside the line. With printedText empty no replay below resets
	// it, so a narrower width has to pull it in here.
	if (column >= lineWidth) {
		column = lineWidth - 1;
	}
	if (currentLine - bottomLine > TOTAL_LINES - 1) {
		bottomLine = currentLine - (TOTAL_LINES - 1);
	}

	// The cells do not record which breaks came from wrapping, so printedText is laid out again
	// from its start at the new width. The scroll position is kept as a distance from the newest
	// line, since line numbers restart at 0.
	if (lineWidth != oldLineWidth && oldLineWidth >= 1 && !printedText.IsEmpty()) {
		int scrolledBack = currentLine - bottomLine;
		FillCells(MakeCell(TEXT_COLOR, ' '));
		currentLine = 0;
		column = 0;
		bottomLine = 0;
		PrintToBuffer(printedText.c_str(), false);
		if (scrolledBack > TOTAL_LINES - 1) {
			scrolledBack = TOTAL_LINES - 1;
		}
		bottomLine = currentLine - scrolledBack;
		if (bottomLine < 0) {
			bottomLine = 0;
		}
		smoothBottomLine = static_cast<float>(bottomLine);
		// The replay's LineFeed calls stamped old lines as new; without this they would appear
		// again as notify lines.
		ClearNotifyLines();
		notifyTimes[currentLine % NUM_NOTIFY] = Now();
	}
}

void kaConsoleLocal::Print(const char *text) {
	if (text == nullptr || text[0] == '\0') {
		return;
	}
	// Has to come before the append: a re-wrap replays printedText, and with the new text already
	// in it the text would be printed twice.
	UpdateLayoutMetrics(false);

	if (printedText.Allocated() < PRINTED_RESERVE) {
		printedText.ReAllocate(PRINTED_RESERVE, true);
	}
	printedText.Append(text);
	if (printedText.Length() > PRINTED_LIMIT) {
		// Assigning its own tail slides the newest text down in place, in one move.
		printedText = printedText.c_str() + (printedText.Length() - PRINTED_KEEP);
	}

	PrintToBuffer(text, true);
}

// A view at the end follows the new line without a slide. A view scrolled back stays put until its
// line drops out of the buffer, and then moves on with the oldest line kept.
void kaConsoleLocal::LineFeed() {
	if (currentLine >= 0) {
		notifyTimes[currentLine % NUM_NOTIFY] = Now();
	}
	column = 0;
	if (bottomLine == currentLine) {
		bottomLine = currentLine + 1;
		smoothBottomLine = static_cast<float>(bottomLine);
	}
	currentLine++;
	if (currentLine - bottomLine >= TOTAL_LINES) {
		bottomLine = currentLine - (TOTAL_LINES - 1);
		smoothBottomLine = static_cast<float>(bottomLine);
	}
	uint16_t *line = LinePtr(currentLine);
	// The row may still hold a line from TOTAL_LINES ago, so its old text has to be blanked before
	// anything is written.
	for (int i = 0; i < LINE_CELLS; i++) {
		line[i] = MakeCell(TEXT_COLOR, ' ');
	}
}

// Breaks the line as soon as its last cell is filled, so column is already below lineWidth when
// the next cell is written.
inline void kaConsoleLocal::WriteCell(uint16_t cell) {
	LinePtr(currentLine)[column] = cell;
	column++;
	if (column >= lineWidth) {
		LineFeed();
	}
}

// Codes up to 36 are taken as colour indices. '0' to '9' give 0 to 9, ':' gives 10, and letters of
// either case 11 to 36: 'a' is 97 - 86 and 'A' is 65 - 54, both 11. Anything else gives 7.
static int EscapeColorIndex(unsigned char c) {
	if (c <= 36) {
		return c;
	}
	if (c >= '0' && c <= '9') {
		return c - '0';
	}
	if (c == ':') {
		return 10;
	}
	if (c >= 'a' && c <= 'z') {
		return c - 86;
	}
	if (c >= 'A' && c <= 'Z') {
		return c - 54;
	}
	return 7;
}

// One character has to become one cell: first choice is its own byte, then the first letter of its
// ASCII fold, and last '?'.
static uint8_t CellByteForCodePoint(uint32_t codePoint) {
	uint8_t byte = 0;
	if (LangDict_ByteForCodePoint(codePoint, &byte)) {
		return byte;
	}
	const char *fold = LangDict_AsciiFoldForCodePoint(codePoint);
	if (fold != nullptr && fold[0] != '\0') {
		return static_cast<uint8_t>(fold[0]);
	}
	return '?';
}

// The colour starts at TEXT_COLOR on each call, so an escape does not carry over into the next
// print. column does carry over, and text without a line feed is continued. updateNotify stamps
// the last, unfinished line; LineFeed stamps finished ones either way.
void kaConsoleLocal::PrintToBuffer(const char *text, bool updateNotify) {
	int color = TEXT_COLOR;
	const char *end = text + std::strlen(text);
	const char *s = text;
	while (s < end) {
		bool reset = false;
		const int escape = kaStr::ColorEscapeLength(s, nullptr, &reset);
		if (escape > 0) {
			if (reset) {
				color = TEXT_COLOR;
			} else if (escape == 2) {
				color = EscapeColorIndex(static_cast<unsigned char>(s[1]));
			}
			s += escape;
			continue;
		}

		const unsigned char b = static_cast<unsigned char>(*s);
		int used = 1;
		uint8_t cellByte = b;
		// ASCII is itself in every code page; only other bytes need decoding.
		if (b >= 0x80) {
			uint32_t codePoint = 0;
			used = LangDict_NextCodePoint(s, static_cast<int>(end - s), &codePoint);
			if (used < 1) {
				used = 1;
			}
			cellByte = CellByteForCodePoint(codePoint);
		}
		s += used;

		if (b == '\n') {
			LineFeed();
			continue;
		}
		if (b == '\r') {
			column = 0;
			continue;
		}
		if (b == '\t') {
			// Fills up to the next multiple of 4: column 5 gets three spaces. A wrap sets column
			// to 0, which ends the loop as well.
			do {
				WriteCell(MakeCell(color, ' '));
			} while (column % 4 != 0);
			continue;
		}
		if (b >= '!') {
			const bool startsWord =
				column == 0 || (LinePtr(currentLine)[column - 1] & 0xFF) < static_cast<unsigned char>('!');
			// Looks ahead from the word's first character, which s has already passed. With width
			// 78 at column 70, a word of 7 stays; one of 8 moves to the next line, because it
			// would fill the last cell and break there.
			if (startsWord) {
				int wordLength = 0;
				const char *w = s - used;
				while (w < end && wordLength < lineWidth && static_cast<unsigned char>(*w) >= '!') {
					int n = 1;
					if (static_cast<unsigned char>(*w) >= 0x80) {
						uint32_t unused = 0;
						n = LangDict_NextCodePoint(w, static_cast<int>(end - w), &unused);
					}
					w += n < 1 ? 1 : n;
					wordLength++;
				}
				// A word as long as a whole line stays where it is and breaks at the line end.
				if (wordLength < lineWidth && column + wordLength >= lineWidth) {
					LineFeed();
				}
			}
		}
		WriteCell(MakeCell(color, cellByte));
	}
	if (updateNotify && currentLine >= 0) {
		notifyTimes[currentLine % NUM_NOTIFY] = Now();
	}
}

// printedText goes too, or the next re-wrap would bring the cleared text back. Line numbers are
// kept, and the view returns to the newest line.
void kaConsoleLocal::Clear() {
	FillCells(MakeCell(CLEAR_COLOR, ' '));
	printedText.Empty();
	ClearInteraction();
	bottomLine = currentLine < 0 ? 0 : currentLine;
	smoothBottomLine = static_cast<float>(bottomLine);
}

// Writes the lines still in the buffer, oldest first, without their colours. Blank lines at the
// start are left out; those further on become bare line ends.
bool kaConsoleLocal::Dump(const char *fileName) {
	kaFile *f = fileSystem != nullptr ? fileSystem->OpenFileWrite(fileName, "fs_savepath") : nullptr;
	if (f == nullptr) {
		common->Warning("couldn't open %s", fileName);
		return false;
	}
	bool complete = true;
	int line = currentLine - (TOTAL_LINES - 1);
	if (line < 0) {
		line = 0;
	}
	for (; line <= currentLine; line++) {
		const uint16_t *cellsOfLine = LinePtr(line);
		bool content = false;
		for (int i = 0; i < lineWidth && !content; i++) {
			content = (cellsOfLine[i] & 0xFF) >= '!';
		}
		if (content) {
			break;
		}
	}
	char buffer[LINE_CELLS + 2];
	for (; line <= currentLine; line++) {
		const uint16_t *cellsOfLine = LinePtr(line);
		int length = 0;
		for (int i = 0; i < lineWidth; i++) {
			buffer[i] = static_cast<char>(cellsOfLine[i] & 0xFF);
		}
		length = lineWidth;
		while (length > 0 && static_cast<unsigned char>(buffer[length - 1]) < '!') {
			length--;
		}
		buffer[length++] = '\r';
		buffer[length++] = '\n';
		// The write stands before the test of complete, so one failed line does not keep the later
		// ones from being tried.
		complete = f->Write(buffer, length) == length && complete;
	}
	fileSystem->CloseFile(f);
	if (!complete) {
		common->Warning("couldn't write %s", fileName);
	}
	return complete;
}

// historyCount keeps counting up, and its remainder by COMMAND_HISTORY picks the slot, so a full
// ring loses its oldest entry. Saving at once keeps the list even if Shutdown is never reached.
void kaConsoleLocal::AddToHistory(const char *text) {
	history[historyCount % COMMAND_HISTORY].SetBuffer(text);
	historyCount++;
	historyCursor = historyCount;
	SaveCommandHistory();
}

// Returns without setting historyLoaded while the file system is not up, so that a later call can
// still load the file.
void kaConsoleLocal::LoadCommandHistory() {
	if (historyLoaded || fileSystem == nullptr || !fileSystem->IsInitialized()) {
		return;
	}
	historyLoaded = true;
	void *buffer = nullptr;
	const int length = fileSystem->ReadFile(HISTORY_FILE, &buffer);
	if (length <= 0 || buffer == nullptr) {
		if (buffer != nullptr) {
			fileSystem->FreeFile(buffer);
		}
		return;
	}
	char *data = static_cast<char *>(buffer);
	bool droppedPrivate = false;
	kaStr line;
	int start = 0;
	while (start <= length) {
		int stop = start;
		while (stop < length && data[stop] != '\n') {
			stop++;
		}
		// A last line without a line feed still counts, but a final line feed adds no empty entry:
		// after the 5 bytes of "quit" and its line feed, start is 5, equal to length, and the loop
		// ends.
		if (stop == length && start == length) {
			break;
		}
		// A zero byte ends the line's text there; the line end is looked for before it.
		const void *zero = std::memchr(data + start, '\0', static_cast<size_t>(stop - start));
		int lineLength = stop - start;
		if (zero != nullptr) {
			lineLength = static_cast<int>(static_cast<const char *>(zero) - (data + start));
		}
		if (lineLength > 0 && data[start + lineLength - 1] == '\r') {
			lineLength--;
		}
		line.Empty();
		line.Append(data + start, lineLength);
		// Moves on before the checks below, whose continue would otherwise read the same line for
		// ever.
		start = stop + 1;

		if (cvarSystem != nullptr && cvarSystem->CommandContainsPrivateCVar(line.c_str())) {
			droppedPrivate = true;
			continue;
		}
		bool printable = false;
		for (int i = 0; i < line.Length() && !printable; i++) {
			printable = static_cast<unsigned char>(line[i]) > ' ';
		}
		if (!printable) {
			continue;
		}
		if (historyCount > 0 && line.Cmp(history[(historyCount - 1) % COMMAND_HISTORY].GetBuffer()) == 0) {
			continue;
		}
		history[historyCount % COMMAND_HISTORY].SetBuffer(line.c_str());
		historyCount++;
	}
	historyCursor = historyCount;
	if (droppedPrivate) {
		// The private value must not linger in freed memory either.
		std::memset(data, 0, static_cast<size_t>(length));
		// The line buffer may still hold the tail of a longer private line read before the last.
		std::memset(&line[0], 0, static_cast<size_t>(line.Allocated()));
		line.Empty();
	}
	fileSystem->FreeFile(buffer);
	if (droppedPrivate) {
		// Written back without the private lines, so that they leave the history file as well.
		SaveCommandHistory();
	}
}

// Rewrites the whole file, oldest entry first, which is the order LoadCommandHistory fills the
// ring in. Until the ring is full there are only historyCount entries to write; after that, the
// last COMMAND_HISTORY of them.
void kaConsoleLocal::SaveCommandHistory() {
	if (fileSystem == nullptr || !fileSystem->IsInitialized()) {
		return;
	}
	kaFile *f = fileSystem->OpenFileWrite(HISTORY_FILE, "fs_savepath");
	if (f == nullptr) {
		return;
	}
	const int count = historyCount < COMMAND_HISTORY ? historyCount : COMMAND_HISTORY;
	for (int n = historyCount - count; n < historyCount; n++) {
		// One entry is one line: a line break inside an entry would read back as two commands.
		kaStr text = history[n % COMMAND_HISTORY].GetBuffer();
		for (int i = 0; i < text.Length(); i++) {
			if (text[i] == '\n' || text[i] == '\r') {
				text[i] = ' ';
			}
		}
		text.Append('\n');
		f->Write(text.c_str(), text.Length());
	}
	fileSystem->CloseFile(f);
}
