/*
 * Draws the diagnostic text that lies over the game, and the sized console text it is built on.
 * DrawOverlays starts at the top of the 640x480 screen and passes a running y through the sections
 * the cvars turn on, so a line drawn by one section pushes the next one down. Most sections format
 * printf-style lines, which are placed against the right edge and end up in
 * Con_DrawSizedStringExt, where bytes become glyphs. The frame-rate counter keeps its own state
 * between calls; the other figures are read from the memory, pacing and network code at draw time.
 */
#include <cstdarg>
#include <cstring>

#include "engine/common/CommonCVars.h"
#include "engine/common/CommonLocal.h"
#include "engine/console/ConsoleLocal.h"
#include "engine/frame/PresentationFrame.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/usercmd/UsercmdGen.h"
#include "engine/session/FramePacing.h"
#include "engine/session/Session.h"
#include "engine/session/SessionLocal.h"
#include "lib/dict/LangDict.h"
#include "lib/memory/Heap.h"
#include "platform/Sys.h"
#include "renderer/system/RenderSystem.h"

extern kaCVar com_latencyFlash;

// Walks the text once, advancing s by bytes and x by glyphs, so a colour escape or a multi-byte
// character does not leave a gap. Null text draws nothing, and the colour is then left untouched.
void Con_DrawSizedStringExt(float x, float y, float w, float h, const char *text, const kaVec4 &color,
                            bool forceColor) {
	if (renderSystem == nullptr || text == nullptr) {
		return;
	}
	renderSystem->SetColor(color);
	const char *end = text + std::strlen(text);
	const char *s = text;
	while (s < end) {
		kaVec4 escapeColor(1.0f, 1.0f, 1.0f, 1.0f);
		bool reset = false;
		const int escape = kaStr::ColorEscapeLength(s, &escapeColor, &reset);
		if (escape > 0) {
			if (!forceColor) {
				if (reset) {
					renderSystem->SetColor(colorWhite);
				} else {
					// Only the red, green and blue of an escape count; the alpha is white's, not
					// that of the color argument.
					escapeColor.w = colorWhite.w;
					renderSystem->SetColor(escapeColor);
				}
			}
			// The escape is stepped over even with forceColor, which ignores its colour but must
			// not print its characters.
			s += escape;
			continue;
		}
		const unsigned char b = static_cast<unsigned char>(*s);
		int glyph = b;
		int used = 1;
		if (b >= 0x80) {
			uint32_t codePoint = 0;
			used = LangDict_NextCodePoint(s, static_cast<int>(end - s), &codePoint);
			// At least one byte is consumed whatever the decoder answers, otherwise the loop would
			// never reach the end.
			if (used < 1) {
				used = 1;
			}
			uint8_t byte = 0;
			const char *fold = nullptr;
			// An exact character-set byte is preferred, then an ASCII look-alike, then '?'. Only
			// the first letter of a fold is used, so one code point fills one cell.
			if (LangDict_ByteForCodePoint(codePoint, &byte)) {
				glyph = byte;
			} else if ((fold = LangDict_AsciiFoldForCodePoint(codePoint)) != nullptr && fold[0] != '\0') {
				glyph = static_cast<unsigned char>(fold[0]);
			} else {
				glyph = '?';
			}
		}
		s += used;
		localConsole.DrawGlyph(x, y, w, h, glyph);
		x += w;
	}
	// Later draws start from white, not from the last escape's colour.
	renderSystem->SetColor(colorWhite);
}

// Formats into the 1024-byte line the overlays share; the length is the formatter's count.
static int FormatOverlayLine(char (&text)[1024], const char *fmt, va_list args) {
	int length = kaStr::vsnPrintf(text, sizeof(text), fmt, args);
	if (length < 0) {
		// Cut short: place what was kept, not a length of -1 that would push it off the screen.
		length = static_cast<int>(std::strlen(text));
	}
	return length;
}

// Leaves half a glyph free at the right edge: with w = 4 and 10 characters, x = 640 - 2 - 40 = 598
// and the text ends at 638.
static void DrawRightAligned(float y, float w, const char *text, int length) {
	const float x = 640.0f - w / 2.0f - static_cast<float>(length) * w;
	Con_DrawSizedStringExt(x, y + 1.0f, w, 8.0f, text, colorWhite, true);
}

void SCR_DrawTextRightAlign(float &y, const char *fmt, ...) {
	char text[1024];
	va_list args;
	va_start(args, fmt);
	const int length = FormatOverlayLine(text, fmt, args);
	va_end(args);
	DrawRightAligned(y, localConsole.GetCharWidth() / 2.0f, text, length);
	// The 8-high glyphs sit 1 below y, so a step of 10 leaves 2 between lines.
	y += 10.0f;
}

void SCR_DrawTextLeftAlign(float &y, const char *fmt, ...) {
	char text[1024];
	va_list args;
	va_start(args, fmt);
	FormatOverlayLine(text, fmt, args);
	va_end(args);
	const float w = localConsole.GetCharWidth();
	Con_DrawSizedStringExt(0.0f, y + 2.0f, w, 16.0f, text, colorWhite, true);
	y += 20.0f;
}

// Counts frames over windows of at least 250 ms and shows the last finished window's rate, which
// keeps the number readable. For example, 15 frames in 250 ms give 60fps.
float SCR_DrawFPS(float y) {
	static double windowStart = 0.0;
	static int windowFrames = 0;
	static int fps = -1;

	const double rate = Sys_ClockTicksPerSecond();
	if (rate > 0.0) {
		const double now = Sys_GetClockTicks();
		// The first call, or a clock that ran backwards, only opens a new window and draws no
		// number in that frame.
		if (windowStart <= 0.0 || now < windowStart) {
			windowStart = now;
			windowFrames = 0;
		} else {
			windowFrames++;
			const double elapsedMsec = (now - windowStart) * 1000.0 / rate;
			if (elapsedMsec >= 250.0) {
				fps = static_cast<int>(windowFrames * 1000.0 / elapsedMsec + 0.5);
				windowStart = now;
				windowFrames = 0;
			}
			// fps stays -1 until the first window closes, so no made-up rate appears.
			if (fps >= 0) {
				char text[32];
				const int length = kaStr::snPrintf(text, sizeof(text), "%ifps", fps);
				DrawRightAligned(y, localConsole.GetWideCharWidth() / 2.0f, text, length);
			}
		}
	}
	// The row is reserved even when nothing was drawn, so the lines below do not jump once the
	// number appears.
	return y + 10.0f;
}

float SCR_DrawMemoryUsage(float y) {
	memoryStats_t process = {};
	Mem_GetProcessStats(process);
	SCR_DrawTextRightAlign(y, "live allocations: %d blocks, %.1f MB", process.blockCount,
	                       static_cast<double>(process.totalBytes) / 1048576.0);
	memoryStats_t allocs = {};
	memoryStats_t frees = {};
	Mem_GetFrameStats(allocs, frees);
	SCR_DrawTextRightAlign(y, "frame alloc: %d, %.0f kB  frame free: %d, %.0f kB", allocs.blockCount,
	                       static_cast<double>(allocs.totalBytes) / 1024.0, frees.blockCount,
	                       static_cast<double>(frees.totalBytes) / 1024.0);
	// Must follow the read above, or the frame figures would be lost before they are shown.
	Mem_ClearFrameStats();
	return y;
}

float SCR_DrawFramePacing(float y) {
	const velmorFramePacingStats_t &stats = Session_FramePacingStats();
	if (!stats.valid) {
		SCR_DrawTextRightAlign(y, "frame pacing: collecting samples");
		return y;
	}
	const char *mode = Session_FramePacingBoundName(stats.bound);
	const char *game = stats.networkGame ? "MP" : "SP";
	if (stats.presentationCap > 0) {
		SCR_DrawTextRightAlign(y, "frame pacing = %s (%s, r_swapInterval=%d, com_maxfps=%d)", mode, game,
		                       stats.swapInterval, stats.presentationCap);
	} else {
		SCR_DrawTextRightAlign(y, "frame pacing = %s (%s, r_swapInterval=%d)", mode, game, stats.swapInterval);
	}
	const velmorAsyncTimingStats_t &async = stats.asyncTiming;
	SCR_DrawTextRightAlign(y, "present avg = %.2f ms (%.1f Hz), last = %.2f ms, async avg = %.2f ms (%.1f Hz)",
	                       stats.presentMsec, stats.presentHz, stats.lastFrameMsec, async.meanDeltaMsec,
	                       async.ticsPerSecond);
	const float p50 = Session_GetFramePacingPercentileMsec(stats, 50);
	const float p95 = Session_GetFramePacingPercentileMsec(stats, 95);
	const float p99 = Session_GetFramePacingPercentileMsec(stats, 99);
	SCR_DrawTextRightAlign(
	    y, "interval p50/p95/p99/max = %.2f/%.2f/%.2f/%.2f ms, display %.1f Hz, limiter late p95 = %.3f ms", p50, p95,
	    p99, stats.maxFrameMsec, stats.refreshHz, velMor_GetPresentationThrottleLatenessP95());
	// The budget line appears only for a cap of exactly 240, and both limits must hold: p95 = 4.5
	// with p99 = 6.4 is "missed". The limits are repeated as literals in the printed text, so
	// change both places together.
	if (stats.presentationCap == 240) {
		const bool met = p95 <= 4.6f && p99 <= 6.3f;
		SCR_DrawTextRightAlign(y, "%d Hz budget p95 <= %.2f, p99 <= %.2f ms: %s", 240, 4.6, 6.3,
		                       met ? "met" : "missed");
	}
	SCR_DrawTextRightAlign(y, "async jitter = %.2f ms, min/max = %d/%d ms, async work = %.2f ms",
	                       async.meanAbsDeviationMsec, async.minDeltaMsec, async.maxDeltaMsec, async.meanDurationMsec);
	SCR_DrawTextRightAlign(y, "tic delta/frame avg = %.2f (last %d), game tics/frame avg = %.2f (last %d)",
	                       stats.ticDeltaPerFrame, stats.lastTicDelta, stats.gameTicsPerFrame, stats.lastGameTics);
	SCR_DrawTextRightAlign(y, "wait req = %d ms, actual = %d ms, overshoot avg = %.2f ms, wake jitter avg = %.2f ms",
	                       stats.plannedWaitMsec, stats.actualWaitMsec, stats.waitOvershootMsec, stats.wakeJitterMsec);
	return y;
}

float SCR_DrawAsyncStats(float y) {
	const kaAsyncServer &server = kaAsyncNetwork::server;
	const kaAsyncClient &client = kaAsyncNetwork::client;
	// The server is tested first; if both are active, only its figures show.
	if (server.IsActive()) {
		SCR_DrawTextRightAlign(y, "server delay = %d msec", server.GetDelay());
		// The shift divides by 1024: 20480 shows as 20.
		SCR_DrawTextRightAlign(y, "total outgoing rate = %d KB/s", server.GetOutgoingRate() >> 10);
		SCR_DrawTextRightAlign(y, "total incoming rate = %d KB/s", server.GetIncomingRate() >> 10);
		for (int i = 0; i < kaAsyncServer::MAX_CLIENTS; i++) {
			const int outRate = server.GetClientOutgoingRate(i);
			const int inRate = server.GetClientIncomingRate(i);
			// A rate of -1 in either direction leaves the client's row out.
			if (outRate != -1 && inRate != -1) {
				SCR_DrawTextRightAlign(y, "client %d: out rate = %d B/s (% -2.1f%%), in rate = %d B/s (% -2.1f%%)", i,
				                       outRate, server.GetClientOutgoingCompression(i), inRate,
				                       server.GetClientIncomingCompression(i));
			}
		}
		kaStr message;
		server.GetAsyncStatsAvgMsg(message);
		SCR_DrawTextRightAlign(y, "%s", message.c_str());
	} else if (client.IsActive()) {
		const int outRate = client.GetOutgoingRate();
		const int inRate = client.GetIncomingRate();
		if (outRate != -1 && inRate != -1) {
			SCR_DrawTextRightAlign(y, "out rate = %d B/s (% -2.1f%%), in rate = %d B/s (% -2.1f%%)", outRate,
			                       client.GetOutgoingCompression(), inRate, client.GetIncomingCompression());
		}
		// The cast drops any fraction and matches the %d, since variadic arguments are not
		// converted to fit the format.
		SCR_DrawTextRightAlign(y, "packet loss = %d%%, client prediction = %d",
		                       static_cast<int>(client.GetIncomingPacketLoss()), client.GetPrediction());
		SCR_DrawTextRightAlign(y, "predicted frames: %d", client.GetPredictedFrames());
	}
	return y;
}

// Nothing to show about sound decoders; the running position is kept so later lines stay below
// the ones already drawn.
float SCR_DrawSoundDecoders(float y) { return y; }

void kaConsoleLocal::DrawOverlays() {
	if (renderSystem == nullptr) {
		return;
	}
	float y = 0.0f;
	const int showFPS = com_showFPS.GetInteger();
	// A value of 2 shows the rate everywhere, menus included; other positive values need a running
	// map and no active GUI.
	if (showFPS == 2 || (showFPS > 0 && sessLocal.IsMapRunning() && session != nullptr && !session->IsGUIActive())) {
		y = SCR_DrawFPS(0.0f);
	}
	if (com_showFramePacing.GetInteger() > 0) {
		y = SCR_DrawFramePacing(y);
	}
	if (com_showMemoryUsage.GetBool()) {
		y = SCR_DrawMemoryUsage(y);
	}
	if (com_showAsyncStats.GetBool()) {
		y = SCR_DrawAsyncStats(y);
	}
	if (com_showSoundDecoders.GetBool()) {
		y = SCR_DrawSoundDecoders(y);
	}
	if (procFileOutOfDate) {
		SCR_DrawTextRightAlign(y, "PROC");
	}
	// The AAS notice is held back while a network client or server is active; PROC is not.
	if (!kaAsyncNetwork::client.IsActive() && !kaAsyncNetwork::server.IsActive() && aasFileOutOfDate) {
		SCR_DrawTextRightAlign(y, "AAS");
	}
	// The consume call stands first so that it runs even with the cvar off. Swapped,
	// short-circuiting would skip it.
	if (Usercmd_ConsumeLatencyFlash() && com_latencyFlash.GetBool()) {
		renderSystem->SetColor(colorWhite);
		// Covers the left 64 units, a tenth of the screen's width, at full height.
		renderSystem->DrawStretchPic(0, 0, 64, 480, 0, 0, 1, 1, whiteMaterial);
		Usercmd_NoteLatencyFlashDrawn();
		if (com_developer.GetBool()) {
			common->Printf("latencyFlash: drawn at %d ms\n", Sys_Milliseconds());
		}
	}
}
