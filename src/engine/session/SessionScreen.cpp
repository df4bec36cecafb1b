// What the session puts on the screen each frame, the fades between pictures, and which sound
// world is heard.

#include "engine/session/SessionScreen.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/common/Common.h"
#include "engine/common/CommonCVars.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/GameModule.h"
#include "engine/console/Console.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/frame/PresentationFrame.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/usercmd/UsercmdGen.h"
#include "engine/session/SessionCVars.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/loading/LoadingPresentation.h"
#include "engine/session/loading/SessionLoadingBackground.h"
#include "game/Game.h"
#include "lib/dict/LangDict.h"
#include "lib/text/CmdArgs.h"
#include "platform/SDLWindow.h"
#include "platform/Sys.h"
#include "renderer/system/RenderSystem.h"
#include "sound/SoundSystem.h"
#include "ui/RetainedCVars.h"
#include "ui/SessionScreenMenus.h"
#include "ui/UserInterface.h"
#include "ui/retained/RetainedUI.h"
#include "ui/settings/SettingsService.h"
#include "vr/VRSystem.h"

namespace {

// Draws the session's frame and decides which sound world is heard. UpdateScreen opens a render
// frame, lets Draw pick one main layer and stack the overlays on it, then submits the result.
// StartWipe sets up either a timed fade to black or a wipe over a captured image, DrawWipeModel
// paints its current state in each Draw, and CompleteWipe keeps presenting frames until it has run
// out. The sound functions choose a world from the screen in front and pass it through the window
// focus check. The drawingFrame flag keeps frames from nesting.
constexpr float VIRTUAL_WIDTH = 640.0f;
constexpr float VIRTUAL_HEIGHT = 480.0f;
constexpr int RETAINED_FADE_MSEC = 240;
constexpr int RETAINED_FADE_REDUCED_MSEC = 80;
constexpr int MAIN_MENU_FADE_MSEC = 350;
// A map change waits for its wipe, so a huge com_wipeSeconds would hold the engine for years.
constexpr int WIPE_MAX_MSEC = 5000;
// The menu opens by itself once nothing else has been on screen for longer than this.
constexpr int STARTUP_MENU_DELAY_MSEC = 2999;
constexpr int CMD_GRAPH_TICS = 60;
constexpr float GLYPH_CELL = 0.0625f;

// The overlay's lines; the first one sets the character size, so it must have visible characters.
const char *const dukeLines[3] = {"I AM THE DUKE", "", "CHEAT ACTIVE"};

int TicNumber() {
	return com_ticNumber.load();
}

// Fades, wipes and the start-up delay read time through these pointers, so replacing them drives
// all of those without waiting for real time.
int (*screenClock)() = Sys_Milliseconds;
int (*screenTicNumber)() = TicNumber;
void (*screenSleep)(int msec) = Sys_Sleep;

// Real time is preferred, and com_frameTime serves while no positive real time has been set.
int ScreenFrameTime() {
	return com_frameRealTime > 0 ? com_frameRealTime : com_frameTime;
}

bool CVarBool(const char *name) {
	return cvarSystem != nullptr && cvarSystem->GetCVarBool(name);
}

void ScreenBeginPacedFrame() { Session_BeginPacedFrame(screenClock); }

const kaMaterial *FindMaterial(const char *name, bool makeDefault = true) {
	return declManager != nullptr ? declManager->FindMaterial(name, makeDefault) : nullptr;
}

void Redraw(kaUserInterface *gui, int time) {
	if (gui != nullptr) {
		gui->Redraw(time, true);
	}
}

// Black over the whole virtual screen.
void FillBlack() {
	renderSystem->SetColor4(0.0f, 0.0f, 0.0f, 1.0f);
	renderSystem->DrawStretchPic(0.0f, 0.0f, VIRTUAL_WIDTH, VIRTUAL_HEIGHT, 0.0f, 0.0f, 1.0f, 1.0f,
	                             FindMaterial("_white"));
}

// Switches 2-D drawing to the whole render target and restores the caller's choice afterwards.
class FullTargetScope {
public:
	// The caller's setting is read before it is changed, so nested scopes unwind to the right
	// value. Keep the object alive until the last draw call that needs the full target.
	FullTargetScope() : saved(renderSystem->GetUseUIViewportFor2D()) { renderSystem->SetUseUIViewportFor2D(false); }
	~FullTargetScope() { renderSystem->SetUseUIViewportFor2D(saved); }
	FullTargetScope(const FullTargetScope &) = delete;
	FullTargetScope &operator=(const FullTargetScope &) = delete;

private:
	bool saved;
};

} // namespace

// Null restores the default for that one function, so a call with three nulls undoes an override.
void Session_OverrideScreenClock(int (*milliseconds)(), int (*ticNumber)(), void (*sleep)(int msec)) {
	screenClock = milliseconds != nullptr ? milliseconds : Sys_Milliseconds;
	screenTicNumber = ticNumber != nullptr ? ticNumber : TicNumber;
	screenSleep = sleep != nullptr ? sleep : Sys_Sleep;
}

/*
==============================================================
	Small characters and the render crop
==============================================================
*/

int Session_CountVisibleSmallChars(const char *text) {
	// Colour escapes take no cell on screen and are skipped, while spaces count: "I AM THE DUKE"
	// gives 13. Null text counts as empty.
	if (text == nullptr) {
		return 0;
	}
	int count = 0;
	for (const char *s = text; *s != '\0';) {
		const int escape = kaStr::ColorEscapeLength(s);
		if (escape > 0) {
			s += escape;
			continue;
		}
		count++;
		s++;
	}
	return count;
}

void Session_DrawScaledSmallString(float x, float y, float w, float h, const char *text, const kaVec4 &color,
                                   bool forceColor, const kaMaterial *material) {
	if (renderSystem == nullptr || text == nullptr) {
		return;
	}
	renderSystem->SetColor(color);
	float penX = x;
	for (const char *s = text; *s != '\0';) {
		// Preset to the base colour, which is also what a reset escape returns to.
		kaVec4 escapeColor = color;
		bool reset = false;
		const int escape = kaStr::ColorEscapeLength(s, &escapeColor, &reset);
		if (escape > 0) {
			if (!forceColor) {
				kaVec4 next = reset ? color : escapeColor;
				// An escape changes the hue only. The caller's alpha is kept, so faded text stays
				// faded.
				next.w = color.w;
				renderSystem->SetColor(next);
			}
			// The escape is stepped over even under forceColor, so its characters are not drawn
			// and the pen does not move.
			s += escape;
			continue;
		}
		// Bytes above 127 have cells of their own in the lower half of the atlas.
		const int code = static_cast<unsigned char>(*s);
		if (code != ' ') {
			// The atlas has 16 by 16 cells, with the column in the low four bits and the row in
			// the high four. 'A' is 65, so column 1 and row 4 give s1 = 0.0625 and t1 = 0.25.
			const float s1 = static_cast<float>(code % 16) * GLYPH_CELL;
			const float t1 = static_cast<float>(code / 16) * GLYPH_CELL;
			renderSystem->DrawStretchPic(penX, y, w, h, s1, t1, s1 + GLYPH_CELL, t1 + GLYPH_CELL, material);
		}
		// Spaces skip the draw call but still advance the pen by a full cell.
		penX += w;
		s++;
	}
	// The colour is renderer state, so it is set back to white for whoever draws next.
	renderSystem->SetColor(colorWhite);
}

sessionRenderCropGuard_t::~sessionRenderCropGuard_t() {
	UnCrop();
}

void sessionRenderCropGuard_t::Crop(int width, int height, bool makePowerOfTwo, bool forceDimensions) {
	if (renderSystem == nullptr) {
		return;
	}
	renderSystem->CropRenderSize(width, height, makePowerOfTwo, forceDimensions);
	cropped = true;
}

void sessionRenderCropGuard_t::UnCrop() {
	// The flag makes a second call harmless, so an explicit UnCrop followed by the destructor
	// undoes the crop once. A guard keeps track of one crop at a time.
	if (cropped && renderSystem != nullptr) {
		renderSystem->UnCrop();
	}
	cropped = false;
}

/*
==============================================================
	Frames
==============================================================
*/

void kaSessionLocal::UpdateScreen(bool releaseMouse) {
	// Without a render system there is no frame to draw into.
	if (IsDedicatedServer() || drawingFrame || renderSystem == nullptr) {
		return;
	}
	// Anything called during the frame that asks for another screen update now returns at once
	// from the check above, until the flag is cleared at the end.
	drawingFrame = true;
	if (releaseMouse) {
		Sys_GrabMouseCursor(false);
	}
	renderSystem->SetLoadingScreenSwapIntervalBypass(mapChangeLoading);

	UI_SettingsRenderFrame settingsFrame;
	const double frameBegin = LoadingPresentation_Now();
	if (vrSystem != nullptr) {
		vrSystem->BeginFrame();
	}
	renderSystem->BeginFrame(renderSystem->GetScreenWidth(), renderSystem->GetScreenHeight());

	Draw();
	if (vrSystem != nullptr) {
		vrSystem->DrawMenuPointer();
	}
	// Submitting has to come before EndFrame and Presented after it, so the two calls bracket the
	// hand-over of the frame.
	settingsFrame.Submitting();

	if (com_speeds.GetBool()) {
		renderSystem->EndFrame(&time_frontend, &time_backend);
	} else {
		renderSystem->EndFrame(nullptr, nullptr);
	}

	settingsFrame.Presented();
	RetainedUI_FrameSubmitted();
	LoadingPresentation_Presented(frameBegin, LoadingPresentation_Now());
	if (vrSystem != nullptr) {
		vrSystem->EndFrame();
	}
	drawingFrame = false;
}

void kaSessionLocal::Draw() {
	// Consecutive recorded frames of a render demo have consecutive draw numbers.
	sessionDrawCount++;
	if (renderSystem == nullptr) {
		return;
	}

	// A screen that belongs to a menu or a map ends the start-up view.
	if (foregroundGui != nullptr || mapRunning) {
		RetainedUI_EndInitialization();
	}

	// A renderer restart lost the uploaded background.
	Session_RestoreLoadingBackgroundAfterVideoRestart();

	const int time = ScreenFrameTime();
	if (demoMenuGUI != nullptr && (IsDemoPlaybackActive() || foregroundGui == demoMenuGUI)) {
		UpdateDemoMenuGui();
	}

	// Returns false when no view was drawn, whether for lack of a map, game or local client or
	// because drawing is skipped. Callers use that to paint black instead of leaving the layer
	// empty.
	const auto drawGameView = [this]() {
		if (!mapRunning || com_skipGameDraw.GetBool() || game == nullptr) {
			return false;
		}
		const int client = GetLocalClientNum();
		return client >= 0 && game->DrawView(client, false);
	};
	const auto drawDemoView = [this]() {
		if (gameRenderWorld != nullptr) {
			gameRenderWorld->RenderScene(&renderDemoView);
		}
		renderSystem->DrawDemoPics();
	};

	// The main layer: the first of these that holds the screen.
	bool fallbackDrawn = false;
	bool gameLayer = false;
	// Loading comes before any menu or game view. Of the foreground screens only a message box is
	// drawn over it.
	if (mapChangeLoading) {
		Redraw(loadingGui, time);
		if (foregroundGui != nullptr && foregroundGui == messageGui) {
			Redraw(messageGui, time);
		}
	} else if (testGui != nullptr) {
		// The game view is drawn only when the cvar asks for it. If it is off, or the view fails,
		// black goes under the test screen.
		if (!(ui_testGuiInGame.GetBool() && drawGameView())) {
			FillBlack();
		}
		Redraw(testGui, time);
	} else if (foregroundGui != nullptr) {
		kaUserInterface *gui = foregroundGui;
		// A message box does not own the whole picture, so the screen it will return to is drawn
		// beneath it first.
		if (gui == messageGui) {
			if (messageRestoreGui != nullptr && messageRestoreGui == mainMenuGui && retainedHomeGui != nullptr) {
				DrawRetainedHome(time);
			} else {
				Redraw(messageRestoreGui, time);
			}
		}
		if (gui == takeNotesGui && !com_skipGameDraw.GetBool()) {
			drawGameView();
		} else if (gui == demoMenuGUI && playbackDemo != nullptr) {
			// Settings and any screen whose "gameDraw" state is at least 1 in magnitude show the
			// running game behind them.
			drawDemoView();
		} else if (gui == systemSettingsGui || std::fabs(gui->GetStateFloat("gameDraw", "0")) >= 1.0f) {
			if (!drawGameView()) {
				FillBlack();
			}
		}

		WarmRetainedPages();
		if (RetainedPageActive()) {
			DrawRetainedPageHome(time);
		}
		if (retainedHomeGui != nullptr && gui == mainMenuGui) {
			DrawRetainedHome(time);
		} else if (RetainedMultiplayerCovers()) {
			// The covered screen is not drawn here, so its time events are run explicitly to keep
			// its timed scripts going.
			UI_RunTimeEvents(gui, time);
			Redraw(retainedMultiplayerGui, time);
		} else {
			Redraw(gui, time);
			gui->DrawCursor();
		}

		if (gui == mainMenuGui && mainMenuFadeActive) {
			float alpha = 1.0f;
			// While held, the menu stays fully black and no start time is taken.
			if (!mainMenuFadeHeld) {
				const int now = screenClock();
				// The clock starts on the first frame after the hold, so time spent holding does
				// not shorten the fade. At 175 of 350 ms alpha is 0.5, and at 350 the fade
				// switches itself off.
				if (mainMenuFadeStartMsec < 0) {
					mainMenuFadeStartMsec = now;
				}
				const int elapsed = std::max(0, now - mainMenuFadeStartMsec);
				alpha = 1.0f - static_cast<float>(elapsed) / static_cast<float>(MAIN_MENU_FADE_MSEC);
				if (elapsed >= MAIN_MENU_FADE_MSEC) {
					mainMenuFadeActive = false;
					mainMenuFadeStartMsec = -1;
				}
			}
			if (alpha > 0.0f) {
				FullTargetScope fullTarget;
				renderSystem->SetColor4(0.0f, 0.0f, 0.0f, alpha);
				renderSystem->DrawStretchPic(0.0f, 0.0f, static_cast<float>(renderSystem->GetScreenWidth()),
				                             static_cast<float>(renderSystem->GetScreenHeight()), 0.0f, 0.0f, 1.0f,
				                             1.0f, solidWhiteMaterial);
			}
		}
	} else if (playbackDemo != nullptr) {
		drawDemoView();
	} else if (mapRunning) {
		gameLayer = true;
		const int start = screenClock();
		const bool drawn = drawGameView();
		// Adds up over frames and counts the time of a failed view too.
		time_gameDraw += screenClock() - start;
		if (!drawn) {
			FillBlack();
		}
		if (recordingDemo != nullptr) {
			EndRenderDemoRecordFrame();
		}
		Redraw(retainedMultiplayerOverlayGui, time);
	} else {
		fallbackDrawn = true;
		const kaLangDict *language = common != nullptr ? common->GetLanguageDict() : nullptr;
		// Without a dictionary the string key itself is passed as the text.
		const char *text = language != nullptr ? language->GetString("#str_104351") : "#str_104351";
		if (!RetainedUI_DrawInitialization(text)) {
			renderSystem->SetColor4(24.0f / 255.0f, 26.0f / 255.0f, 8.0f / 255.0f, 1.0f);
			renderSystem->DrawStretchPic(0.0f, 0.0f, VIRTUAL_WIDTH, VIRTUAL_HEIGHT, 0.0f, 0.0f, 1.0f, 1.0f,
			                             solidWhiteMaterial);
			const kaMaterial *splash = FindMaterial("gfx/splashScreen", false);
			if (splash != nullptr) {
				float x = 0.0f;
				float y = 0.0f;
				float w = VIRTUAL_WIDTH;
				float h = VIRTUAL_HEIGHT;
				int windowWidth = engineWindowState.drawableWidth;
				int windowHeight = engineWindowState.drawableHeight;
				// Falls back to the window size when the drawable size is not known yet.
				if (windowWidth <= 0 || windowHeight <= 0) {
					windowWidth = engineWindowState.windowWidth;
					windowHeight = engineWindowState.windowHeight;
				}
				if (CVarBool("ui_aspectCorrection") && windowWidth > 0 && windowHeight > 0) {
					// The virtual screen stretches over the window, so a picture kept in shape
					// covers less of it along the longer side.
					const float scale = std::min(windowWidth / VIRTUAL_WIDTH, windowHeight / VIRTUAL_HEIGHT);
					// For a 1920x1080 window scale is min(3, 2.25) = 2.25, so w is 640 * (1440 /
					// 1920) = 480 and h stays 480. The picture then starts at x = 80 and y = 0 of
					// the virtual screen, which the stretch turns back into a 4:3 shape.
					w = VIRTUAL_WIDTH * (VIRTUAL_WIDTH * scale / static_cast<float>(windowWidth));
					h = VIRTUAL_HEIGHT * (VIRTUAL_HEIGHT * scale / static_cast<float>(windowHeight));
					x = (VIRTUAL_WIDTH - w) * 0.5f;
					y = (VIRTUAL_HEIGHT - h) * 0.5f;
				}
				renderSystem->SetColor(colorWhite);
				renderSystem->DrawStretchPic(x, y, w, h, 0.0f, 0.0f, 1.0f, 1.0f, splash);
			}
			renderSystem->SetColor(colorWhite);
		}
		const int now = screenClock();
		// The first start-up frame only records the time. Later frames open the menu once more
		// than 2999 ms have passed, provided that the menu exists and no load was started from
		// this view.
		if (startupScreenMsec < 0) {
			startupScreenMsec = now;
		} else if (mainMenuGui != nullptr && !loadingFromInitView &&
		           now - startupScreenMsec > STARTUP_MENU_DELAY_MSEC) {
			StartMenu(false);
		}
	}
	if (!fallbackDrawn) {
		// Any other main layer restarts the delay, so it measures an unbroken stretch of the
		// start-up screen.
		startupScreenMsec = -1;
	}

	// Overlays of a running game.
	if (gameLayer) {
		DrawIAmTheDukeOverlay();
		if (com_showLevelshotBounds.GetBool()) {
			DrawLevelshotGuide();
		}
	}

	if (foregroundGui == nullptr && demoControlsOverlay && demoMenuGUI != nullptr && IsDemoPlaybackActive() &&
	    !mapChangeLoading) {
		// The overlay shows the playback controls, never the library.
		demoBrowserMode = false;
		UpdateDemoMenuGui();
		Redraw(demoMenuGUI, time);
	}
	if (holdGui != nullptr && !mapChangeLoading) {
		Redraw(holdGui, time);
	}

	// The order here is the stacking order: the wipe covers menus and overlays, while the command
	// graph and the console stay readable on top of it.
	RetainedUI_Draw();
	DrawWipeModel();
	if (com_showAngles.GetBool()) {
		DrawCmdGraph();
	}

	// The start-up screen and the menu's intro own the whole screen.
	if (!fallbackDrawn && !IsMainMenuIntroPlaying() && console != nullptr) {
		console->Draw(false);
	}
}

/*
==============================================================
	Wipes
==============================================================
*/

void kaSessionLocal::StartWipe(const char *material, bool keep) {
	if (IsDedicatedServer()) {
		return;
	}
	// The console is drawn by Draw, so it is closed before the picture is captured.
	if (console != nullptr) {
		console->Close();
	}

	// This fade darkens the live picture and needs no capture. It runs on milliseconds, not tics,
	// and leaves the tic fields alone.
	if (ui_retained.GetInteger() != 0 && material != nullptr && kaStr::Icmp(material, "gfx/wipes/fade") == 0) {
		retainedFadeActive = true;
		retainedFadeStartMsec = screenClock();
		retainedFadeMsec = ui_retainedReducedMotion.GetBool() ? RETAINED_FADE_REDUCED_MSEC : RETAINED_FADE_MSEC;
		wipeKeep = keep;
		return;
	}

	retainedFadeActive = false;
	if (renderSystem != nullptr) {
		// The wipe shows what is on screen now, drawn once more into the scratch image.
		const bool wasDrawing = drawingFrame;
		// Draw runs outside UpdateScreen here, so the flag is raised by hand to block nested
		// screen updates. The old value is put back because a wipe may also be started within a
		// frame.
		drawingFrame = true;
		{
			sessionRenderCropGuard_t crop;
			crop.Crop(640, 480, true, false);
			Draw();
			renderSystem->CaptureRenderToImage("_scratch");
			crop.UnCrop();
		}
		drawingFrame = wasDrawing;
	}

	wipeImageMaterial = material != nullptr ? FindMaterial(material, false) : nullptr;
	wipeBeginTic = screenTicNumber();
	// Wide arithmetic: a huge or odd com_wipeSeconds must not wrap into a wipe that ends early.
	const double seconds = com_wipeSeconds.GetFloat();
	int64_t ms = 0;
	// A NaN fails this comparison and gives no wipe, as zero and negative values do. Infinity
	// passes and is cut to the maximum before the integer cast.
	if (seconds > 0.0) {
		const double rounded = 1000.0 * seconds + 0.5;
		ms = rounded >= static_cast<double>(WIPE_MAX_MSEC) ? WIPE_MAX_MSEC : static_cast<int64_t>(rounded);
	}
	if (ms > 0) {
		const int64_t hz = common != nullptr ? common->GetUserCmdHz() : 60;
		// Milliseconds are rounded up to whole tics. At 60 Hz, 250 ms are exactly 15 tics, 260 ms
		// become 16, and 1 ms still lasts one tic.
		const int64_t end = static_cast<int64_t>(wipeBeginTic) + (ms * hz + 999) / 1000;
		wipeEndTic = static_cast<int>(std::min<int64_t>(end, INT_MAX));
	} else {
		// An end equal to the beginning makes DrawWipeModel return at once.
		wipeEndTic = wipeBeginTic;
	}
	wipeKeep = keep;
}

void kaSessionLocal::CompleteWipe() {
	if (IsDedicatedServer()) {
		return;
	}

	// Blocks while it presents frames itself, so it has to be called outside a frame. With
	// drawingFrame set, UpdateScreen would return without showing anything.
	if (retainedFadeActive) {
		const bool capture = CVarBool("ui_retainedCaptureLoadFade");
		bool capturedMiddle = false;
		// The body runs before the test, so at least one frame is presented even if the fade time
		// has already passed.
		do {
			ScreenBeginPacedFrame();
			UpdateScreen(true);
			// Takes the picture on the first frame presented at or after the halfway point, 120 ms
			// for a 240 ms fade, and only once.
			if (capture && !capturedMiddle && screenClock() - retainedFadeStartMsec >= retainedFadeMsec / 2) {
				cmdSystem->BufferCommandText(CMD_EXEC_NOW, "screenshot \"screenshots/loading-fade-middle.tga\"\n");
				capturedMiddle = true;
			}
			screenSleep(1);
		} while (screenClock() - retainedFadeStartMsec < retainedFadeMsec && !Sys_QuitSignalPending());
		// The last frame in the loop may have been drawn just before the end time, so one more
		// shows the finished state. With wipeKeep set that is full black.
		ScreenBeginPacedFrame();
		UpdateScreen(true);
		if (ui_retainedTrace.GetBool()) {
			common->Printf("RETAINED_LOAD_FADE duration=%d terminal=black\n", retainedFadeMsec);
		}
		if (capture) {
			cmdSystem->BufferCommandText(CMD_EXEC_NOW, "screenshot \"screenshots/loading-fade-black.tga\"\n");
		}
		return;
	}

	// Before the tic thread's first tic the end could never be reached: one frame shows the wipe.
	if (screenTicNumber() == 0) {
		wipeEndTic = 0;
		UpdateScreen(true);
		return;
	}
	// A quit signal ends the wait; the frame after the map change carries the quit out.
	while (screenTicNumber() < wipeEndTic && !Sys_QuitSignalPending()) {
		ScreenBeginPacedFrame();
		UpdateScreen(true);
	}
}

void kaSessionLocal::ClearWipe() {
	retainedFadeActive = false;
	wipeKeep = false;
	// Beginning after the end makes DrawWipeModel return for any tic number, whatever wipeKeep
	// says.
	wipeBeginTic = 1;
	wipeEndTic = 0;
}

void kaSessionLocal::DrawWipeModel() {
	if (renderSystem == nullptr) {
		return;
	}

	if (retainedFadeActive) {
		// The divisor is at least 1, so a zero duration cannot divide by zero.
		float x = static_cast<float>(screenClock() - retainedFadeStartMsec) /
		          static_cast<float>(std::max(1, retainedFadeMsec));
		if (x < 0.0f) {
			x = 0.0f;
		}
		// A finished fade vanishes unless it is kept. A kept one stays black until ClearWipe or
		// the next StartWipe.
		if (x >= 1.0f) {
			if (!wipeKeep) {
				return;
			}
			x = 1.0f;
		}
		FullTargetScope fullTarget;
		// The curve starts and ends gently: x = 0.25 gives an alpha of about 0.16, 0.5 gives 0.5
		// and 1 gives 1.
		renderSystem->SetColor4(0.0f, 0.0f, 0.0f, x * x * (3.0f - 2.0f * x));
		renderSystem->DrawStretchPic(0.0f, 0.0f, VIRTUAL_WIDTH, VIRTUAL_HEIGHT, 0.0f, 0.0f, 1.0f, 1.0f,
		                             FindMaterial("_white"));
		return;
	}

	const int tic = screenTicNumber();
	// An empty range is never drawn, which also rules out a division by zero below.
	if (wipeBeginTic >= wipeEndTic || (!wipeKeep && tic >= wipeEndTic)) {
		return;
	}
	// A kept wipe goes on growing past full.
	const float alpha = static_cast<float>(static_cast<double>(tic) - wipeBeginTic) /
	                    static_cast<float>(static_cast<double>(wipeEndTic) - wipeBeginTic);
	renderSystem->SetColor4(1.0f, 1.0f, 1.0f, alpha);
	renderSystem->DrawStretchPic(0.0f, 0.0f, VIRTUAL_WIDTH, VIRTUAL_HEIGHT, 0.0f, 0.0f, 1.0f, 1.0f, wipeImageMaterial);
}

/*
==============================================================
	Overlays
==============================================================
*/

void kaSessionLocal::DrawCmdGraph() {
	if (renderSystem == nullptr) {
		return;
	}
	renderSystem->SetColor4(0.1f, 0.1f, 0.1f, 1.0f);
	renderSystem->DrawStretchPic(0.0f, 352.0f, 192.0f, 128.0f, 0.0f, 0.0f, 1.0f, 1.0f, solidWhiteMaterial);
	renderSystem->SetColor4(0.9f, 0.9f, 0.9f, 1.0f);
	if (usercmdGen == nullptr) {
		return;
	}
	for (int i = 0; i < CMD_GRAPH_TICS; i++) {
		// Covers the 60 tics before latchedTic, oldest on the left. At 3 units each they take 180
		// of the panel's 192 units.
		const usercmd_t cmd = usercmdGen->TicCmd(latchedTic - CMD_GRAPH_TICS + i);
		// Takes bits 8 to 14 of the 16-bit angle, so v runs from 0 to 127 and fits the 128-unit
		// panel. Bit 15 is dropped, so 0x4000 and 0xC000 both draw a bar 64 high.
		const int v = (static_cast<uint16_t>(cmd.angles[1]) >> 8) & 0x7f;
		renderSystem->DrawStretchPic(static_cast<float>(3 * i), static_cast<float>(480 - v), 1.0f,
		                             static_cast<float>(v), 0.0f, 0.0f, 1.0f, 1.0f, solidWhiteMaterial);
	}
}

void kaSessionLocal::DrawLevelshotGuide() {
	if (renderSystem == nullptr) {
		return;
	}
	const int w = renderSystem->GetScreenWidth();
	const int h = renderSystem->GetScreenHeight();
	if (w <= 0 || h <= 0) {
		return;
	}
	const float aspect = 4.0f / 3.0f;
	float x = 0.0f;
	float y = 0.0f;
	float width = static_cast<float>(w);
	float height = static_cast<float>(h);
	const float screenAspect = static_cast<float>(w) / static_cast<float>(h);
	// Fits the largest centred 4:3 frame into the target. At 1920x1080 the width becomes 1440 and
	// x is 240, while a taller target loses height instead.
	if (screenAspect > aspect) {
		width = aspect * static_cast<float>(h);
		x = (static_cast<float>(w) - width) * 0.5f;
	} else if (screenAspect < aspect) {
		height = static_cast<float>(w) / aspect;
		y = (static_cast<float>(h) - height) * 0.5f;
	}
	// Line thickness grows with the shorter side and is at least one pixel: 1080 gives 2, 480
	// gives 1.
	const float t = static_cast<float>(std::max(1, std::min(w, h) / 540));

	FullTargetScope fullTarget;
	renderSystem->SetColor4(1.0f, 0.65f, 0.0f, 0.9f);
	renderSystem->DrawStretchPic(x, y, width, t, 0.0f, 0.0f, 1.0f, 1.0f, solidWhiteMaterial);
	renderSystem->DrawStretchPic(x, y + height - t, width, t, 0.0f, 0.0f, 1.0f, 1.0f, solidWhiteMaterial);
	renderSystem->DrawStretchPic(x, y, t, height, 0.0f, 0.0f, 1.0f, 1.0f, solidWhiteMaterial);
	renderSystem->DrawStretchPic(x + width - t, y, t, height, 0.0f, 0.0f, 1.0f, 1.0f, solidWhiteMaterial);
}

// The toggle survives leaving a map or joining a network game. It just does not count while either
// condition holds.
bool kaSessionLocal::IsIAmTheDukeActive() const {
	return iAmTheDukeActive && mapRunning && !kaAsyncNetwork::server.IsActive() &&
	       !kaAsyncNetwork::client.IsActive();
}

void kaSessionLocal::ToggleIAmTheDuke() {
	const char *gameType = cvarSystem->GetCVarString("si_gameType");
	// An empty game type is accepted as single-player.
	if (IsMultiplayer() || (gameType[0] != '\0' && kaStr::Icmp(gameType, "singleplayer") != 0)) {
		common->Printf("iamtheduke is single-player only.\n");
		return;
	}
	if (!mapRunning || gameEdit == nullptr || !gameEdit->GameIsRunning()) {
		common->Printf("You must be in a single-player game to use this command.\n");
		return;
	}
	for (kaEntity *entity = gameEdit->FirstEntity(); entity != nullptr; entity = gameEdit->NextEntity(entity)) {
		if (!gameEdit->EntityIsType(entity, "kaPlayer")) {
			continue;
		}
		int32_t health = 0;
		// Health is read straight from the entity's memory, so the offset must match the player
		// layout of the game module. The memcpy avoids assuming anything about alignment.
		std::memcpy(&health, reinterpret_cast<const unsigned char *>(entity) + GAME_PLAYER_HEALTH_OFFSET,
		            sizeof(health));
		if (health <= 0) {
			common->Printf("You must be alive to use this command.\n");
			return;
		}
		// Only the first player entity is checked. If there is none, the toggle goes ahead.
		break;
	}
	iAmTheDukeActive = !iAmTheDukeActive;
	common->Printf("iamtheduke %s\n", iAmTheDukeActive ? "ON" : "OFF");
}

void kaSessionLocal::DrawIAmTheDukeOverlay() {
	if (!IsIAmTheDukeActive() || renderSystem == nullptr) {
		return;
	}
	const int firstChars = Session_CountVisibleSmallChars(dukeLines[0]);
	if (firstChars <= 0) {
		return;
	}
	// The first line sets the cell width for all three. Its 13 characters give 608 / 13 = 46
	// units, and the 608 leaves a margin of 16 on either side of the 640.
	const int cw = 608 / firstChars;
	const float tallLine = 3.5f * static_cast<float>(cw);
	int lh = static_cast<int>(std::floor(tallLine));
	int top = 0;
	// Three lines taller than 149.33 would not fit between margins of 16 in a height of 480. A
	// width of 46 asks for 161, so the height is cut to 149 and the block spans 16 to 463.
	if (tallLine > 149.33333f) {
		lh = 149;
		top = 16;
	} else {
		top = static_cast<int>(std::floor((480.0f - 3.0f * static_cast<float>(lh)) / 2.0f));
	}
	const float tx = std::clamp(0.1f * static_cast<float>(cw), 2.0f, 8.0f);
	const float ty = std::clamp(0.035f * static_cast<float>(lh), 2.0f, 10.0f);
	const kaVec4 outline(0.0f, 0.0f, 0.0f, 0.95f);
	const kaVec4 fill(0.96f, 0.99f, 1.0f, 1.0f);
	const kaMaterial *font = FindMaterial("fonts/english/bigchars");
	const float offsets[4][2] = {{-tx, 0.0f}, {tx, 0.0f}, {0.0f, -ty}, {0.0f, ty}};

	FullTargetScope fullTarget;
	for (int i = 0; i < 3; i++) {
		const int chars = Session_CountVisibleSmallChars(dukeLines[i]);
		// The empty middle line draws nothing but keeps its row, because y is computed from the
		// index.
		if (chars == 0) {
			continue;
		}
		// Each line is centred by itself: 13 cells of 46 are 598 units and start at 21, while the
		// 12 of the last line start at 44.
		const float x = std::floor((640.0f - static_cast<float>(chars * cw)) / 2.0f);
		const float y = static_cast<float>(top + i * lh);
		// Four dark copies shifted left, right, up and down form the outline, so the bright text
		// has to be drawn after them.
		for (const float *offset : offsets) {
			Session_DrawScaledSmallString(x + offset[0], y + offset[1], static_cast<float>(cw), static_cast<float>(lh),
			                              dukeLines[i], outline, true, font);
		}
		Session_DrawScaledSmallString(x, y, static_cast<float>(cw), static_cast<float>(lh), dukeLines[i], fill, true,
		                              font);
	}
}

void Session_IAmTheDuke_f(const kaCmdArgs &) {
	sessLocal.ToggleIAmTheDuke();
}

/*
==============================================================
	Sound worlds
==============================================================
*/

void kaSessionLocal::SetPlayingSoundWorld() {
	kaUserInterface *gui = foregroundGui;
	kaSoundWorld *world = gameSoundWorld;
	if (RetainedPageActive()) {
		world = menuSoundWorld;
	} else if (gui != nullptr) {
		// A message box raised over the settings counts as the settings, so the sound does not
		// switch back to the game beneath it.
		const bool overSettings = gui == messageGui && messageRestoreGui == systemSettingsGui;
		const bool settings = systemSettingsGui != nullptr && (gui == systemSettingsGui || overSettings);
		const char *name = gui->Name() != nullptr ? gui->Name() : "";
		const bool menu = gui == mainMenuGui || kaStr::Icmp(name, "guis/arena_pause.gui") == 0 || settings ||
		                  gui == introGui || gui == loadingGui || RetainedChildPageActive();
		// Without a map, message boxes and retained screens use the menu world too. Within a map
		// they leave the game world playing unless one of the menu tests holds.
		const bool outsideMap = !mapRunning && (gui == messageGui || UI_IsRetainedPath(name));
		if (menu || outsideMap) {
			world = menuSoundWorld;
		}
	}
	SetPlayingSoundWorld(world);
}

// A retained page in front is heard as a classic menu is, with or without one under it: the game
// holds still beneath it and the menus' world, where the page's cues play, is heard; the map is
// heard again once the page closes.
void kaSessionLocal::UpdateRetainedPageSound() {
	const bool page = RetainedPageActive();
	if (page) {
		// retainedPageHeard holds the state of the previous call, so the pause is attempted only
		// as a page opens. A game that was already paused is not claimed and will not be resumed
		// on closing.
		if (!retainedPageHeard && mapRunning && gameSoundWorld != nullptr && !gameSoundWorld->IsPaused()) {
			gameSoundWorld->Pause();
			retainedPagePausedGame = true;
		}
		if (playingSoundWorld != menuSoundWorld) {
			SetPlayingSoundWorld(menuSoundWorld);
		}
	} else if (retainedPageHeard) {
		// A classic menu opened meanwhile keeps the game paused and unpauses it as it closes.
		if (retainedPagePausedGame && foregroundGui == nullptr && gameSoundWorld != nullptr &&
		    gameSoundWorld->IsPaused()) {
			gameSoundWorld->UnPause();
		}
		retainedPagePausedGame = false;
		// Chooses again from the current screen, since the foreground may have changed while the
		// page was open.
		SetPlayingSoundWorld();
	}
	retainedPageHeard = page;
}

void kaSessionLocal::SetPlayingSoundWorld(kaSoundWorld *world) {
	// The chosen world is remembered even if focus muting silences it, so a later
	// UpdateSoundWorldFocus can bring it back without choosing again.
	playingSoundWorld = world;
	UpdateSoundWorldFocus();
}

void kaSessionLocal::UpdateSoundWorldFocus() {
	if (soundSystem == nullptr) {
		return;
	}
	// An active headset ignores window focus, as the player may be in the game while another
	// window has it.
	const bool headset = vrSystem != nullptr && vrSystem->IsActive();
	if (playingSoundWorld != nullptr && !headset && s_muteUnfocused.GetBool()) {
		soundSystem->SetPlayingSoundWorld(Sys_SDL_IsGameWindowFocused() ? playingSoundWorld : nullptr);
		return;
	}
	soundSystem->SetPlayingSoundWorld(playingSoundWorld);
}
