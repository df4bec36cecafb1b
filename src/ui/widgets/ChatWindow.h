#pragma once

#include <cstdint>
#include <vector>

#include "ui/widgets/ChatHistory.h"
#include "ui/widgets/EditWindow.h"

class kaCmdArgs;
class kaCVar;
class kaMaterial;

extern kaCVar ui_chatScale;
extern kaCVar ui_chatWidth;
extern kaCVar ui_chatLines;
extern kaCVar ui_chatAlpha;
extern kaCVar ui_chatTime;
extern kaCVar ui_chatOffsetX;
extern kaCVar ui_chatOffsetY;

class kaChatWindow;

// What every chat window shares, for the whole process: the GUIs come and go, the chat stays.
namespace vlqchat {
extern History chatHistory;
// By channel: the GUI state "messagemode" as 0 or 1.
extern SentHistory sentHistory[2];
// The open message-mode window, or null.
extern kaChatWindow *activeChat;
// Messages back from the newest, while the remastered HUD presents the chat.
extern int messagesBack;
// Milliseconds of GUI time of the last line received or of message mode closing.
extern int lastMessageTime;
} // namespace vlqchat

/*
==============================================================
	kaChatWindow: the multiplayer chat the engine adds to the message-mode
	GUI (an input line over the recent history, with scrolling and a
	history of sent lines per channel) and to the multiplayer HUD (the
	recent history, shown for a while after each line, then faded).
==============================================================
*/
class kaChatWindow : public kaEditWindow {
public:
	// The window's own definition, read with the source name below.
	static const char DEFINITION[];
	static const char DEFINITION_SOURCE[];

	kaChatWindow(kaDeviceContext *dc, kaUserInterfaceLocal *gui, bool messageMode);
	~kaChatWindow() override;

	const char *HandleEvent(const sysEvent_s *event, bool *updateVisuals) override;
	void Activate(bool activate, kaStr &act) override;
	void Draw(int time, float x, float y) override;
	void RunNamedEvent(const char *eventName) override;

	// Empties the shared state: history, sent lines, the open window.
	static void Reset();
	void ScrollMessages(int delta);
	void SetInput(const char *text);
	void PublishCaret();
	void Reflow(float width, float scale);
	const char *HandleInput(const sysEvent_s *event, bool *updateVisuals);
	// The chat lines the game publishes, for a HUD laid out to the screen edges.
	void DrawRemasteredLines(const float edges[4]);

	// The console commands "chatHistory", and "chatInput" with "chatCaret".
	static void History_f(const kaCmdArgs &args);
	static void Input_f(const kaCmdArgs &args);

	bool messageMode;
	uint64_t reflowSerial;
	float reflowWidth;
	float reflowScale;
	int reflowScreenWidth;
	int reflowScreenHeight;
	std::vector<vlqchat::Row> rows;
	int visibleLines;
	int lastScrollTime;
	int lastScrollKey;
	bool tabLatch;
	kaStr unsentInputs[2];
	const kaMaterial *edgeMaterial;
	const kaMaterial *midMaterial;
	const kaMaterial *screenMaterial;

private:
	int Channel() const;
	int Now() const;
	// A scroll key: false when it repeats within the gate and is swallowed.
	bool AcceptScroll(int key);
	void ScrollBy(int messages, int rowsDelta);
};
