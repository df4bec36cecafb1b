// AVI capture: the game or a demo run at a fixed step per drawn frame, counted as video frames,
// with the encoder's parameter file written at the end.

#include "engine/common/Common.h"
#include "engine/files/FileSystem.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/demos/SessionRenderDemo.h"
#include "lib/text/CmdArgs.h"
#include "sound/SoundSystem.h"

void kaSessionLocal::BeginAVICapture(const char *name) {
	kaStr(name != nullptr ? name : "").ExtractFileBase(aviDemoShortName);
	aviCaptureMode = true;
	aviDemoFrameCount = 0.0f;
	aviDemoFrameNumber = 0;
	if (gameSoundWorld != nullptr) {
		gameSoundWorld->AVIOpen(va("demos/%s/", aviDemoShortName.c_str()), aviDemoShortName.c_str());
	}
}

void kaSessionLocal::EndAVICapture() {
	if (!aviCaptureMode) {
		return;
	}
	if (gameSoundWorld != nullptr) {
		gameSoundWorld->AVIClose();
	}
	const char *shortName = aviDemoShortName.c_str();
	const kaStr path = va("demos/%s/%s.roqParam", shortName, shortName);
	kaFile *file = fileSystem != nullptr ? fileSystem->OpenFileWrite(path.c_str(), "fs_savepath") : nullptr;
	if (file != nullptr) {
		// Written as bytes: the encoder reads plain line feeds.
		kaStr text;
		sprintf(text, "INPUT_DIR demos/%s\nFILENAME demos/%s/%s.RoQ\n\nINPUT\n%s_*.tga [00000-%05i]\nEND_INPUT\n", shortName,
		        shortName, shortName, shortName, static_cast<int>(aviDemoFrameCount - 1.0f));
		file->Write(text.c_str(), text.Length());
		fileSystem->CloseFile(file);
	} else {
		// The capture still ends: only the encoder's instructions are missing.
		common->Warning("Could not create %s; the captured frames have no encoder parameter file", path.c_str());
	}
	common->Printf("captured %i frames for %s.\n", static_cast<int>(aviDemoFrameCount), shortName);
	aviCaptureMode = false;
}

void kaSessionLocal::AVIGame(const char *name) {
	if (aviCaptureMode) {
		EndAVICapture();
		return;
	}
	if (!mapRunning) {
		common->Printf("No map spawned.\n");
	}
	kaStr captureName = name != nullptr ? name : "";
	if (captureName.IsEmpty()) {
		captureName = FindUnusedFileName("demos/game%03i.game");
		// A one-byte file keeps the number taken, so the next search moves past it.
		if (fileSystem != nullptr) {
			fileSystem->WriteFile(captureName.c_str(), captureName.c_str(), 1, "fs_savepath");
		}
	}
	BeginAVICapture(captureName.c_str());
}

void kaSessionLocal::AVIRenderDemo(const char *name) {
	StartPlayingRenderDemo(name != nullptr ? name : "");
	if (playbackDemo == nullptr) {
		return;
	}
	BeginAVICapture(name);
	SyncRenderDemoPlayClock();
	UpdateScreen(true);
}

void kaSessionLocal::AVICmdDemo(const char *name) {
	StartPlayingCmdDemo(name);
	// A refused start still captures: a later "aviGame" or the shutdown ends it.
	BeginAVICapture(name);
}

void Session_AviDemo_f(const kaCmdArgs &args) {
	sessLocal.AVIRenderDemo(va("demos/%s", args.Argc() > 1 ? args.Argv(1) : ""));
}

void Session_AviGame_f(const kaCmdArgs &args) {
	sessLocal.AVIGame(args.Argc() > 1 ? args.Argv(1) : "");
}

void Session_AviCmdDemo_f(const kaCmdArgs &args) {
	sessLocal.AVICmdDemo(args.Argc() > 1 ? args.Argv(1) : "");
}
