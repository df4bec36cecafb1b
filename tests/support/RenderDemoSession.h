#pragma once

// FIXTURE READY
//
// A client session that records and plays render demos in-process, over a real local file system,
// with the stand-in render world, sound worlds of its own, a fake game and scripted clocks.
//
// Usage:
//   class MyTest : public RenderDemoSessionTest {
//   protected:
//       MyTest() : RenderDemoSessionTest("mytest") {}
//   };
//   TEST_F(MyTest, Records) {
//       Command("recordDemo two");          // console line through the session's commands
//       StartLevel("demo");                 // StartNewGame: segment "start"
//       DrawFrame(16000);                   // clock +16 ms, then sessLocal.Draw()
//       ChangeLevel("second");              // MoveToNewMap: segment "level"
//       Command("stopRecording");
//       ... DemoPath("two.demo") is the OS path of demos/two.demo ...
//   }
//   Hand-written streams:
//       RenderDemoStreamWriter w("demos/bad.demo");
//       w.Version(15); w.Close();           // or CloseWithoutTrailer() for a cut file
//       sessLocal.StartPlayingRenderDemo("demos/bad.demo"); RunFrame(16000);
//
// What is in place:
// - fileSystem: a kaTestFileSystemLocal over <tmp>/save, game folder "base", with "demos" and the
//   maps "demo" and "second" (maps/<name>.map and .proc); fs_savepath points there.
// - renderSystem: `render` (FakeRenderSystem, openGLRunning); its WriteDemoPics/WriteDemoEndFrame
//   write into sessLocal.recordingDemo and count; DrawDemoPics counts.
// - declManager: `decls`, logging "decl.BeginLevelLoad"/"decl.EndLevelLoad" into `log`;
//   soundSystem: `sound` (RecordingSoundSystem) logging "sound.Mute", "sound.BeginLevelLoad",
//   "sound.EndLevelLoad maps/<map>" ... into `log`; vuz: `effects`, logging "vuz.*Load".
// - sessLocal.gameRenderWorld = &world (kaRenderWorldLocal), gameSoundWorld = &gameSound,
//   menuSoundWorld = &menuSound (kaSoundWorldLocal).
// - game: `gameModule`; DrawView renders View(viewTime) through the session's render world and
//   advances viewTime by viewStepMS (16).
// - Clocks: the render-demo clock reads clockUS / clockMS (kaSessionLocal::OverrideRenderDemoClock);
//   the map change runs on scriptedPresentation's clocks. DrawFrame/RunFrame advance both.
// - TearDown stops recording and playback, clears the session and restores every global and cvar.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "effects/EffectsManager.h"
#include "engine/common/GameModule.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/net/usercmd/UsercmdGen.h"
#include "engine/save/DemoFile.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/demos/SessionRenderDemo.h"
#include "game/Game.h"
#include "lib/dict/Dict.h"
#include "platform/Sys.h"
#include "renderer/world/RenderWorldLocal.h"
#include "sound/SoundWorldLocal.h"
#include "support/FakeRenderSystem.h"
#include "support/LocalFileSystemTest.h"
#include "support/MemoryGeneratedCache.h"
#include "support/NullDeclManager.h"
#include "support/RecordingGui.h"
#include "support/RecordingSound.h"
#include "support/ScriptedPresentation.h"
#include "support/UsercmdGenStub.h"
#include "ui/UserInterfaceManager.h"

namespace renderDemoSession {

inline double clockUS = 0.0;
inline int clockMS = 0;
inline double ClockUS() {
	return clockUS;
}
inline int ClockMS() {
	return clockMS;
}

inline int FreeSpace(const char *) {
	return 100000;
}

using callLog_t = std::vector<std::string>;

class LoggingDecls : public NullDeclManager {
public:
	explicit LoggingDecls(callLog_t &log) : log(log) {}
	void BeginLevelLoad() override { log.push_back("decl.BeginLevelLoad"); }
	void EndLevelLoad() override { log.push_back("decl.EndLevelLoad"); }
	callLog_t &log;
};

class LoggingEffects : public moVUZManagerDisabled {
public:
	explicit LoggingEffects(callLog_t &log) : log(log) {}
	void BeginLevelLoad() override { log.push_back("vuz.BeginLevelLoad"); }
	void EndLevelLoad() override { log.push_back("vuz.EndLevelLoad"); }
	callLog_t &log;
};

// A game that starts any map and draws one view a frame into the session's render world.
class ViewGame : public kaGame {
public:
	void Init() override {}
	void Shutdown() override {}
	void ShutdownAfterDecls() override {}
	bool DrawView(int, bool) override {
		draws++;
		renderView_s view = {};
		view.time = viewTime;
		view.axis = mat3_identity;
		view.fovX = 90.0f;
		view.fovY = 73.7f;
		viewTime += viewStepMS;
		if (sessLocal.gameRenderWorld != nullptr) {
			sessLocal.gameRenderWorld->RenderScene(&view);
		}
		return true;
	}
	int viewTime = 1000;
	int viewStepMS = 16;
	int draws = 0;
};

} // namespace renderDemoSession

// A hand-written render-demo stream in the session's record layout, for streams the recorder
// would never write (other versions, cut files, odd headers).
class RenderDemoStreamWriter {
public:
	explicit RenderDemoStreamWriter(const char *path) { opened = demo.OpenForWriting(path); }

	bool Opened() const { return opened; }
	kaDemoFile &File() { return demo; }

	RenderDemoStreamWriter &Int(int value) {
		demo.WriteInt(value);
		return *this;
	}
	RenderDemoStreamWriter &Version(int version = RENDER_DEMO_STREAM_VERSION) {
		streamVersion = version;
		return Int(RDT_VERSION).Int(version);
	}
	RenderDemoStreamWriter &Record(int kind, const kaDict &dict) {
		Int(RDT_SESSION).Int(kind);
		demo.WriteDict(dict);
		return *this;
	}
	RenderDemoStreamWriter &Header(const kaDict &dict) { return Record(RDS_HEADER, dict); }
	// A new container segment, then the segment record. Readers of version 14 and later reset the
	// hash strings before its dictionary, so the writer does too.
	RenderDemoStreamWriter &Segment(const kaDict &dict, bool resetHashStrings = true) {
		demo.BeginSegment();
		Int(RDT_SESSION).Int(RDS_SEGMENT);
		if (resetHashStrings) {
			demo.ResetHashStrings();
		}
		demo.WriteDict(dict);
		return *this;
	}
	RenderDemoStreamWriter &LevelLoaded() { return Record(RDS_LEVEL_LOADED, kaDict()); }
	RenderDemoStreamWriter &KeyframeBegin(const kaDict &dict, bool resetHashStrings = true) {
		demo.BeginKeyframe();
		Int(RDT_SESSION).Int(RDS_SEGMENT);
		if (resetHashStrings) {
			demo.ResetHashStrings();
		}
		demo.WriteDict(dict);
		return *this;
	}
	RenderDemoStreamWriter &KeyframeEnd(bool resetHashStrings = true) {
		Int(RDT_SESSION).Int(RDS_KEYFRAME_END);
		if (resetHashStrings) {
			demo.ResetHashStrings();
		}
		demo.WriteDict(kaDict());
		demo.EndKeyframe();
		return *this;
	}
	RenderDemoStreamWriter &FrameTime(int us) {
		Int(RDT_SESSION).Int(RDS_FRAME_TIME);
		return Int(us);
	}
	// The render world's map load: internal version 14, the two constants, the zero-filled name.
	RenderDemoStreamWriter &LoadMap(const char *name) {
		Int(RDT_RENDER).Int(DC_LOADMAP).Int(14).Int(360).Int(232);
		// The world loads maps by their path; the tests name them short.
		const std::string path = std::strncmp(name, "maps/", 5) == 0 ? name : std::string("maps/") + name;
		char chars[256] = {};
		std::strncpy(chars, path.c_str(), sizeof(chars) - 1);
		demo.Write(chars, sizeof(chars));
		return *this;
	}
	// A 640 x 480 view at the origin with the identity axis, both fields of view 90.
	RenderDemoStreamWriter &View(int time) {
		Int(RDT_RENDER).Int(DC_RENDERVIEW);
		Int(0).Int(0).Int(0).Int(640).Int(480);
		demo.WriteFloat(90.0f);
		demo.WriteFloat(90.0f);
		const float fields[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
		for (float f : fields) {
			demo.WriteFloat(f);
		}
		demo.WriteBool(false);
		demo.WriteBool(false);
		demo.WriteChar(0);
		demo.WriteChar(0);
		Int(time);
		for (int i = 0; i < 12; i++) {
			demo.WriteFloat(0.0f);
		}
		// No override material: an ignored int before version 5, a bool from then on.
		if (streamVersion < 5) {
			Int(0);
		} else {
			demo.WriteBool(false);
		}
		return *this;
	}
	// A GUI model record of no surfaces, in the stream version's layout: the surface count, or up to
	// version 10 the vertex, index and surface counts.
	RenderDemoStreamWriter &GuiModel() {
		Int(RDT_RENDER).Int(DC_GUI_MODEL).Int(0);
		return streamVersion > 10 ? *this : Int(0).Int(0);
	}
	// The end of a frame; with durationUS >= 0 the container's frame ends with that duration too.
	RenderDemoStreamWriter &EndFrame(int64_t durationUS = -1) {
		Int(RDT_RENDER).Int(DC_END_FRAME);
		if (durationUS >= 0) {
			demo.EndFrame(durationUS);
		}
		return *this;
	}
	// A whole frame as the recorder writes it: view, GUI model, frame time, end of frame.
	RenderDemoStreamWriter &Frame(int viewTime, int durationUS) {
		return View(viewTime).GuiModel().FrameTime(durationUS).EndFrame(durationUS);
	}
	RenderDemoStreamWriter &End(const kaDict &dict) { return Record(RDS_END, dict); }
	bool Close(const kaDict &trailer = kaDict()) { return demo.CloseWithTrailer(trailer); }
	// A file cut where it stands: no final block, no trailer.
	void CloseWithoutTrailer() { demo.Close(); }

private:
	int streamVersion = 1; // a stream without a version token is of version 1
	kaDemoFile demo;
	bool opened = false;
};

class RenderDemoSessionTest : public LocalFileSystemTest {
protected:
	explicit RenderDemoSessionTest(const char *tag) : LocalFileSystemTest(tag) {}

	void SetUp() override {
		LocalFileSystemTest::SetUp();
		for (const char *name : TOUCHED_CVARS) {
			savedCVars.emplace_back(name, cvarSystem->GetCVarString(name));
		}
		save = MountSaveRoot();
		base = save + "/base/";
		std::filesystem::create_directories(base + "demos");
		std::filesystem::create_directories(base + "maps");
		for (const char *map : {"demo", "second"}) {
			std::ofstream(base + "maps/" + map + ".map") << "Version 3\n{\n\"classname\" \"worldspawn\"\n}\n";
			// The least compiled world: one area with its model, and a tree that puts all of space in it.
			std::ofstream(base + "maps/" + map + ".proc")
			    << "PROC \"4\" 0\nmodel { \"_area0\" 0 }\ninterAreaPortals { 1 0 }\nnodes { 1 ( 1 0 0 0 ) -1 -1 }\n";
		}
		fsl.memoryCache = &memoryCache;
		saved = {fileSystem, renderSystem, soundSystem, declManager, uiManager, vuz, game, usercmdGen};
		savedGameDir = kaFileSystemLocal::fs_game.GetString();
		kaFileSystemLocal::fs_game.SetString("base");
		fileSystem = &fsl;
		savedLibFiles = kaLib::fileSystem;
		kaLib::fileSystem = &fsl; // the world's reader opens files through the library's pointer
		render.openGLRunning = true;
		render.screenWidth = 1280;
		render.screenHeight = 720;
		renderSystem = &render;
		soundSystem = &sound;
		declManager = &decls;
		uiManager = &ui;
		vuz = &effects;
		game = &gameModule;
		usercmdGen = &usercmds;
		Sys_SetDriveFreeSpaceHook(renderDemoSession::FreeSpace);

		renderDemoSession::clockUS = 10000000.0;
		renderDemoSession::clockMS = 10000;
		scriptedPresentation::clockMsec = 10000;
		kaSessionLocal::OverrideRenderDemoClock(renderDemoSession::ClockUS, renderDemoSession::ClockMS);
		scriptedPresentation::StartScriptedSinglePlayerSession(&world);
		sessLocal.gameSoundWorld = &gameSound;
		sessLocal.menuSoundWorld = &menuSound;
		sound.gameWorld = &gameSound;
		sound.menuWorld = &menuSound;
		Common().Clear();
	}

	void TearDown() override {
		if (sessLocal.playbackDemo != nullptr) {
			sessLocal.StopPlayingRenderDemo();
		}
		if (sessLocal.renderDemoRecordState != kaSessionLocal::RDR_IDLE) {
			sessLocal.StopRecordingRenderDemo();
		}
		sessLocal.EndAVICapture();
		if (sessLocal.mapRunning) {
			sessLocal.UnloadMap();
		}
		scriptedPresentation::StopScriptedSinglePlayerSession();
		kaSessionLocal::OverrideRenderDemoClock(nullptr, nullptr);
		Sys_SetDriveFreeSpaceHook(nullptr);
		fileSystem = saved.files;
		kaLib::fileSystem = savedLibFiles;
		renderSystem = saved.render;
		soundSystem = saved.sound;
		declManager = saved.decls;
		uiManager = saved.ui;
		vuz = saved.effects;
		game = saved.gameModule;
		usercmdGen = saved.usercmds;
		kaFileSystemLocal::fs_game.SetString(savedGameDir.c_str());
		for (const auto &[name, value] : savedCVars) {
			cvarSystem->SetCVarString(name, value.c_str());
		}
	}

	// The clocks move together: the render-demo clock and the map change's.
	void Advance(int64_t us) {
		renderDemoSession::clockUS += static_cast<double>(us);
		renderDemoSession::clockMS = static_cast<int>(renderDemoSession::clockUS / 1000.0);
		scriptedPresentation::clockMsec = renderDemoSession::clockMS;
	}

	// A new single-player game on the map (devmap, so no autosave is written).
	void StartLevel(const char *map) { sessLocal.StartNewGame(map, true, ""); }
	void ChangeLevel(const char *map) { sessLocal.MoveToNewMap(map); }
	void DrawFrame(int64_t advanceUS = 16000) {
		Advance(advanceUS);
		sessLocal.Draw();
	}
	void RunFrame(int64_t advanceUS = 16000) {
		Advance(advanceUS);
		sessLocal.Frame();
	}
	void Command(const char *line) {
		cmdSystem->BufferCommandText(CMD_EXEC_NOW, line);
	}
	std::string DemoPath(const std::string &name) const { return base + "demos/" + name; }
	bool DemoExists(const std::string &name) const { return std::filesystem::exists(DemoPath(name)); }
	std::string Output() { return Common().Output(); }
	std::string Warnings() { return Common().WarningLines(); }
	// The log's lines that start with prefix, in order.
	std::vector<std::string> Logged(const std::string &prefix) const {
		std::vector<std::string> out;
		for (const std::string &line : log) {
			if (line.compare(0, prefix.size(), prefix) == 0) {
				out.push_back(line);
			}
		}
		return out;
	}

	renderDemoSession::callLog_t log;
	MemoryGeneratedCache memoryCache;
	FakeRenderSystem render;
	RecordingSoundSystem sound{[this](const std::string &line) { log.push_back(line); }};
	renderDemoSession::LoggingDecls decls{log};
	renderDemoSession::LoggingEffects effects{log};
	RecordingGuiManager ui;
	renderDemoSession::ViewGame gameModule;
	kaUsercmdGenStub usercmds;
	kaRenderWorldLocal world;
	kaSoundWorldLocal gameSound;
	kaSoundWorldLocal menuSound;
	std::string save; // <tmp>/save
	std::string base; // <tmp>/save/base/

private:
	struct {
		kaFileSystem *files;
		kaRenderSystem *render;
		kaSoundSystem *sound;
		kaDeclManager *decls;
		kaUserInterfaceManager *ui;
		moVUZManager *effects;
		kaGame *gameModule;
		kaUsercmdGen *usercmds;
	} saved = {};
	kaFileSystem *savedLibFiles = nullptr;
	std::string savedGameDir;
	static constexpr const char *TOUCHED_CVARS[] = {
		"fs_savepath",       "com_activeGameModule",   "com_skipLoadingContinue",    "ui_retained",
		"com_maxfps",        "com_preloadDemos",       "demo_recordKeyframeSeconds", "demo_useKeyframes",
		"demo_renderSeekBudgetMS", "demo_recordMinFreeMB", "demo_recordMaxSizeMB",   "com_aviDemoWidth",
		"com_aviDemoHeight", "com_aviDemoSamples",     "com_aviDemoTics"};
	std::vector<std::pair<const char *, std::string>> savedCVars;
};
