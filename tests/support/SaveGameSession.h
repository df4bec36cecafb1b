/*
 * Builds a test world in which the global session can run a save end to end against real files on
 * disk. The fixture swaps the engine's global file system, renderer, decl manager and free-space
 * hook for test ones and marks the session as having a map running; a test then adds the fake
 * game, which supplies the payload. Captures requested from the fake renderer become preview
 * pictures under the save path. TearDown gives the globals back, because they point into the
 * fixture and would dangle once it is destroyed.
 */
#pragma once

// The session saving into a real local file system with a temporary save root, a game that writes a
// valid payload, the render fakes and an ample free-space answer.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/GameModule.h"
#include "engine/save/SaveGameFile.h"
#include "engine/session/SessionCVars.h"
#include "engine/session/SessionLocal.h"
#include "game/Game.h"
#include "platform/Sys.h"
#include "support/FakeRenderSystem.h"
#include "support/LocalFileSystemTest.h"
#include "support/NullDeclManager.h"
#include "support/TempDir.h"

// A payload with a valid envelope and footer; snapshotSize, when set, pads the state so the whole
// snapshot has exactly that length.
class SavePayloadGame : public kaGame {
public:
	// The old global is read into saved before the body overwrites it, so instances must be
	// destroyed in reverse order of creation for the right game to come back.
	SavePayloadGame() : saved(game) {
		game = this;
		player.Set("health", "100");
	}
	~SavePayloadGame() override { game = saved; }
	void Init() override {}
	void Shutdown() override {}
	void ShutdownAfterDecls() override {}
	const kaDict &PersistentInfoOf(int client) override { return client == 0 ? player : emptyDict; }
	bool InCinematic() override { return cinematic; }
	bool DrawView(int, bool) override {
		draws++;
		return true;
	}
	void SaveCommitted() override { committed++; }
	void SaveGame(kaFile *file, int) override {
		// Thrown before the first write, so this failure leaves no payload bytes in the file.
		if (throwInSave) {
			throw kaException("Savegame snapshot exceeds maximum size 536870896");
		}
		const char *name = file->GetName();
		Session_WriteSaveGameInt(file, SAVEGAME_PAYLOAD_MARKER, nullptr, name);
		Session_WriteSaveGameInt(file, 5, nullptr, name);
		// Only the build number differs when badBuild is set; the rest of the envelope and the
		// footer stay well formed, so a rejection can be traced to this one field.
		Session_WriteSaveGameInt(file, badBuild ? 12 : SAVEGAME_BUILD, nullptr, name);
		Session_WriteSaveGameString(file, Session_SaveGameSourceStamp(), nullptr, name);
		Session_WriteSaveGameInt(file, SAVEGAME_SOURCE_FILES, nullptr, name);
		Session_WriteSaveGameString(file, SAVEGAME_PORTABLE_WIRE_ABI, nullptr, name);
		// The padding is what remains after the header written so far and the footer still to
		// come: with a target of 1000, a header of 200 and a footer of 20 it would be 780. A
		// target smaller than header plus footer makes state negative, which the size_t conversion
		// below turns into an enormous length.
		const int state = snapshotSize > 0 ? snapshotSize - file->Tell() - SAVEGAME_FOOTER_SIZE : 10;
		const std::string bytes(size_t(state), 's');
		Session_WriteSaveGameBytes(file, bytes.data(), state, nullptr, name);
		// Taken before the marker is written, so the offset stored in the footer is that of the
		// footer's own first byte.
		const int footer = file->Tell();
		Session_WriteSaveGameInt(file, SAVEGAME_FOOTER_MARKER, nullptr, name);
		Session_WriteSaveGameInt(file, 1, nullptr, name);
		Session_WriteSaveGameInt(file, footer, nullptr, name);
		Session_WriteSaveGameInt(file, 3, nullptr, name);
		Session_WriteSaveGameInt(file, 0, nullptr, name);
	}

	kaDict player;
	bool cinematic = false;
	bool badBuild = false;
	bool throwInSave = false;
	int snapshotSize = 0;
	int draws = 0;
	int committed = 0;

private:
	kaGame *saved;
};

// What a capture writes: 320x240, 32 bits, uncompressed; the first pixel tells captures apart.
inline std::string SavePreviewTga(char firstPixel) {
	std::string tga(SAVEGAME_CHECKPOINT_PREVIEW_SIZE, '\0');
	// Sizes are little-endian pairs: 64, 1 is 64 + 256 = 320 wide and 240, 0 is 240 high. The 2
	// means uncompressed true colour and the 32 is bits per pixel. The pixels start right after
	// these 18 bytes, at index 18.
	const unsigned char header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 64, 1, 240, 0, 32, 0};
	tga.replace(0, 18, reinterpret_cast<const char *>(header), 18);
	tga[18] = firstPixel;
	return tga;
}

inline int SaveGameSessionFreeSpace(const char *) {
	return 1000;
}

class SaveGameSessionTest : public LocalFileSystemTest {
protected:
	explicit SaveGameSessionTest(const char *name) : LocalFileSystemTest(name) {}

	void SetUp() override {
		LocalFileSystemTest::SetUp();
		saveRoot = MountSaveRoot();
		dir = saveRoot + "/base/savegames";
		std::filesystem::create_directories(dir);
		savedFileSystem = fileSystem;
		fileSystem = &fsl;
		savedGameDir = kaFileSystemLocal::fs_game.GetString();
		kaFileSystemLocal::fs_game.SetString("base");
		savedRender = renderSystem;
		renderSystem = &render;
		savedDecls = declManager;
		declManager = &decls;
		render.openGLRunning = true;
		render.screenWidth = 1280;
		render.screenHeight = 720;
		// The lambda captures nothing and looks up the global fileSystem when a capture happens,
		// so the picture lands wherever the mounted save path is at that moment.
		render.writeCapture = [](const std::string &path, int, int) {
			WriteFile(fileSystem->RelativePathToOSPath(path.c_str(), "fs_savepath"), SavePreviewTga('n'));
		};
		Sys_SetDriveFreeSpaceHook(SaveGameSessionFreeSpace);
		savedQuicksave = com_lastQuicksave.GetString();
		savedProfile = com_saveGameProfile.GetInteger();
		// sessLocal outlives each test, so the fields a save depends on are set here instead of
		// relying on what an earlier test left.
		sessLocal.mapRunning = true;
		sessLocal.objectiveFailed = false;
		sessLocal.lastCheckpointSlot = -1;
		sessLocal.syncNextGameFrame = false;
		sessLocal.mapSpawnData.serverInfoDict.Clear();
		sessLocal.mapSpawnData.serverInfoDict.Set("si_map", "maps/testmap");
	}

	void TearDown() override {
		sessLocal.mapRunning = false;
		sessLocal.objectiveFailed = false;
		sessLocal.lastCheckpointSlot = -1;
		sessLocal.syncNextGameFrame = false;
		sessLocal.lastSaveTime = 0;
		sessLocal.mapSpawnData.serverInfoDict.Clear();
		for (kaDict &info : sessLocal.mapSpawnData.clientPersistentInfo) {
			info.Clear();
		}
		com_lastQuicksave.SetString(savedQuicksave.c_str());
		com_saveGameProfile.SetInteger(savedProfile);
		Sys_SetDriveFreeSpaceHook(nullptr);
		renderSystem = savedRender;
		declManager = savedDecls;
		kaFileSystemLocal::fs_game.SetString(savedGameDir.c_str());
		fileSystem = savedFileSystem;
	}

	std::string File(const std::string &name) const { return dir + "/" + name; }
	bool Exists(const std::string &name) const { return std::filesystem::exists(File(name)); }
	// Every file of the save folder, sorted, one a line.
	std::string Listing() const {
		std::vector<std::string> names;
		for (const auto &entry : std::filesystem::directory_iterator(dir)) {
			names.push_back(entry.path().filename().string());
		}
		// Directory iteration has no defined order; sorting lets tests compare the result with a
		// fixed string.
		std::sort(names.begin(), names.end());
		std::string out;
		for (const std::string &name : names) {
			out += name + "\n";
		}
		return out;
	}

	FakeRenderSystem render;
	NullDeclManager decls;
	std::string saveRoot;
	std::string dir;
	kaFileSystem *savedFileSystem = nullptr;
	kaRenderSystem *savedRender = nullptr;
	kaDeclManager *savedDecls = nullptr;
	std::string savedGameDir;
	std::string savedQuicksave;
	int savedProfile = 0;
};
