// The declaration checksum that server and client compare, against an independent script that reads
// the same files: the bodies' MD5 folds, the records in type and scan order, implicit records,
// dropped redefinitions and the PDA family left out.

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/decls/DeclManagerLocal.h"
#include "support/DeclFixture.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

struct fixtureFile_t {
	const char *path;
	const char *text;
};

// Bodies keep braces out of strings and comments: the scan counts every brace character there.
const fixtureFile_t fixtureFiles[] = {
	{"materials/a.mtr",
	 "// walls\n"
	 "textures/base/wall { diffusemap textures/base/wall.tga }\n"
	 "table ramp { { 0, 1 } }\n"
	 "Textures\\Base\\Floor.TGA\n{\n\t{ blend add }\n}\n"},
	// The wall again: dropped, the first definition stays.
	{"materials/b.mtr", "textures/base/wall { dropped }\ntextures/base/ceiling { /* plain */ }\n"},
	{"materials/sub/c.mtr", "models/crate { \"crate.tga\" }\n"},
	{"skins/s.skin", "skins/red { models/crate textures/red }\n"},
	// The curve again in the same file: dropped. The material lands after the implicit one.
	{"tables/t.tbl", "curve { { 1, 2, 3 } }\ncurve { { 4 } }\nmaterial textures/late { }\n"},
	{"pdas/p.pda", "pda_one { name \"one\" }\n"},
};

class DeclChecksumTest : public DeclFixture {};

TEST_F(DeclChecksumTest, MatchesTheScriptOverAFixtureTree) {
	for (const fixtureFile_t &f : fixtureFiles) {
		Put(f.path, f.text);
	}
	declManagerLocal.Init();
	const kaDecl *implicit = declManagerLocal.FindType(DECL_MATERIAL, "textures/never/written", true);
	ASSERT_NE(implicit, nullptr);
	EXPECT_TRUE(implicit->IsImplicit());
	declManagerLocal.RegisterDeclFolder("tables", ".tbl", DECL_TABLE);
	declManagerLocal.RegisterDeclFolder("pdas", ".pda", DECL_PDA);

	const CommandResult run = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/decls/decl_checksum.py",
	                                        {PathOf(""), "--type", "0=table", "--type", "1=material", "--type",
	                                         "2=skin", "--type", "12=pda", "--scan", "materials,.mtr,1", "--scan",
	                                         "skins,.skin,2", "--scan", "tables,.tbl,0", "--scan", "pdas,.pda,12"});
	ASSERT_EQ(run.status, 0) << run.out;

	// The records the script found, in order, are the manager's file-defined ones.
	std::vector<std::string> expected;
	uint32_t checksum = 0;
	std::istringstream lines(run.out);
	std::string word;
	while (lines >> word) {
		if (word == "checksum") {
			lines >> checksum;
			continue;
		}
		int type = 0;
		int number = 0;
		std::string name;
		uint32_t sum = 0;
		lines >> type >> number >> name >> sum;
		expected.push_back(std::to_string(type) + " " + name + " " + std::to_string(sum));
	}
	std::vector<std::string> found;
	for (declType_t type : {DECL_TABLE, DECL_MATERIAL, DECL_SKIN, DECL_PDA}) {
		for (int i = 0; i < declManagerLocal.GetNumDecls(type); i++) {
			const kaDeclLocal *record = declManagerLocal.RecordByIndex(type, i);
			if (!record->IsImplicit()) {
				found.push_back(std::to_string(type) + " " + record->GetName() + " " + std::to_string(record->checksum));
			}
		}
	}
	EXPECT_EQ(found, expected);
	// Nine records from files (the dropped wall and curve not among them), one implicit.
	EXPECT_EQ(expected.size(), 9u);
	EXPECT_EQ(declManagerLocal.GetNumDecls(DECL_MATERIAL), 6);
	EXPECT_EQ(static_cast<uint32_t>(declManagerLocal.GetChecksum()), checksum);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
