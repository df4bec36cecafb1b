// The demo install's declarations, read by the engine's manager through the real search chain.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "effects/DeclEffect.h"
#include "effects/EffectsManager.h"
#include "engine/decls/DeclManagerLocal.h"
#include "engine/files/FileSystemLocal.h"
#include "renderer/materials/Material.h"
#include "sound/SoundShader.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace fs = std::filesystem;

namespace {

// Checks the demo install's declarations by running the engine's declaration manager over them.
// SetUp points the console variables at the demo folder and a temporary save folder, makes the
// fixture's own kaFileSystemLocal the global file system, starts it, and then starts
// declManagerLocal on top of it. The tests look declarations up by type and name and compare their
// state, source file, text or sound data with expected values. TearDown stops the manager before
// the file system and puts the saved globals and the working directory back, since those outlive
// the fixture.
class DemoDeclsTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		// Start-up searches the working directory first, so it must hold nothing.
		fs::create_directories(tmp.Path() + "/cwd");
		// Taken before the move, so that TearDown can leave the temporary folder before it is
		// deleted along with the fixture.
		savedCwd = fs::current_path();
		fs::current_path(tmp.Path() + "/cwd");
		kaFileSystemLocal::fs_basepath.SetString((std::string(VELMOR_BINARY_DIR) + "/demo").c_str());
		kaFileSystemLocal::fs_savepath.SetString((tmp.Path() + "/save").c_str());
		savedFileSystem = fileSystem;
		fileSystem = &fsl;
		fsl.Init();
		savedEffectAllocator = vuzAllocDeclEffect;
		// The hook is replaced before declManagerLocal.Init and put back after its Shutdown, so
		// the manager sees one allocator for its whole life.
		vuzAllocDeclEffect = velMor_AllocIntegratedVUZDeclEffect;
		// What the file system says of the demo install is not the declarations' business.
		Common().Clear();
		declManagerLocal.Init();
	}

	void TearDown() override {
		// The manager goes first, while the file system it reads from and the effect allocator are
		// still in place.
		declManagerLocal.Shutdown();
		vuzAllocDeclEffect = savedEffectAllocator;
		fsl.Shutdown(false);
		fileSystem = savedFileSystem;
		fs::current_path(savedCwd);
	}

	std::string Text(const kaDecl *decl) {
		// The extra byte is for the terminating zero, which the conversion to std::string on
		// return needs to find the end.
		std::vector<char> text(decl->GetTextLength() + 1);
		decl->GetText(text.data());
		return text.data();
	}

	// Members are destroyed in reverse order: libraryFiles goes before the fsl it was built from,
	// and the temporary folder goes last.
	ScopedTempDir tmp{"demodecls"};
	ScopedConsoleSystems console;
	kaFileSystemLocal fsl;
	// The library's readers (guide files are read by the lexer) reach files through its own hub.
	ScopedFileSystem libraryFiles{fsl};
	kaFileSystem *savedFileSystem = nullptr;
	kaDecl *(*savedEffectAllocator)() = nullptr;
	fs::path savedCwd;
};

// A row passes only if the declaration is parsed, is not implicit and comes from exactly the
// listed file, so moving a definition to another file fails here too.
TEST_F(DemoDeclsTest, EveryEngineFolderDefinesWhatTheDemoNames) {
	struct Case {
		declType_t type;
		const char *name;
		const char *file;
	};
	const Case cases[] = {
	    {DECL_MATERIAL, "textures/demo/floor", "materials/demo.mtr"},
	    {DECL_MATERIAL, "textures/demo/wall", "materials/demo.mtr"},
	    {DECL_MATERIAL, "textures/demo/ceiling", "materials/demo.mtr"},
	    {DECL_MATERIAL, "textures/demo/arch", "materials/demo.mtr"},
	    {DECL_MATERIAL, "lights/demo/round", "materials/lights.mtr"},
	    {DECL_MATERIAL, "_tracemodel", "materials/tracemodel.mtr"},
	    {DECL_SKIN, "skins/demo/crate_rusty", "skins/demo.skin"},
	    {DECL_SOUND, "demo_ambient", "sound/demo.sndshd"},
	    {DECL_SOUND, "demo_footstep", "sound/demo.sndshd"},
	    {DECL_SOUND, "demo_chime", "sound/demo.sndshd"},
	    {DECL_SOUND, "demo_menu_click", "sound/demo.sndshd"},
	    {DECL_SOUND, "main_menu_mouseover", "sound/demo.sndshd"},
	    {DECL_MATERIALTYPE, "concrete", "materials/types/demo.mtt"},
	    {DECL_MATERIALTYPE, "metal", "materials/types/demo.mtt"},
	    {DECL_LIPSYNC, "lipsync/demo/greeting", "lipsync/demo.lipsync"},
	    {DECL_PLAYBACK, "playbacks/demo_flyby", "playbacks/demo_flyby.playback"},
	    {DECL_EFFECT, "effects/demo_spark", "effects/demo_spark.fx"},
	    {DECL_EFFECT, "effects/demo_fountain", "effects/demo_fountain.fx"},
	};
	for (const Case &c : cases) {
		const kaDecl *decl = declManagerLocal.FindType(c.type, c.name, false);
		ASSERT_NE(decl, nullptr) << c.name;
		EXPECT_EQ(decl->GetState(), DECL_STATE_PARSED) << c.name;
		EXPECT_STREQ(decl->GetFileName(), c.file) << c.name;
		EXPECT_FALSE(decl->IsImplicit()) << c.name;
	}
	// SetUp clears the messages just before the manager starts, so this also catches warnings from
	// its Init. Comparing with an empty list makes a failure print the warnings themselves.
	EXPECT_EQ(Common().warnings, std::vector<std::string>{}) << Common().Output();
}

// The lengths are what soxi and ogginfo say of the demo's samples.
TEST_F(DemoDeclsTest, DemoSoundShadersDecodeTheirSamples) {
	const struct {
		const char *name;
		int samples;
		float seconds;
		bool looping;
		float volume;
	} cases[] = {
	    {"demo_ambient", 1, 2.0f, true, -6.0f},
	    {"demo_footstep", 2, 0.210023f, false, 0.0f},
	    {"demo_chime", 1, 1.2f, false, -3.0f},
	    {"demo_menu_click", 1, 0.05f, false, -6.0f},
	    {"main_menu_mouseover", 1, 0.03f, false, -6.0f},
	};
	for (const auto &c : cases) {
		const kaSoundShader *shader = declManagerLocal.FindSound(c.name, false);
		ASSERT_NE(shader, nullptr) << c.name;
		EXPECT_EQ(shader->GetNumSamples(), c.samples) << c.name;
		// Lengths may differ by 2 ms: for demo_footstep anything from about 0.208 to 0.212 passes.
		EXPECT_NEAR(shader->GetTimeLength(), c.seconds, 0.002f) << c.name;
		EXPECT_EQ((shader->GetParms()->soundShaderFlags & SSF_LOOPING) != 0, c.looping) << c.name;
		EXPECT_FLOAT_EQ(shader->GetParms()->volume, c.volume) << c.name;
	}
	EXPECT_EQ(Common().warnings, std::vector<std::string>{}) << Common().Output();
}

// Looks at the text the declaration holds, not at parsed stages, because that is where a guide's
// expansion can be seen: the real image names must be in it and no _IMAGE may be left.
TEST_F(DemoDeclsTest, GuidedMaterialsHoldTheirExpansions) {
	const kaDecl *ceiling = declManagerLocal.FindMaterial("textures/demo/ceiling", false);
	ASSERT_NE(ceiling, nullptr);
	const std::string ceilingText = Text(ceiling);
	EXPECT_NE(ceilingText.find("diffusemap textures/demo/ceiling_d"), std::string::npos) << ceilingText;
	EXPECT_NE(ceilingText.find("bumpmap textures/demo/ceiling_n"), std::string::npos) << ceilingText;
	EXPECT_EQ(ceilingText.find("_IMAGE"), std::string::npos) << ceilingText;
	// With start position 0, rfind can match nowhere but at the beginning, so this holds only if
	// the text opens with the brace and no guide call or name stands before it.
	EXPECT_EQ(ceilingText.rfind("{", 0), 0u) << ceilingText;

	const kaDecl *arch = declManagerLocal.FindMaterial("textures/demo/arch", false);
	ASSERT_NE(arch, nullptr);
	const std::string archText = Text(arch);
	EXPECT_NE(archText.find("map textures/demo/arch_glow"), std::string::npos) << archText;
	EXPECT_NE(archText.find("blend add"), std::string::npos) << archText;
	EXPECT_EQ(archText.find("inlineGuide"), std::string::npos) << archText;
	EXPECT_EQ(archText.find("_IMAGE"), std::string::npos) << archText;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
