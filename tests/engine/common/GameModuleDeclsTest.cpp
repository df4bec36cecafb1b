// What our game module asks of the declarations when it starts, seen from the engine's side of the
// slot table.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/DedicatedServer.h"
#include "engine/common/GameModule.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/LoadedGameModule.h"
#include "support/ModuleFileSystem.h"
#include "support/NullDeclManager.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Records the registrations in call order; the module's allocators are tried at once, while its
// code is loaded.
class RecordingDeclManager : public NullDeclManager {
public:
	struct Type {
		std::string name;
		declType_t type;
		// True when an allocator was given and it returned an object.
		bool allocates;
	};
	struct Folder {
		std::string folder;
		std::string extension;
		declType_t type;
	};

	void RegisterDeclType(const char *typeName, declType_t type, kaDecl *(*allocator)()) override {
		// The trial object is destroyed when this method returns, so its destructor also runs
		// while the module's code is still loaded. A missing allocator is recorded as allocates
		// being false.
		std::unique_ptr<kaDecl> made(allocator != nullptr ? allocator() : nullptr);
		types.push_back({typeName, type, made != nullptr});
		calls.push_back("type");
	}
	void RegisterDeclFolder(const char *folder, const char *extension, declType_t type) override {
		folders.push_back({folder, extension, type});
		calls.push_back("folder");
	}
	// Only the fact of the call is kept. It is enough to fail the test, which accepts nothing but
	// "folder" after the types.
	void RegisterDeclFolderWrapper(const char *, const char *, declType_t, bool, bool) override {
		calls.push_back("wrapper");
	}

	std::vector<Type> types;
	std::vector<Folder> folders;
	std::vector<std::string> calls;
};

class GameModuleDeclsTest : public GameModuleHarnessTest {};

TEST_F(GameModuleDeclsTest, ModuleRegistersItsTypesThenAFolderForEveryFolderlessEngineType) {
	for (const char *module : {"game_mp", "game_sp"}) {
		SCOPED_TRACE(module);
		// A new recorder for each module keeps the counts of the two apart. It has to be in place
		// before LoadGameDLL, because the registrations are made during the load.
		RecordingDeclManager recording;
		declManager = &recording;
		cvarSystem->SetCVarString("com_nextGameModule", module);
		local.LoadGameDLL();
		ASSERT_NE(game, nullptr);

		ASSERT_EQ(recording.types.size(), 3u);
		std::vector<declType_t> numbers;
		for (const RecordingDeclManager::Type &type : recording.types) {
			numbers.push_back(type.type);
			EXPECT_TRUE(type.allocates) << type.name;
			EXPECT_FALSE(type.name.empty());
		}
		// The comparison covers the order as well as the values: the module must register 5, then
		// 10, then 16.
		EXPECT_EQ(numbers, (std::vector<declType_t>{5, 10, 16}));

		// Types first, so that the module's files may already name them.
		ASSERT_FALSE(recording.calls.empty());
		EXPECT_EQ(recording.calls.front(), "type");
		// With three types recorded at indices 0 to 2, index 3 must be the first folder.
		EXPECT_EQ(recording.calls[recording.types.size()], "folder");
		for (size_t i = recording.types.size(); i < recording.calls.size(); i++) {
			EXPECT_EQ(recording.calls[i], "folder") << i;
		}

		bool defFolder = false;
		std::vector<declType_t> folderTypes;
		for (const RecordingDeclManager::Folder &folder : recording.folders) {
			folderTypes.push_back(folder.type);
			EXPECT_FALSE(folder.folder.empty());
			EXPECT_EQ(folder.extension.front(), '.') << folder.extension;
			defFolder |= folder.folder == "def" && folder.extension == ".def" && folder.type == DECL_ENTITYDEF;
		}
		EXPECT_TRUE(defFolder);
		// Each of these types needs at least one folder. Further folders, or several for one type,
		// do not fail the test.
		for (declType_t type : {0, 4, 11, 12, 13, 14, 15, 17, 18}) {
			EXPECT_NE(std::find(folderTypes.begin(), folderTypes.end(), type), folderTypes.end()) << type;
		}

		// The shutdown comes while the recorder is still in scope, since declManager points at it.
		game->Shutdown();
		game->ShutdownAfterDecls();
		local.UnloadGameDLL();
	}
}

TEST_F(GameModuleDeclsTest, ModuleStartsWithoutADeclarationManager) {
	// Loading must cope with a null manager; the ready line shows that it got to its end without
	// one.
	declManager = nullptr;
	cvarSystem->SetCVarString("com_nextGameModule", "game_mp");
	local.LoadGameDLL();
	ASSERT_NE(game, nullptr);
	EXPECT_NE(Common().Output().find("game: game_mp ready\n"), std::string::npos) << Common().Output();
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
