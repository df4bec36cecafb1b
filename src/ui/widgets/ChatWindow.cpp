/*
 * Draws the multiplayer chat and handles its input line. A window is built either for message
 * mode, where it takes keys and edits text, or for passive display, where lines fade out. Named
 * events put lines into the shared history; Draw wraps them through Reflow into rows, and
 * scrolling moves the history's anchor over those rows. When the remastered HUD presents the chat,
 * scrolling counts whole messages instead, and position and caret are published as gui state.
 * Activate must make a window the active one before it accepts input.
 */
#include "ui/widgets/ChatWindow.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "engine/common/Common.h"
#include "engine/cvars/CVar.h"
#include "engine/decls/DeclManager.h"
#include "engine/input/KeyCodes.h"
#include "engine/input/KeyInput.h"
#include "lib/containers/List.h"
#include "lib/text/CmdArgs.h"
#include "lib/dict/LangDict.h"
#include "lib/text/Parser.h"
#include "platform/EventQueue.h"
#include "renderer/system/RenderSystem.h"
#include "ui/dc/DeviceContext.h"
#include "ui/hud/RemasteredHud.h"
#include "ui/manager/UserInterfaceLocal.h"

kaCVar ui_chatScale("ui_chatScale", "1", CVAR_FLOAT | CVAR_GUI | CVAR_ARCHIVE, "chat font and spacing scale", 0.75f,
	2.0f);
kaCVar ui_chatWidth("ui_chatWidth", "320", CVAR_FLOAT | CVAR_GUI | CVAR_ARCHIVE, "chat width in 640x480 GUI units",
	200.0f, 600.0f);
kaCVar ui_chatLines("ui_chatLines", "6", CVAR_INTEGER | CVAR_GUI | CVAR_ARCHIVE, "maximum visible chat history lines",
	2.0f, 16.0f);
kaCVar ui_chatAlpha("ui_chatAlpha", "0.5", CVAR_FLOAT | CVAR_GUI | CVAR_ARCHIVE, "chat background opacity", 0.0f,
	1.0f);
kaCVar ui_chatTime("ui_chatTime", "3", CVAR_FLOAT | CVAR_GUI | CVAR_ARCHIVE,
	"seconds to show incoming chat before fading; 0 hides passive chat", 0.0f, 60.0f);
kaCVar ui_chatOffsetX("ui_chatOffsetX", "0", CVAR_FLOAT | CVAR_GUI | CVAR_ARCHIVE,
	"horizontal chat offset in GUI units, positive moves right", -640.0f, 640.0f);
kaCVar ui_chatOffsetY("ui_chatOffsetY", "0", CVAR_FLOAT | CVAR_GUI | CVAR_ARCHIVE,
	"vertical chat offset in GUI units, positive moves down", -480.0f, 480.0f);

namespace vlqchat {
// Shared by every chat window. sentHistory is indexed by Channel(), activeChat is the window now
// in message mode or null, messagesBack counts messages scrolled back from the newest, and
// lastMessageTime is the gui time from which the passive display fades.
History chatHistory;
SentHistory sentHistory[2];
kaChatWindow *activeChat = nullptr;
int messagesBack = 0;
int lastMessageTime = 0;
} // namespace vlqchat

using vlqchat::activeChat;
using vlqchat::chatHistory;
using vlqchat::sentHistory;

const char kaChatWindow::DEFINITION[] =
	"vlq_chat { rect 0,0,640,480 text \"gui::chattext\" maxchars 128 font \"fonts/lowpixel\" textscale 0.25 "
	"textspacing -1 textstyle 1 forecolor 1,1,1,1 hovercolor 1,1,1,1 nocursor 1 noclip 1 onEnter { set \"cmd\" "
	"\"chatmessage\"; } onESC { set \"cmd\" \"close\"; } }";
const char kaChatWindow::DEFINITION_SOURCE[] = "<Velmor chat>";

namespace {

const kaMaterial *ChatMaterial(const char *name) {
	// Until the material type is registered the window goes without its textures, and no lookup is
	// made.
	if (declManager == nullptr || declManager->GetNumDeclTypes() <= static_cast<int>(DECL_MATERIAL)) {
		return nullptr;
	}
	return declManager->FindMaterial(name, true);
}

const char *ChatLocalised(const char *key) {
	const kaLangDict *dict = common != nullptr ? common->GetLanguageDict() : nullptr;
	return dict != nullptr ? dict->GetString(key, false) : key;
}

// The last colour code of text ("^c###", "^+", "^-", "^0".."^9", "^:"), or "".
std::string ChatLastColor(const std::string &text) {
	std::string code;
	for (size_t i = 0; i < text.size();) {
		int kind = 0;
		const int length = kaStr::IsEscape(text.c_str() + i, &kind);
		if (length > 0) {
			// Other escapes are stepped over whole but not remembered, so their bytes are never
			// read as the start of a colour code.
			if ((kind & (S_ESCAPE_COLOR | S_ESCAPE_COLOR_INDEX)) != 0) {
				code.assign(text, i, static_cast<size_t>(length));
			}
			i += static_cast<size_t>(length);
		} else {
			i++;
		}
	}
	return code;
}

void ChatTrimEnd(std::string &text) {
	while (!text.empty()) {
		const char c = text.back();
		if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') {
			break;
		}
		text.pop_back();
	}
}

// Line i of text measured into starts: the carried colour code, then its bytes, trailing blanks cut.
std::string ChatLineText(const std::string &text, const kaList<int> &starts, int i, const std::string &carried) {
	const long long size = static_cast<long long>(text.size());
	long long from = starts[i];
	long long to = i + 1 < starts.Num() ? starts[i + 1] : size;
	// Both ends are held inside the text, and a range that comes out empty or reversed adds
	// nothing, leaving just the carried colour.
	from = from < 0 ? 0 : (from > size ? size : from);
	to = to > size ? size : to;
	std::string line = carried;
	if (to > from) {
		line.append(text, static_cast<size_t>(from), static_cast<size_t>(to - from));
	}
	ChatTrimEnd(line);
	return line;
}

float ChatClamp01(float v) {
	return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

bool ChatScrollKey(int key) {
	// Home and End scroll only with Ctrl held; alone they go on to the edit field.
	return key == K_PGUP || key == K_PGDN || key == K_MWHEELUP || key == K_MWHEELDOWN ||
	       ((key == K_HOME || key == K_END) && kaKeyInput::IsDown(K_CTRL));
}

} // namespace

// Parses the built-in definition, so the window needs no gui file. reflowSerial starts at the
// largest value, which the history's serial does not match, and that forces the first Reflow.
kaChatWindow::kaChatWindow(kaDeviceContext *context, kaUserInterfaceLocal *ownerGui, bool mode)
    : kaEditWindow(context, ownerGui), messageMode(mode), reflowSerial(UINT64_MAX), reflowWidth(0.0f),
      reflowScale(0.0f), reflowScreenWidth(0), reflowScreenHeight(0), visibleLines(6), lastScrollTime(0),
      lastScrollKey(0), tabLatch(false), edgeMaterial(nullptr), midMaterial(nullptr), screenMaterial(nullptr) {
	kaParser src(DEFINITION, static_cast<int>(sizeof(DEFINITION) - 1), DEFINITION_SOURCE,
		LEXER_NO_FATAL_ERRORS | LEXER_NO_STRING_CONCAT | LEXER_MULTI_CHAR_LITERALS | LEXER_BACKSLASH_STRING_CONCAT);
	Parse(&src, true);
	// A display window gets no events and cannot take focus.
	noEvents = !messageMode;
	if (!messageMode) {
		flags &= ~WINFLAG_CANFOCUS;
	}
	edgeMaterial = ChatMaterial("gfx/guis/mainmenu/tooltip_edge");
	midMaterial = ChatMaterial("gfx/guis/mainmenu/tooltip_mid");
	screenMaterial = ChatMaterial("gfx/guis/mainmenu/screen");
}

kaChatWindow::~kaChatWindow() {
	// The shared pointer must not outlive the window, as the console commands go through it.
	if (activeChat == this) {
		activeChat = nullptr;
	}
}

int kaChatWindow::Channel() const {
	return gui != nullptr && gui->GetStateBool("messagemode", "0") ? 1 : 0;
}

int kaChatWindow::Now() const {
	return gui != nullptr ? gui->GetTime() : 0;
}

// ---- shared state ----

void kaChatWindow::Reset() {
	// The serial moves on and is not set back to 0, because Reflow compares it to decide whether
	// its rows are stale; a number seen before could keep deleted lines on screen. The old anchor
	// may stay, since following makes ResolveTop overwrite it.
	chatHistory.messages.clear();
	chatHistory.serial++;
	chatHistory.following = true;
	vlqchat::messagesBack = 0;
	sentHistory[0] = vlqchat::SentHistory();
	sentHistory[1] = vlqchat::SentHistory();
	activeChat = nullptr;
	vlqchat::lastMessageTime = 0;
}

void kaChatWindow::ScrollMessages(int delta) {
	const long long count = static_cast<long long>(chatHistory.messages.size());
	// A negative delta goes to older messages, so it is subtracted. The result stays between 0 and
	// count - 1: with 10 messages, -7 gives 7, and another -7 stops at 9. An empty history gives
	// 0.
	long long back = static_cast<long long>(vlqchat::messagesBack) - delta;
	const long long most = count - 1 > 0 ? count - 1 : 0;
	back = back < 0 ? 0 : (back > most ? most : back);
	vlqchat::messagesBack = static_cast<int>(back);
	if (gui != nullptr) {
		gui->SetStateInt("vlq_chat_back", vlqchat::messagesBack);
	}
}

// Replaces the input text in both the window and its gui state key, so that neither brings the old
// line back. Null counts as empty.
void kaChatWindow::SetInput(const char *value) {
	const char *input = value != nullptr ? value : "";
	// The variable writes itself through to its key, following a "*" entry to the real one.
	text = input;
	if (gui != nullptr) {
		gui->SetStateString("chattext", input);
	}
	GainFocus();
}

void kaChatWindow::PublishCaret() {
	if (!messageMode || gui == nullptr) {
		return;
	}
	ReadText();
	// The caret is held between 0 and the text length, as the text may have become shorter since
	// cursorPos was set.
	const int length = text.Length();
	const int caret = cursorPos < 0 ? 0 : (cursorPos > length ? length : cursorPos);
	gui->SetStateInt("vlq_chat_caret", caret);
	gui->SetStateBool("vlq_chat_overstrike", dc != nullptr && dc->GetOverstrike());
}

// ---- events ----

void kaChatWindow::RunNamedEvent(const char *eventName) {
	if (eventName == nullptr) {
		return;
	}
	if (kaStr::Icmp(eventName, "chatReset") == 0) {
		Reset();
		return;
	}
	if (kaStr::Icmp(eventName, "chatLine") == 0) {
		if (gui == nullptr) {
			return;
		}
		// The line and its team flag are read from gui state, so whoever raises the event must set
		// both keys first.
		const bool team = gui->GetStateBool("chatteam", "0");
		chatHistory.Append(gui->GetStateString("chatline", ""), team);
		vlqchat::lastMessageTime = Now();
		// Keeps a reader who has scrolled back on the same message. With 10 messages and 3 back,
		// index 6 is shown; after an eleventh, 4 back is still index 6.
		if (messageMode && vlqchat::messagesBack > 0) {
			ScrollMessages(-1);
		}
		return;
	}
	kaEditWindow::RunNamedEvent(eventName);
}

void kaChatWindow::Activate(bool activate, kaStr &act) {
	kaEditWindow::Activate(activate, act);
	if (!messageMode) {
		return;
	}
	// Each opening starts afresh: half-typed lines are dropped on both channels and browsing
	// returns to its end, while the sent entries stay.
	if (activate) {
		activeChat = this;
		for (int i = 0; i < 2; i++) {
			unsentInputs[i].Empty();
			sentHistory[i].unsent.clear();
			sentHistory[i].cursor = sentHistory[i].entries.size();
		}
		vlqchat::messagesBack = 0;
		lastScrollKey = 0;
		tabLatch = false;
		if (gui != nullptr) {
			gui->SetStateInt("vlq_chat_back", 0);
		}
		kaWindow *desktop = gui != nullptr ? gui->GetDesktop() : nullptr;
		// If the window already has the focus, GainFocus is called directly, so the edit field is
		// prepared in either case.
		if (desktop != nullptr && desktop->GetFocusedChild() != this) {
			desktop->SetFocus(this);
		} else {
			GainFocus();
		}
		// Only the window that is still active may clear the shared state; a late deactivation
		// must not close another window's chat. Resetting the time gives the passive display its
		// full ui_chatTime after message mode ends.
		PublishCaret();
	} else if (activeChat == this) {
		activeChat = nullptr;
		chatHistory.following = true;
		vlqchat::lastMessageTime = Now();
	}
}

const char *kaChatWindow::HandleEvent(const sysEvent_s *event, bool *updateVisuals) {
	// The caret is published after the event has been handled, so the published position includes
	// what this key changed.
	const char *answer = HandleInput(event, updateVisuals);
	if (messageMode) {
		PublishCaret();
	}
	return answer;
}

// Limits key repeat: the same key counts again only after 120 ms. After a scroll at 1000, a repeat
// at 1119 is refused and one at 1120 passes. A refused repeat does not move the time, so a held
// key keeps scrolling.
bool kaChatWindow::AcceptScroll(int key) {
	const int now = Now();
	if (key == lastScrollKey && static_cast<long long>(now) - lastScrollTime <= 119) {
		return false;
	}
	lastScrollTime = now;
	lastScrollKey = key;
	return true;
}

// One scroll: by messages in the remastered presentation, else by rows.
void kaChatWindow::ScrollBy(int messages, int rowsDelta) {
	// The caller gives both distances because the two presentations count differently: whole
	// messages here, wrapped rows below.
	if (kaRemasteredHud::PresentsChat()) {
		ScrollMessages(messages);
	} else {
		chatHistory.Scroll(rows, visibleLines, rowsDelta);
	}
}

const char *kaChatWindow::HandleInput(const sysEvent_s *event, bool *updateVisuals) {
	// Cleared for every event, so a command from an earlier key is not answered twice.
	commandText.Empty();
	if (event == nullptr || !messageMode || activeChat != this) {
		return "";
	}
	if (event->evType != SE_KEY) {
		return kaEditWindow::HandleEvent(event, updateVisuals);
	}
	const int key = event->evValue;
	if (event->evValue2 == 0) {
		// Releasing the key lifts the repeat limit, so quick separate presses or wheel steps all
		// count. Releases end here and are not passed to the edit field.
		if (key == lastScrollKey) {
			lastScrollKey = 0;
		}
		if (key == K_TAB) {
			tabLatch = false;
		}
		return "";
	}
	const int channel = Channel();
	if (key == K_TAB) {
		// Without the latch a held Tab would flip between the channels on each repeat.
		if (tabLatch) {
			return "";
		}
		tabLatch = true;
		if (gui != nullptr && gui->GetStateBool("chatTeamAvailable", "0")) {
			// The current line is stored under its own channel before messagemode changes, and
			// then the other channel's line is brought in. Each channel so keeps its own
			// unfinished text.
			ReadText();
			unsentInputs[channel] = text.c_str();
			const int other = 1 - channel;
			gui->SetStateBool("messagemode", other != 0);
			SetInput(unsentInputs[other].c_str());
		}
	} else if (key == K_ENTER || key == K_KP_ENTER) {
		ReadText();
		// Recorded before the edit field acts on Enter, while the line is still there to read.
		sentHistory[channel].Commit(text.c_str());
		return kaEditWindow::HandleEvent(event, updateVisuals);
	} else if (key == K_UPARROW || key == K_DOWNARROW) {
		ReadText();
		const std::string recalled = sentHistory[channel].Recall(key == K_UPARROW ? -1 : 1, text.c_str());
		SetInput(recalled.c_str());
	} else if (ChatScrollKey(key)) {
		if (AcceptScroll(key)) {
			// A page is one row less than the view, so a row of context stays visible: 6 lines
			// move by 5. It is at least 1, or a one-line view could not page.
			const int page = visibleLines - 1 > 1 ? visibleLines - 1 : 1;
			const int messages = static_cast<int>(chatHistory.messages.size());
			const int rowCount = static_cast<int>(rows.size());
			if (key == K_PGUP) {
				ScrollBy(-7, -page);
			} else if (key == K_PGDN) {
				ScrollBy(7, page);
			} else if (key == K_MWHEELUP) {
				ScrollBy(-1, -1);
			} else if (key == K_MWHEELDOWN) {
				ScrollBy(1, 1);
			} else if (key == K_HOME) {
				// Moving by the full count overshoots on purpose; the scroll functions stop at the
				// first or last position.
				ScrollBy(-messages, -rowCount);
			} else {
				ScrollBy(messages, rowCount);
			}
		}
	} else {
		return kaEditWindow::HandleEvent(event, updateVisuals);
	}
	if (updateVisuals != nullptr) {
		*updateVisuals = true;
	}
	return "";
}

// ---- layout ----

void kaChatWindow::Reflow(float width, float scale) {
	// Wrapping is costly, so the rows are kept until the history, the width, the scale or the
	// screen size changes. The anchor refers to serials and offsets, so it still finds its place
	// after a rebuild.
	const int screenWidth = renderSystem != nullptr ? renderSystem->GetScreenWidth() : 0;
	const int screenHeight = renderSystem != nullptr ? renderSystem->GetScreenHeight() : 0;
	if (chatHistory.serial == reflowSerial && width == reflowWidth && scale == reflowScale &&
		screenWidth == reflowScreenWidth && screenHeight == reflowScreenHeight) {
		return;
	}
	rows.clear();
	SetFont();
	kaList<int> starts;
	starts.SetGrowthStep(16);
	for (const vlqchat::Message &message : chatHistory.messages) {
		std::string display = message.text;
		// For team lines the text after the first "^0: " loses its own colours and gets the team
		// colour, while the part before it is kept. "^1Ann^0: ^2hi" becomes "^1Ann^0: ^c487hi".
		const size_t p = message.team ? display.find("^0: ") : std::string::npos;
		if (p != std::string::npos) {
			kaStr rest(message.text.c_str() + p + 4);
			rest.RemoveEscapes(S_ESCAPE_COLOR | S_ESCAPE_COLOR_INDEX);
			display = message.text.substr(0, p + 4) + "^c487" + rest.c_str();
		}
		// The drawing call only measures here and leaves in starts the byte at which each wrapped
		// line begins. These offsets refer to display, not message.text, so the rows must be cut
		// from display.
		starts.SetNum(0);
		if (dc != nullptr) {
			dc->DrawText(display.c_str(), scale, 0, kaDeviceContext::colorWhite, kaRectangle(0.0f, 0.0f, width, 480.0f),
				true, -1, true, &starts, 0, 0.0f, 1, true);
		}
		std::string carried;
		for (int k = 0; k < starts.Num(); k++) {
			vlqchat::Row row;
			row.serial = message.serial;
			row.offset = static_cast<uint64_t>(starts[k] < 0 ? 0 : starts[k]);
			row.text = ChatLineText(display, starts, k, carried);
			row.team = message.team;
			// A wrapped line is drawn on its own and would start in the default colour, so the
			// last colour in force is put before the next one. As row.text already includes the
			// carried code, a colour lasts over several lines.
			carried = ChatLastColor(row.text);
			rows.push_back(std::move(row));
		}
	}
	reflowSerial = chatHistory.serial;
	reflowWidth = width;
	reflowScale = scale;
	reflowScreenWidth = screenWidth;
	reflowScreenHeight = screenHeight;
}

// ---- drawing ----

void kaChatWindow::Draw(int time, float x, float y) {
	if (dc == nullptr || gui == nullptr) {
		return;
	}
	float fade = 1.0f;
	if (messageMode) {
		// Message mode draws here only for the active window, and not while the remastered HUD
		// presents the chat.
		if (activeChat != this || kaRemasteredHud::PresentsChat()) {
			return;
		}
	} else {
		if (activeChat != nullptr || gui->GetStateBool("arena_hudHidden", "0") || gui->RemasteredActive()) {
			return;
		}
		float edges[4];
		// This branch comes before the test for an empty history because those lines are read from
		// gui state, not from chatHistory.
		if (gui->LegacyEdges(edges)) {
			DrawRemasteredLines(edges);
			return;
		}
		if (chatHistory.messages.empty() || ui_chatTime.GetFloat() <= 0.0f) {
			return;
		}
		long long elapsed = static_cast<long long>(time) - vlqchat::lastMessageTime;
		if (elapsed < 0) {
			elapsed = 0;
		}
		// Full strength for ui_chatTime seconds, then 750 ms down to nothing. With 3 seconds, 3375
		// ms gives 0.5 and 3750 ms gives 0.
		fade = 1.0f - (static_cast<float>(elapsed) - 1000.0f * ui_chatTime.GetFloat()) / 750.0f;
		if (fade <= 0.0f) {
			return;
		}
		if (fade > 1.0f) {
			fade = 1.0f;
		}
	}
	const bool inputArea = messageMode;

	// Metrics, in 640 x 480 units.
	const float chatScale = ui_chatScale.GetFloat();
	// The scale is set before SetFont and the measuring, as line height, wrapping and the base
	// class's text all depend on it.
	textScale = 0.25f * chatScale;
	SetFont();
	const float scale = textScale;
	float lineH = 12.0f * chatScale;
	// A tall font widens the line spacing beyond the nominal 12 units, so rows do not overlap.
	const float measured = 1.25f * static_cast<float>(dc->MaxCharHeight(scale));
	if (measured > lineH) {
		lineH = measured;
	}
	const float W = ui_chatWidth.GetFloat();
	const float pad = 8.0f * chatScale;
	const float inputH = inputArea ? 2.0f * lineH : 0.0f;

	// Placed inside the wide screen's visible band.
	float expX = 0.0f;
	float expY = 0.0f;
	dc->GetVirtualScreenExpansion(forceAspectWidth, forceAspectHeight, expX, expY);
	// The box keeps 4 units from both visible edges. With no expansion and a width of 320, an
	// offset of 400 asks for 408 and gets 316. If the box is too wide for both limits, the left
	// one wins.
	const float lo = 4.0f - expX;
	const float want = 8.0f - expX + ui_chatOffsetX.GetFloat();
	float left;
	if (lo > want) {
		left = lo;
	} else {
		const float most = expX + 640.0f - 4.0f - W;
		left = want < most ? want : most;
	}
	float bottom = 372.0f + ui_chatOffsetY.GetFloat();
	// Room for three lines is kept whatever the offset: one history row and the two lines of the
	// input area. At scale 1 with 12-unit lines that is 36 + 16 + 4 = 56, the highest the bottom
	// edge can go.
	const float need = 3.0f * lineH + 2.0f * pad + 4.0f;
	float usable;
	if (need > bottom) {
		bottom = need;
		usable = need - 4.0f - 2.0f * pad;
	} else if (bottom > 476.0f) {
		bottom = 476.0f;
		usable = 472.0f - 2.0f * pad;
	} else {
		usable = bottom - 4.0f - 2.0f * pad;
	}
	// Measured in floats first: a font without height must not turn into an integer overflow.
	const float fit = lineH > 0.0f ? (usable - inputH) / lineH : 1.0f;
	const int most = ui_chatLines.GetInteger();
	int lines = fit >= static_cast<float>(most) ? most : static_cast<int>(fit);
	// At least one line is kept, which the paging and ResolveTop rely on. With the defaults and
	// 12-unit lines, (352 - 24) / 12 gives 27, cut to ui_chatLines, 6.
	visibleLines = lines < 1 ? 1 : lines;

	Reflow(W - 2.0f * pad, scale);
	const int shown = static_cast<int>(rows.size()) < visibleLines ? static_cast<int>(rows.size()) : visibleLines;

	// The box.
	float boxH = inputH + static_cast<float>(shown) * lineH + 2.0f * pad;
	// The two edge pieces take 16 units each, so a lower box would give the middle piece a
	// negative height.
	if (boxH < 32.0f) {
		boxH = 32.0f;
	}
	const float top = bottom - boxH;
	const float a = fade * ui_chatAlpha.GetFloat();
	const kaVec4 boxColor(0.545f, 0.588f, 0.294f, a);
	dc->DrawMaterial(left, top, W, 16.0f, edgeMaterial, boxColor);
	dc->DrawMaterial(left, top + 16.0f, W, boxH - 32.0f, midMaterial, boxColor);
	dc->DrawMaterial(left, bottom - 16.0f, W, 16.0f, edgeMaterial, boxColor, -1.0f, -1.0f);

	// The screen texture; a display-mode box fades in from its top.
	if (boxH - 4.0f > 4.0f) {
		const float inner = boxH - 4.0f;
		const bool banded = !messageMode && shown > 2;
		// Draws the whole texture again for each 4-unit strip and clips it, so the pattern runs on
		// without seams while only the opacity changes. With 12-unit lines the fade covers 24
		// units: 12 units down gives 0.5. Below that, one last strip covers the rest and ends the
		// loop.
		for (float V = 4.0f; V < inner;) {
			float bandH;
			float bandAlpha;
			if (banded && V < 2.0f * lineH) {
				bandH = inner - V < 4.0f ? inner - V : 4.0f;
				bandAlpha = V / (2.0f * lineH);
				bandAlpha = bandAlpha < 0.15f ? 0.15f : (bandAlpha > 1.0f ? 1.0f : bandAlpha);
			} else {
				bandH = inner - V;
				bandAlpha = 1.0f;
			}
			dc->PushClipRect(left + 4.0f, top + V, W - 8.0f, bandH);
			dc->DrawMaterial(left + 4.0f, top + 4.0f, W - 8.0f, boxH - 8.0f, screenMaterial,
				kaVec4(0.09f, 0.11f, 0.07f, bandAlpha * a));
			dc->PopClipRect();
			V += bandH;
		}
	}

	// The rows.
	const size_t first = chatHistory.ResolveTop(rows, visibleLines);
	for (int i = 0; i < shown; i++) {
		const vlqchat::Row &row = rows[first + static_cast<size_t>(i)];
		float r = fade;
		// In a display box of more than two rows, the oldest fade in from the top: a third, two
		// thirds, then full strength.
		if (!messageMode && shown > 2 && i < 3) {
			r = fade * static_cast<float>(i + 1) / 3.0f;
		}
		const kaVec4 color = row.team ? kaVec4(0.45f, 0.85f, 0.8f, r) : kaVec4(0.95f, 0.95f, 0.88f, r);
		dc->DrawText(row.text.c_str(), scale, 0, color,
			kaRectangle(left + pad, top + pad + static_cast<float>(i) * lineH, W - 2.0f * pad, lineH), false, -1, false,
			nullptr, 0, 0.0f, 1, false);
	}
	if (!inputArea) {
		return;
	}

	// The input area: channel label, input line, hint.
	const float lineY = top + pad + static_cast<float>(shown) * lineH;
	const char *label = ChatLocalised(gui->GetStateBool("messagemode", "0") ? "#str_42831" : "#str_42830");
	float boxW = static_cast<float>(dc->TextWidth(label, scale, 0)) + pad;
	// The label takes at most 40 percent of the width, 128 of 320, so typing space remains for
	// long translations. Its scale then drops by 5 percent at a time until it fits or reaches
	// about 0.1.
	if (0.4f * W < boxW) {
		boxW = 0.4f * W;
	}
	float labelScale = scale;
	while (labelScale > 0.1f && static_cast<float>(dc->TextWidth(label, labelScale, 0)) > boxW - pad) {
		labelScale *= 0.95f;
	}
	dc->DrawText(label, labelScale, 0, kaVec4(0.89f, 0.537f, 0.0f, 1.0f), kaRectangle(left + pad, lineY, boxW, lineH),
		false, -1, false, nullptr, 0, 0.0f, 0, false);

	// The input rect depends on this frame's rows and label, so it is set before the caret is
	// brought into view and the base class draws the text. The clip keeps a long line from running
	// over the label.
	textRect = kaRectangle(left + pad + boxW, lineY, W - 2.0f * pad - boxW, lineH);
	EnsureCursorVisible();
	dc->PushClipRect(textRect);
	kaEditWindow::Draw(time, x, y);
	dc->PopClipRect();

	// Being scrolled back has priority over the channel hint, since new lines may then be out of
	// sight.
	const char *hint = !chatHistory.following ? "#str_42833"
	                   : gui->GetStateBool("chatTeamAvailable", "0") ? "#str_42832"
	                                                                  : "#str_42834";
	hint = ChatLocalised(hint);
	float hintScale = 0.7f * scale;
	while (hintScale > 0.1f && static_cast<float>(dc->TextWidth(hint, hintScale, 0)) > W - 2.0f * pad) {
		hintScale *= 0.95f;
	}
	dc->DrawText(hint, hintScale, 0, kaVec4(0.72f, 0.76f, 0.63f, 1.0f),
		kaRectangle(left + pad, lineY + lineH, W - 2.0f * pad, lineH), false, -1, false, nullptr, 0, 0.0f, 0, false);
}

namespace {

// The order must match the suffix table in ChatPublishedKey, which is indexed by these values.
enum chatPublishedKey_t { CHAT_KEY_LIVE, CHAT_KEY_ALPHA, CHAT_KEY_KIND, CHAT_KEY_TEAM, CHAT_KEY_YOU, CHAT_KEY_NAME, CHAT_KEY_TEXT, CHAT_KEY_COUNT };
constexpr int CHAT_PUBLISHED_LINES = 8;

// Formatted once for the process: this runs every HUD frame.
const std::string &ChatPublishedKey(int line, int key) {
	static const struct chatKeys_t {
		std::string names[CHAT_PUBLISHED_LINES][CHAT_KEY_COUNT];
		chatKeys_t() {
			static const char *const suffix[CHAT_KEY_COUNT] = {"live", "alpha", "kind", "team", "you", "name", "text"};
			for (int i = 0; i < CHAT_PUBLISHED_LINES; i++) {
				for (int k = 0; k < CHAT_KEY_COUNT; k++) {
					names[i][k] = "vlq_chat" + std::to_string(i) + "_" + suffix[k];
				}
			}
		}
	} keys;
	return keys.names[line][key];
}

} // namespace

// Draws the lines published in gui state from the bottom up, the highest live slot lowest on
// screen. Gaps between live slots are skipped and take no space.
void kaChatWindow::DrawRemasteredLines(const float edges[4]) {
	if (dc == nullptr || gui == nullptr) {
		return;
	}
	int count = 0;
	for (int i = CHAT_PUBLISHED_LINES - 1; i >= 0; i--) {
		if (gui->GetStateBool(ChatPublishedKey(i, CHAT_KEY_LIVE).c_str(), "0")) {
			count = i + 1;
			break;
		}
	}
	if (count == 0) {
		return;
	}
	const float s1 = gui->HudGroupScale();
	const float s2 = gui->HudCenterScale();
	const float left = 8.0f - edges[0];
	// The width left beside the centre group decides the place. With both scales 1 and a left edge
	// of 107, 320 - 219 - 16 + 107 = 192 fits and the lines sit low; with an edge of 0 only 85
	// remain, so they get 200 units and move up above that group.
	const float w = (320.0f - 219.0f * s2 - 16.0f + edges[0]) / s1;
	float maxW;
	float lift;
	if (w >= 180.0f) {
		maxW = w < 300.0f ? w : 300.0f;
		lift = 59.0f;
	} else {
		maxW = 200.0f;
		lift = 150.0f;
	}
	float bottom = 480.0f + edges[3] - lift;

	// The group transform belongs to the shared device context, so it is saved here and put back
	// after the loop. Leaving the loop by break still reaches the restore; a return in between
	// would shift whatever is drawn next.
	const float savedPivot[2] = {dc->groupPivot[0], dc->groupPivot[1]};
	const float savedScale = dc->groupScale;
	if (s1 != 1.0f) {
		dc->groupPivot[0] = -edges[0];
		dc->groupPivot[1] = 480.0f + edges[3];
		dc->groupScale = s1;
	}
	SetFont();
	const char *tag = ChatLocalised("#str_231001");
	const float tagW = static_cast<float>(dc->TextWidth(tag, 0.13f, 0)) + 8.0f;
	const float lineHeight = 13.3f;
	kaList<int> starts;
	starts.SetGrowthStep(16);

	for (int i = count - 1; i >= 0; i--) {
		if (!gui->GetStateBool(ChatPublishedKey(i, CHAT_KEY_LIVE).c_str(), "0")) {
			continue;
		}
		float alpha = ChatClamp01(gui->GetStateFloat(ChatPublishedKey(i, CHAT_KEY_ALPHA).c_str(), "0"));
		const int kind = gui->GetStateInt(ChatPublishedKey(i, CHAT_KEY_KIND).c_str(), "0");
		const int team = gui->GetStateInt(ChatPublishedKey(i, CHAT_KEY_TEAM).c_str(), "-1");
		const bool you = gui->GetStateBool(ChatPublishedKey(i, CHAT_KEY_YOU).c_str(), "0");
		// Measured and drawn every frame: no longer than a received line may be.
		const std::string_view published = gui->GetStateString(ChatPublishedKey(i, CHAT_KEY_TEXT).c_str(), "");
		const std::string body(published.substr(0, vlqchat::History::CutLength(published)));
		std::string line;
		// Kind 2 is one plain colour without a name. Kind 1 takes its side's colour for the text,
		// and for the name too unless the line is the player's own; other kinds use neutral
		// colours.
		if (kind == 2) {
			line = "^c999" + body;
		} else {
			const char *side = team == 1 ? "^c950" : "^c683";
			const char *nameColor = kind == 1 && !you ? side : "^c999";
			line = std::string(nameColor) + gui->GetStateString(ChatPublishedKey(i, CHAT_KEY_NAME).c_str(), "") + ": ";
			line += kind == 1 ? side : "^c995";
			line += body;
		}
		float offset = 0.0f;
		float wrapW = maxW - 8.0f;
		// Kind 1 has a tag in front, so its text is indented past the tag and wraps in what
		// remains, with at least 32 units.
		if (kind == 1) {
			offset = tagW + 4.0f;
			wrapW = maxW - 8.0f - offset;
			if (wrapW < 32.0f) {
				wrapW = 32.0f;
			}
		}
		starts.SetNum(0);
		dc->DrawText(line.c_str(), 0.2f, 0, kaDeviceContext::colorWhite, kaRectangle(0.0f, 0.0f, wrapW, 480.0f), true,
			-1, true, &starts, 0, 0.0f, 0, true);
		// If measuring reports no line start, the text is treated as one line from byte 0, so the
		// box has a height.
		if (starts.Num() == 0) {
			starts.Append(0);
		}
		const int lines = starts.Num();
		float boxW = maxW;
		// A single line gets a box that hugs its text; a wrapped one takes the full width.
		if (starts.Num() <= 1) {
			boxW = static_cast<float>(dc->TextWidth(line.c_str(), 0.2f, 0)) + 8.0f + offset;
			if (boxW > maxW) {
				boxW = maxW;
			}
		}
		const float boxH = static_cast<float>(lines) * lineHeight;
		const float y = bottom - boxH;
		// Later boxes would go higher still, so the first one that crosses the visible top ends
		// the drawing.
		if (y < -edges[1]) {
			break;
		}
		dc->DrawFilledRect(left, y, boxW, boxH,
			you ? kaVec4(0.545f, 0.588f, 0.294f, 0.3f * alpha) : kaVec4(0.0f, 0.0f, 0.0f, 0.35f * alpha));
		if (kind == 1) {
			const kaRectangle tagRect(left + 4.0f, y + 2.0f, tagW, 10.0f);
			dc->DrawFilledRect(tagRect.x, tagRect.y, tagRect.w, tagRect.h,
				team == 1 ? kaVec4(1.0f, 0.557f, 0.0f, 0.85f * alpha) : kaVec4(0.667f, 0.89f, 0.333f, 0.85f * alpha));
			dc->DrawText(tag, 0.13f, 1, kaVec4(0.063f, 0.078f, 0.039f, alpha), tagRect, false, -1, false, nullptr, 0,
				0.0f, 0, false);
		} else if (kind == 2) {
			// Comes after the box is filled, so only the text is dimmed.
			alpha *= 0.7f;
		}
		std::string carried;
		for (int j = 0; j < lines; j++) {
			const std::string drawn = ChatLineText(line, starts, j, carried);
			dc->DrawText(drawn.c_str(), 0.2f, 0, kaVec4(1.0f, 1.0f, 1.0f, alpha),
				kaRectangle(left + 4.0f + offset, y + lineHeight * static_cast<float>(j), wrapW, lineHeight), false, -1,
				false, nullptr, 0, 0.0f, 0, false);
			carried = ChatLastColor(drawn);
		}
		// Two units separate the boxes: a one-line box with its bottom at 330 starts at 316.7, and
		// the next ends at 314.7.
		bottom = y - 2.0f;
	}
	dc->groupPivot[0] = savedPivot[0];
	dc->groupPivot[1] = savedPivot[1];
	dc->groupScale = savedScale;
}

// ---- console commands ----

void kaChatWindow::History_f(const kaCmdArgs &args) {
	// The active window supplies the rows and view height that scrolling needs, so the command
	// works only in message mode.
	kaChatWindow *chat = activeChat;
	if (chat == nullptr) {
		common->Printf("chatHistory: open message mode first\n");
		return;
	}
	const char *what = args.Argc() > 1 ? args.Argv(1) : "status";
	const bool up = kaStr::Icmp(what, "up") == 0;
	const bool down = kaStr::Icmp(what, "down") == 0;
	const bool topMost = kaStr::Icmp(what, "top") == 0;
	const bool bottomMost = kaStr::Icmp(what, "bottom") == 0;
	if (!up && !down && !topMost && !bottomMost && kaStr::Icmp(what, "status") != 0) {
		common->Printf("usage: chatHistory [up|down|top|bottom|status]\n");
		return;
	}
	const int channel = chat->Channel();
	const int messages = static_cast<int>(chatHistory.messages.size());
	if (kaRemasteredHud::PresentsChat()) {
		if (up || down) {
			chat->ScrollMessages(up ? -7 : 7);
		} else if (topMost || bottomMost) {
			// Overshoots by the full count, and ScrollMessages stops at the oldest or newest
			// message.
			chat->ScrollMessages(topMost ? -messages : messages);
		}
		common->Printf("chatHistory: messages=%d back=%d following=%d channel=%d\n", messages, vlqchat::messagesBack,
			vlqchat::messagesBack == 0 ? 1 : 0, channel);
		return;
	}
	const int rowCount = static_cast<int>(chat->rows.size());
	const int page = chat->visibleLines - 1 > 1 ? chat->visibleLines - 1 : 1;
	if (up || down) {
		chatHistory.Scroll(chat->rows, chat->visibleLines, up ? -page : page);
	} else if ((topMost || bottomMost) && rowCount > 0) {
		chatHistory.Scroll(chat->rows, chat->visibleLines, topMost ? -rowCount : rowCount);
	}
	// Resolved after any scroll, so the printed row is the one the next frame starts with. It also
	// rewrites the anchor, even for status. Without rows it returns 0, hence the test before the
	// row is read.
	const size_t first = chatHistory.ResolveTop(chat->rows, chat->visibleLines);
	const unsigned long long serial = rowCount > 0 ? chat->rows[first].serial : 0;
	common->Printf("chatHistory: messages=%d rows=%d first=%d serial=%llu following=%d channel=%d\n", messages,
		rowCount, static_cast<int>(first), serial, chatHistory.following ? 1 : 0, channel);
}

void kaChatWindow::Input_f(const kaCmdArgs &args) {
	kaChatWindow *chat = activeChat;
	if (chat == nullptr) {
		common->Printf("chatInput: open message mode first\n");
		return;
	}
	// One handler serves two commands and tells them apart by the name they were called with.
	if (kaStr::Icmp(args.Argv(0), "chatCaret") == 0) {
		long value = 0;
		if (args.Argc() > 1) {
			errno = 0;
			value = std::strtol(args.Argv(1), nullptr, 10);
		}
		chat->ReadText();
		const long length = chat->text.Length();
		// strtol stops at its own limits for huge numbers and gives 0 for text without digits; the
		// clamp then keeps the caret inside the line.
		chat->cursorPos = static_cast<int>(value < 0 ? 0 : (value > length ? length : value));
	} else {
		const std::string input = args.Argc() > 1 ? args.Args(1) : "";
		// Typing stops at the window's limit; a console line must not get past it either, or Enter
		// would send what no player could have typed.
		if (static_cast<long long>(input.size()) > chat->maxChars) {
			common->Printf("chatInput: text longer than %d bytes\n", chat->maxChars);
			return;
		}
		// Without an argument the input is emptied. The caret goes to the end, as after typing the
		// line.
		chat->SetInput(input.c_str());
		chat->ReadText();
		chat->cursorPos = chat->text.Length();
	}
	if (chat->messageMode) {
		chat->PublishCaret();
	}
}
