// The multiplayer chat's histories under what the game module and the player hand them: the bytes
// are a sequence of operations (receive a line cut from the bytes, team or not, through the
// history or the window's "chatLine"; commit and recall sent lines; scroll; wrap the rows at a
// width and scale from the bytes; reset), run against the history and a message-mode chat window
// over a measuring device context. After each step: at most 64 messages and 32 sent lines a
// channel, stored lines valid UTF-8 whenever their input was, every row naming a message it was
// wrapped from, and the scroll anchor resolving to a row.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "platform/EventQueue.h"
#include "ui/dc/DeviceContext.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/retained/text/TextInput.h"
#include "ui/widgets/ChatWindow.h"
#include "ui/window/Window.h"

#include "FuzzSupport.h"
#include "GuiFuzzDoubles.h"

namespace {

struct state_t {
	CountingRender render;
	kaDeviceContext dc;
	state_t() { FuzzInitDeviceContext(dc, &render); }
};

struct reader_t {
	const uint8_t *data;
	size_t size;
	size_t at = 0;
	bool Done() const { return at >= size; }
	uint8_t Byte() { return at < size ? data[at++] : 0; }
	// A line taken from the bytes that follow, up to 6,000 bytes long.
	std::string Text() {
		const size_t want = static_cast<size_t>(Byte()) * 24 + Byte();
		const size_t left = size - at;
		const size_t n = want < left ? want : left;
		std::string text(reinterpret_cast<const char *>(data) + at, n);
		at += n;
		return text;
	}
};

bool Utf8(const std::string &text) {
	std::string error;
	return velmor::ui::ValidateTextInputUtf8(text, error);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1u << 15)) {
		return 0;
	}
	static bool started = [] {
		FuzzStartConsole();
		return true;
	}();
	(void)started;
	common = &fuzzCommon;
	kaLib::common = &fuzzCommon;
	static state_t *state = new state_t();

	kaUserInterfaceLocal *gui = new kaUserInterfaceLocal(false);
	kaWindow *desktop = new kaWindow(&state->dc, gui);
	gui->SetDesktop(desktop);
	kaChatWindow *chat = new kaChatWindow(&state->dc, gui, true);
	desktop->InsertChild(chat, nullptr);
	gui->SetActive(true);
	kaStr act;
	chat->Activate(true, act);
	kaChatWindow::Reset();
	vlqchat::activeChat = chat;

	vlqchat::History &history = vlqchat::chatHistory;
	// Whether each serial's line was valid UTF-8 as it came.
	std::map<uint64_t, bool> validInput;
	int time = 1000;
	reader_t in{data, size};
	while (!in.Done()) {
		const uint8_t op = in.Byte();
		const int channel = op & 1;
		switch ((op >> 1) % 8) {
		case 0:
		case 1: {
			const std::string text = in.Text();
			const bool team = (op & 0x40) != 0;
			const std::string line = team && (op & 0x80) != 0 ? "^2name^0: " + text : text;
			const uint64_t before = history.serial;
			if ((op >> 1) % 8 == 0) {
				history.Append(line, team);
			} else {
				gui->SetStateString("chatline", line.c_str());
				gui->SetStateBool("chatteam", team);
				chat->RunNamedEvent("chatLine");
			}
			if (history.serial != before) {
				// The state keys are C strings: what the window appended ends at a zero byte.
				const std::string kept = (op >> 1) % 8 == 0 ? line : std::string(line.c_str());
				validInput[history.serial] = Utf8(kept);
			}
			break;
		}
		case 2:
			vlqchat::sentHistory[channel].Commit(in.Text());
			break;
		case 3: {
			const std::string recalled = vlqchat::sentHistory[channel].Recall((op & 0x40) != 0 ? 1 : -1, in.Text());
			Check(recalled.size() <= 6000);
			break;
		}
		case 4: {
			const int visible = in.Byte() % 20;
			const int delta = static_cast<int8_t>(in.Byte());
			history.Scroll(chat->rows, visible, delta);
			break;
		}
		case 5: {
			const float width = 1.0f + static_cast<float>(in.Byte()) * 2.5f;
			const float scale = 0.05f + static_cast<float>(in.Byte()) / 128.0f;
			Guarded([&] { chat->Reflow(width, scale); });
			for (const vlqchat::Row &row : chat->rows) {
				bool found = false;
				for (const vlqchat::Message &m : history.messages) {
					if (m.serial == row.serial) {
						// The display text of a team line holds five bytes of colour more.
						Check(row.offset <= m.text.size() + 5);
						found = true;
						break;
					}
				}
				Check(found);
			}
			break;
		}
		case 6:
			time += in.Byte() * 4;
			gui->SetTime(time);
			if ((op & 0x40) != 0) {
				// The lines a wide HUD's game module publishes, drawn inside the edges.
				const int line = in.Byte() % 8;
				const std::string prefix = "vlq_chat" + std::to_string(line) + "_";
				gui->SetStateBool((prefix + "live").c_str(), true);
				gui->SetStateInt((prefix + "kind").c_str(), in.Byte() % 4);
				gui->SetStateInt((prefix + "team").c_str(), static_cast<int8_t>(in.Byte()));
				gui->SetStateString((prefix + "alpha").c_str(), std::to_string(in.Byte() / 100.0).c_str());
				gui->SetStateString((prefix + "name").c_str(), in.Text().c_str());
				gui->SetStateString((prefix + "text").c_str(), in.Text().c_str());
				const float edges[4] = {static_cast<float>(static_cast<int8_t>(in.Byte())), static_cast<float>(in.Byte()),
					static_cast<float>(static_cast<int8_t>(in.Byte())), static_cast<float>(in.Byte())};
				gui->SetHudGroupScale(0.5f + static_cast<float>(in.Byte()) / 128.0f);
				Guarded([&] { chat->DrawRemasteredLines(edges); });
				Check(state->dc.groupScale == 1.0f && state->dc.groupPivot[0] == 0.0f);
			} else {
				Guarded([&] { desktop->Redraw(0.0f, 0.0f); });
			}
			Check(state->dc.ClipRects().Num() == 0);
			break;
		default:
			if ((op & 0x40) != 0) {
				kaChatWindow::Reset();
				vlqchat::activeChat = chat;
				validInput.clear();
			} else {
				sysEvent_s ev{};
				ev.evType = SE_KEY;
				ev.evValue = in.Byte();
				ev.evValue2 = (op & 0x80) != 0 ? 1 : 0;
				gui->SetTime(time += 10);
				Guarded([&] { chat->HandleEvent(&ev, nullptr); });
			}
			break;
		}
		Check(history.messages.size() <= vlqchat::History::MAX_MESSAGES);
		for (const vlqchat::SentHistory &sent : vlqchat::sentHistory) {
			Check(sent.entries.size() <= vlqchat::SentHistory::MAX_ENTRIES);
			Check(sent.cursor <= sent.entries.size());
		}
		for (const vlqchat::Message &m : history.messages) {
			Check(m.text.size() <= vlqchat::History::MAX_TEXT);
			auto it = validInput.find(m.serial);
			Check(it == validInput.end() || !it->second || Utf8(m.text));
		}
		if (!chat->rows.empty()) {
			const size_t top = history.ResolveTop(chat->rows, chat->visibleLines);
			Check(top < chat->rows.size());
			Check(history.anchorSerial == chat->rows[top].serial && history.anchorOffset == chat->rows[top].offset);
		}
		Check(vlqchat::messagesBack >= 0);
	}
	delete gui;
	kaChatWindow::Reset();
	return 0;
}
