#pragma once

// The arcade windows' world: the widget fixture's device context and recording render system, a
// legacy interface that notes every named event, and a session whose game sound world notes every
// sound played.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/common/Exception.h"
#include "engine/files/File_Memory.h"
#include "support/NullSession.h"
#include "support/RecordingSound.h"
#include "ui/widgets/WidgetFixture.h"
#include "ui/widgets/minigames/GameBearShootWindow.h"
#include "ui/widgets/minigames/GameBustOutWindow.h"
#include "ui/widgets/minigames/MinigameSaveCodec.h"

namespace minigameFixture {

class EventGui : public kaUserInterfaceLocal {
public:
	void HandleNamedEvent(const char *name) override {
		events.push_back(name);
		kaUserInterfaceLocal::HandleNamedEvent(name);
	}
	int Count(const char *name) const {
		int n = 0;
		for (const std::string &e : events) {
			n += e == name ? 1 : 0;
		}
		return n;
	}
	std::vector<std::string> events;
};

inline std::string Bits(float f) {
	uint32_t u;
	std::memcpy(&u, &f, 4);
	char text[16];
	std::snprintf(text, sizeof(text), "%08x", u);
	return text;
}

inline float FromBits(const std::string &hex) {
	const uint32_t u = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
	float f;
	std::memcpy(&f, &u, 4);
	return f;
}

// An uncompressed 32-bit TGA, rows from the top, of RGBA pixels.
inline std::string Tga(int width, int height, const std::vector<uint8_t> &rgba) {
	std::string out(18, '\0');
	out[2] = 2;
	out[12] = static_cast<char>(width & 0xFF);
	out[13] = static_cast<char>(width >> 8);
	out[14] = static_cast<char>(height & 0xFF);
	out[15] = static_cast<char>(height >> 8);
	out[16] = 32;
	out[17] = 0x28; // top-left origin, 8 alpha bits
	for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
		out.push_back(static_cast<char>(rgba[i + 2]));
		out.push_back(static_cast<char>(rgba[i + 1]));
		out.push_back(static_cast<char>(rgba[i]));
		out.push_back(static_cast<char>(rgba[i + 3]));
	}
	return out;
}

class MinigameFixture : public widgetFixture::WidgetFixture {
protected:
	void SetUp() override {
		WidgetFixture::SetUp();
		savedSession = session;
		sessionDouble.gameSoundWorld = &sounds;
		session = &sessionDouble;
	}
	void TearDown() override {
		events.SetDesktop(nullptr);
		session = savedSession;
		WidgetFixture::TearDown();
	}
	// Parses a desktop holding body into the event-noting interface (or another), at GUI time 1000.
	kaWindow *LoadGame(const std::string &body) { return LoadGameInto(events, body); }
	kaWindow *LoadGameInto(kaUserInterfaceLocal &into, const std::string &body) {
		into.SetSourceFile("guis/arcade.gui");
		into.SetTime(1000);
		kaWindow *desktop = new kaWindow(&dc, &into);
		into.SetDesktop(desktop);
		const std::string text = "Desktop { rect 0, 0, 640, 480 " + body + " }";
		kaParser src(text.c_str(), static_cast<int>(text.size()), "guis/arcade.gui",
			LEXER_NO_FATAL_ERRORS | LEXER_NO_STRING_CONCAT | LEXER_MULTI_CHAR_LITERALS | LEXER_BACKSLASH_STRING_CONCAT);
		EXPECT_TRUE(desktop->Parse(&src, true)) << Common().WarningLines();
		desktop->SetFlag(WINFLAG_DESKTOP);
		desktop->FixupParms();
		return desktop;
	}
	template <class T> T *Game(const char *name = "game") { return GameOf<T>(events, name); }
	template <class T> static T *GameOf(kaUserInterfaceLocal &in, const char *name = "game") {
		drawWin_t *found = in.GetDesktop()->FindChildByName(name);
		return found != nullptr ? dynamic_cast<T *>(found->win) : nullptr;
	}
	std::string StateOf(const char *key) const {
		const kaKeyValue *kv = events.State().FindKey(key);
		return kv != nullptr ? kv->Value().c_str() : "(absent)";
	}
	// One drawn frame of the window at GUI time t.
	void Frame(kaWindow *w, int t) {
		w->GetGui()->SetTime(t);
		w->Draw(t, 0.0f, 0.0f);
	}
	// The error a call raises, or "" when it raises none.
	template <class F> static std::string ErrorOf(F &&f) {
		try {
			f();
		} catch (const kaException &e) {
			return e.GetError();
		}
		return "";
	}

	EventGui events;
	NullSession sessionDouble;
	RecordingSoundWorld sounds;
	kaSession *savedSession = nullptr;
};

} // namespace minigameFixture
