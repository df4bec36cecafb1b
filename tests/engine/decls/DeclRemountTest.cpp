// Campaign switches seen by the declarations: the old campaign's files give way to the new one's,
// the game module's objects go with its code, and what the current level uses is parsed again.

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "engine/decls/DeclManagerLocal.h"
#include "engine/decls/DeclEntityDef.h"
#include "engine/decls/DeclPlain.h"
#include "support/MaterialBuilder.h"
#include "support/DeclFixture.h"

namespace VELMOR_FILE_SCOPE {

namespace {

constexpr declType_t DECL_MODELDEF = 5;

// Stands in for a class of the game module: every object alive is counted.
class ModuleDecl : public kaDeclPlain {
public:
	ModuleDecl() { live++; }
	~ModuleDecl() override { live--; }
	static int live;
};
int ModuleDecl::live = 0;

const char *Kept(const kaDecl *decl) {
	return KeptText(decl);
}

std::string RemountText(const kaDeclLocal *decl) {
	std::string text(static_cast<size_t>(decl->GetTextLength()) + 1, '\0');
	decl->GetText(text.data());
	text.resize(static_cast<size_t>(decl->GetTextLength()));
	return text;
}

class DeclRemountTest : public DeclFixture {
protected:
	void SetUp() override {
		DeclFixture::SetUp();
		ModuleDecl::live = 0;
	}
	ScopedTextKeepingMaterials keptMaterials;
	void TearDown() override {
		DeclFixture::TearDown();
		EXPECT_EQ(ModuleDecl::live, 0);
	}

	// What the module does when it starts: its own type, then its folders.
	void StartModule() {
		declManagerLocal.RegisterDeclType("modelDef", DECL_MODELDEF, kaDeclAllocator<ModuleDecl>);
		declManagerLocal.RegisterDeclFolder("def", ".def", DECL_ENTITYDEF);
	}

	void Start() {
		declManagerLocal.Init();
		StartModule();
	}

	// The common object's switch; newCampaign replaces the files the search chain shows.
	std::string Remount(const std::function<void()> &newCampaign) {
		declManagerLocal.ReleaseModuleDecls();
		newCampaign();
		// The file system's restart forgets the old listings.
		fsl.ClearDirCache();
		declManagerLocal.BeginRemount();
		betweenHook();
		StartModule();
		Common().Clear();
		declManagerLocal.FinishRemount();
		return Common().Output();
	}

	void Remove(const std::string &relative) { std::filesystem::remove(PathOf(relative)); }

	std::function<void()> betweenHook = [] {};
};

TEST_F(DeclRemountTest, ASwitchKeepsWhatTheLevelUsesAndSettlesWhatNoFileDefinesAnyMore) {
	Put("materials/old.mtr", "shared { noFog }\nonlyold { noFog }\nidle { noFog }\n");
	Start();

	declManagerLocal.BeginLevelLoad();
	const kaDecl *shared = declManagerLocal.FindType(DECL_MATERIAL, "shared");
	const kaDecl *onlyOld = declManagerLocal.FindType(DECL_MATERIAL, "onlyold");
	declManagerLocal.EndLevelLoad();
	// Parsed, but not by the current level.
	const kaDecl *idle = declManagerLocal.DeclByIndex(DECL_MATERIAL, Record(DECL_MATERIAL, "idle")->Index());
	ASSERT_STREQ(Kept(idle), "{ noFog }");
	ASSERT_FALSE(Record(DECL_MATERIAL, "idle")->referencedThisLevel);

	betweenHook = [&] {
		EXPECT_TRUE(declManagerLocal.IsRemounting());
		EXPECT_EQ(declManagerLocal.GetNumLoadedFiles(), 1);
		kaDeclLocal *sharedRecord = Record(DECL_MATERIAL, "shared");
		EXPECT_EQ(sharedRecord->self, shared);
		EXPECT_EQ(sharedRecord->sourceFile, declManagerLocal.GetLoadedFile(0));
		EXPECT_EQ(RemountText(sharedRecord), "{ sky }");
		// What the level uses keeps its data until the switch settles; the rest gives it up.
		kaDeclLocal *onlyOldRecord = Record(DECL_MATERIAL, "onlyold");
		EXPECT_EQ(onlyOldRecord->GetState(), DECL_STATE_PARSED);
		EXPECT_STREQ(Kept(onlyOld), "{ noFog }");
		EXPECT_TRUE(onlyOldRecord->IsImplicit());
		EXPECT_EQ(onlyOldRecord->GetTextLength(), 0);
		EXPECT_STREQ(Kept(idle), "");
	};
	const std::string out = Remount([&] {
		Remove("materials/old.mtr");
		Put("materials/new.mtr", "shared { sky }\nidle { sky }\nonlynew { sky }\n");
	});
	EXPECT_NE(out.find("Decls remounted: 3 defined by 1 files, 1 no longer defined; 2 in use parsed again\n"),
	          std::string::npos)
	    << out;
	EXPECT_FALSE(declManagerLocal.IsRemounting());

	// Defined in both: the same object, parsed again from the new file.
	EXPECT_EQ(Record(DECL_MATERIAL, "shared")->GetState(), DECL_STATE_PARSED);
	EXPECT_STREQ(Kept(shared), "{ sky }");
	EXPECT_EQ(declManagerLocal.FindType(DECL_MATERIAL, "shared"), shared);

	// Defined only by the old campaign: made from its built-in text and hidden from lookups that do
	// not create.
	EXPECT_EQ(Record(DECL_MATERIAL, "onlyold"), nullptr);
	EXPECT_EQ(declManagerLocal.FindType(DECL_MATERIAL, "onlyold", false), nullptr);
	EXPECT_EQ(declManagerLocal.FindType(DECL_MATERIAL, "onlyold", true), onlyOld);
	EXPECT_EQ(onlyOld->GetState(), DECL_STATE_PARSED);
	EXPECT_STREQ(Kept(onlyOld), "material onlyold // IMPLICITLY GENERATED\n{\n{\nblend blend\ncolored\nmap "
	                            "\"onlyold\"\nclamp\n}\n}\n");
	EXPECT_NE(Record(DECL_MATERIAL, "onlyold"), nullptr);

	// Not in use: waits unparsed for its next lookup, with the new text.
	EXPECT_EQ(Record(DECL_MATERIAL, "idle")->GetState(), DECL_STATE_UNPARSED);
	EXPECT_EQ(declManagerLocal.FindType(DECL_MATERIAL, "idle"), idle);
	EXPECT_STREQ(Kept(idle), "{ sky }");
	EXPECT_NE(Record(DECL_MATERIAL, "onlynew"), nullptr);
}

TEST_F(DeclRemountTest, TheModulesObjectsGoWithItsCodeAndTheEngineTypesKeepTheirs) {
	Put("def/a.def", "modelDef model_a { old }\nentityDef ent { \"v\" \"old\" }\n");
	Start();
	const kaDecl *model = declManagerLocal.FindType(DECL_MODELDEF, "model_a");
	const kaDecl *entity = declManagerLocal.FindType(DECL_ENTITYDEF, "ent");
	ASSERT_STREQ(Kept(model), "{ old }");
	ASSERT_EQ(ModuleDecl::live, 1);
	ASSERT_TRUE(declManagerLocal.ModuleTypeFlag(DECL_MODELDEF));

	declManagerLocal.ReleaseModuleDecls();
	EXPECT_EQ(ModuleDecl::live, 0);
	EXPECT_EQ(declManagerLocal.GetDeclType(DECL_MODELDEF), nullptr);
	EXPECT_FALSE(declManagerLocal.ModuleTypeFlag(DECL_MODELDEF));
	kaDeclLocal *modelRecord = declManagerLocal.RecordByIndex(DECL_MODELDEF, 0);
	EXPECT_EQ(modelRecord->self, nullptr);
	EXPECT_EQ(modelRecord->GetState(), DECL_STATE_UNPARSED);
	EXPECT_EQ(RemountText(modelRecord), "{ old }");
	EXPECT_EQ(Record(DECL_ENTITYDEF, "ent")->self, entity);

	Remove("def/a.def");
	Put("def/b.def", "modelDef model_a { new }\nentityDef ent { \"v\" \"new\" }\n");
	fsl.ClearDirCache();
	declManagerLocal.BeginRemount();
	// No module is loaded: its type's records wait without objects.
	EXPECT_EQ(modelRecord->self, nullptr);
	EXPECT_EQ(ModuleDecl::live, 0);
	StartModule();
	Common().Clear();
	declManagerLocal.FinishRemount();
	EXPECT_NE(Common().Output().find("Decls remounted: 2 defined by 1 files, 0 no longer defined; 1 in use parsed again\n"),
	          std::string::npos)
	    << Common().Output();

	EXPECT_EQ(Record(DECL_ENTITYDEF, "ent")->self, entity);
	EXPECT_STREQ(static_cast<const kaDeclEntityDef *>(entity)->dict.FindKey("v")->Value().c_str(), "new");
	EXPECT_EQ(ModuleDecl::live, 0);
	const kaDecl *again = declManagerLocal.FindType(DECL_MODELDEF, "model_a");
	ASSERT_NE(again, nullptr);
	EXPECT_NE(dynamic_cast<const ModuleDecl *>(again), nullptr);
	EXPECT_EQ(ModuleDecl::live, 1);
	EXPECT_EQ(again->Index(), 0);
	EXPECT_STREQ(Kept(again), "{ new }");
}

TEST_F(DeclRemountTest, ARecordMadeByCodeSurvivesUnchanged) {
	Put("materials/old.mtr", "shared { noFog }\n");
	Start();
	const kaDecl *made = declManagerLocal.FindType(DECL_MATERIAL, "made/by/code");
	kaDeclLocal *record = Record(DECL_MATERIAL, "made/by/code");
	const declParseState_t state = record->GetState();
	const std::string kept = Kept(made);

	const std::string out = Remount([&] { Remove("materials/old.mtr"); });
	EXPECT_NE(out.find("Decls remounted: 0 defined by 0 files, 1 no longer defined; 0 in use parsed again\n"),
	          std::string::npos)
	    << out;
	EXPECT_EQ(Record(DECL_MATERIAL, "made/by/code"), record);
	EXPECT_EQ(record->self, made);
	EXPECT_EQ(record->GetState(), state);
	EXPECT_EQ(Kept(made), kept);
	EXPECT_TRUE(record->IsImplicit());
	EXPECT_FALSE(record->undefinedAfterRemount);
}

TEST_F(DeclRemountTest, ARecordStillUndefinedCountsAtEverySwitch) {
	Put("materials/old.mtr", "gone { }\nkept { }\n");
	Start();
	const char *expected = "Decls remounted: 1 defined by 1 files, 1 no longer defined; 0 in use parsed again\n";
	const auto onlyKept = [&] {
		Remove("materials/old.mtr");
		Put("materials/new.mtr", "kept { }\n");
	};
	std::string out = Remount(onlyKept);
	EXPECT_NE(out.find(expected), std::string::npos) << out;
	out = Remount(onlyKept);
	EXPECT_NE(out.find(expected), std::string::npos) << out;
	EXPECT_EQ(Record(DECL_MATERIAL, "gone"), nullptr);

	// A campaign that defines it again takes it back.
	out = Remount([&] { Put("materials/new.mtr", "kept { }\ngone { mirror }\n"); });
	EXPECT_NE(out.find("Decls remounted: 2 defined by 1 files, 0 no longer defined; 0 in use parsed again\n"),
	          std::string::npos)
	    << out;
	ASSERT_NE(Record(DECL_MATERIAL, "gone"), nullptr);
	EXPECT_EQ(RemountText(Record(DECL_MATERIAL, "gone")), "{ mirror }");
}

TEST_F(DeclRemountTest, TheNewCampaignsGuidesExpandItsDeclarations) {
	Put("materials/old.mtr", "plain { }\n");
	Start();
	Remount([&] {
		Put("guides/new.guide", "guide wall( image ) { { diffusemap image } }\n");
		Put("materials/old.mtr", "guide material walled wall( w1 )\n");
	});
	ASSERT_NE(Record(DECL_MATERIAL, "walled"), nullptr);
	EXPECT_EQ(RemountText(Record(DECL_MATERIAL, "walled")), "{ { diffusemap w1 } }");
}

} // namespace

namespace {

TEST_F(DeclRemountTest, LevelLoadsPassOverATypeTheNextModuleDoesNotRegister) {
	Put("def/a.def", "modelDef model_a { old }\n");
	declManagerLocal.Init();
	StartModule();
	declManagerLocal.BeginLevelLoad();
	declManagerLocal.FindType(DECL_MODELDEF, "model_a");
	declManagerLocal.EndLevelLoad();

	// The next module leaves type 5 out: its records stay as they are, without objects.
	declManagerLocal.ReleaseModuleDecls();
	declManagerLocal.BeginLevelLoad();
	declManagerLocal.EndLevelLoad();
	declManagerLocal.FlushDecls();
	EXPECT_EQ(declManagerLocal.RecordByIndex(DECL_MODELDEF, 0)->self, nullptr);
	EXPECT_EQ(ModuleDecl::live, 0);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
