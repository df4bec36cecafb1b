/*
 * Loads navigation files through kaAASFileLocal and the file manager, writes some of them out
 * again, and checks the parsed sections, the messages and the written text. Fixture text goes from
 * disk into a fake file system that belongs to the test, is loaded from there under maps/, and
 * written output is read back from the path the fake gives. Messages collect in Common() for the
 * whole test, so a test that counts or matches them clears them before the step it is looking at.
 * Round trips hand the written text to the fake file system before loading it again.
 */
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "collision/aas/AASFile_local.h"
#include "engine/common/Exception.h"
#include "engine/console/ConsoleLocal.h"
#include "engine/cvars/CVarSystem.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The two_areas fixture holds this number as decimal text, so passing it to Load matches. Passing
// 0 asks for no comparison, and one more than this makes the file out of date.
const unsigned int FIXTURE_CRC = 3735928559u;

// Binary mode keeps the line ends as stored, so texts can be compared byte for byte. A file that
// cannot be opened gives an empty string and no failure, so a caller has to check for that where
// it matters.
std::string ReadAll(const std::string &path) {
	std::ifstream in(path, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

std::string AASFixtureText(const std::string &name) {
	return ReadAll(std::string(VELMOR_FIXTURES_DIR) + "/aas/" + name);
}

// Follows next, so it counts the links that leave an area; those arriving hang on reverseNext
// instead. An empty list counts 0.
int NumLinks(const kaReachability *reach) {
	int n = 0;
	for (; reach != nullptr; reach = reach->next) {
		n++;
	}
	return n;
}

// Navigation files over a file system of its own: fixtures are served from memory under maps/,
// written files land on disk below it.
class AASFileIOTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		// Two separate pointers lead to a file system, the global one and the library's. Both are
		// saved and switched, so that neither goes past the fake.
		savedFileSystem = fileSystem;
		savedLibFileSystem = kaLib::fileSystem;
		fileSystem = &fs;
		kaLib::fileSystem = &fs;
		// Tests check the exact number of warnings, so messages from setting up must not count.
		Common().Clear();
	}

	void TearDown() override {
		// The fake is a member of the fixture and is destroyed after TearDown. Without this step
		// both pointers would be left dangling for the next test.
		fileSystem = savedFileSystem;
		kaLib::fileSystem = savedLibFileSystem;
	}

	// Serves a fixture as maps/<name> and returns that name.
	std::string Serve(const std::string &name) {
		fs.AddFile(("maps/" + name).c_str(), AASFixtureText(name));
		return "maps/" + name;
	}

	// Gives the bytes on disk. To load a written file again, tests pass this text to AddFile
	// first.
	std::string Written(const std::string &relative) { return ReadAll(fs.OSPath(relative.c_str())); }

	bool Warned(const std::string &text) { return Common().Warned(text); }

	ScopedConsoleSystems consoleSystems;
	FakeFileSystem fs;
	kaFileSystem *savedFileSystem = nullptr;
	kaFileSystem *savedLibFileSystem = nullptr;
};

// Load leaves the last link of an area at the head of its list, and Write follows the list from
// its head. One round therefore reverses the links and a second one cancels that, which is why the
// first result is compared with a fixture of its own.
TEST_F(AASFileIOTest, WriteGivesTheFileBackWithTheLinksOfEachAreaReversedAndASecondRoundRestoresIt) {
	const std::string original = AASFixtureText("two_areas.aas48");
	// A missing fixture would read as an empty text, so this stops the test before any comparison
	// with it.
	ASSERT_FALSE(original.empty());
	kaAASFileLocal file;
	ASSERT_TRUE(file.Load(Serve("two_areas.aas48").c_str(), FIXTURE_CRC));
	EXPECT_NE(Common().Output().find("[Load AAS]\nloading maps/two_areas.aas48\n"), std::string::npos);
	EXPECT_NE(Common().Output().find("done.\n"), std::string::npos);
	// The streamed text is evaluated only when the check fails, so front() is not called on an
	// empty list.
	EXPECT_TRUE(Common().warnings.empty()) << Common().warnings.front();
	EXPECT_EQ(file.crc, FIXTURE_CRC);
	EXPECT_STREQ(file.version.c_str(), "1.08");

	// The next output check wants the write header at the very start, so what Load printed has to
	// go.
	Common().Clear();
	ASSERT_TRUE(file.Write("maps/once.aas48", 77));
	EXPECT_EQ(file.crc, 77u);
	const std::string output = Common().Output();
	// rfind with position 0 can match only at the start of the text, which makes this a test for a
	// prefix.
	EXPECT_EQ(output.rfind("[Write AAS]\nwriting ", 0), 0u) << output;
	EXPECT_NE(output.find(fs.OSPath("maps/once.aas48")), std::string::npos);
	EXPECT_NE(output.find("done.\n"), std::string::npos);

	// The checksum is the one given to Write.
	std::string expected = AASFixtureText("two_areas_written.aas48");
	const std::string crcText = std::to_string(FIXTURE_CRC);
	// replace() throws when its position is npos, so the number has to be found before it is
	// exchanged for 77.
	ASSERT_NE(expected.find(crcText), std::string::npos);
	expected.replace(expected.find(crcText), crcText.size(), "77");
	EXPECT_EQ(Written("maps/once.aas48"), expected);
	// If both texts were equal, the comparison above would not show that the order of the links
	// changed.
	EXPECT_NE(expected, original);

	// Read over the same object again: the links of the first read go, the order flips back.
	fs.AddFile("maps/again.aas48", Written("maps/once.aas48"));
	// The file now carries 77, so 0 is passed to leave the checksum out of it.
	ASSERT_TRUE(file.Load("maps/again.aas48", 0));
	ASSERT_TRUE(file.Write("maps/twice.aas48", FIXTURE_CRC));
	EXPECT_EQ(Written("maps/twice.aas48"), original);
}

TEST_F(AASFileIOTest, ReadingBuildsTheLinksOfEveryAreaBothWays) {
	kaAASFileLocal file;
	ASSERT_TRUE(file.Load(Serve("two_areas.aas48").c_str(), 0));
	ASSERT_EQ(file.areas.Num(), 3);
	EXPECT_EQ(file.planeList.Num(), 14);
	EXPECT_EQ(file.planeList.hash.FirstInBucket(0), -1);
	// Dist() is the negated d: a stored d of 64 gives a distance of -64.
	EXPECT_FLOAT_EQ(file.planeList[3].Dist(), -64.0f);
	EXPECT_FLOAT_EQ(file.planeList[3].d, 64.0f);

	const aasArea_s &area1 = file.areas[1];
	EXPECT_EQ(area1.flags, 0x41);
	EXPECT_EQ(area1.numFaces, 6);
	EXPECT_EQ(area1.numFeatures, 1);
	EXPECT_EQ(area1.travelFlags, TFL_AIR);
	EXPECT_EQ(area1.spare, nullptr);
	ASSERT_EQ(NumLinks(area1.reach), 2);
	// The last link of the file comes first.
	const kaReachability *special = area1.reach;
	ASSERT_EQ(special->travelType, TFL_SPECIAL);
	// The cast holds because the fatal check above has made sure of the type. Links of other types
	// are plain kaReachability objects without a dict.
	const kaDict &dict = static_cast<const kaReachability_Special *>(special)->dict;
	ASSERT_EQ(dict.GetNumKeyVals(), 2);
	EXPECT_STREQ(dict.GetKeyVal(0)->Key().c_str(), "aas_test_kind");
	EXPECT_STREQ(dict.GetKeyVal(1)->Value().c_str(), "lift 1");
	EXPECT_EQ(special->fromAreaNum, 1);
	EXPECT_EQ(special->travelTime, 300);
	EXPECT_FLOAT_EQ(special->end.y, -0.5f);
	const kaReachability *walk = special->next;
	EXPECT_EQ(walk->travelType, TFL_WALK);
	EXPECT_FLOAT_EQ(walk->start.x, 56.5f);
	EXPECT_EQ(walk->edgeNum, 11);
	EXPECT_EQ(walk->spare16, 0);
	EXPECT_EQ(walk->spareLink, nullptr);

	// Area 2 is reached by both links of area 1, in the order they were met.
	int arriving = 0;
	// A link sits in two lists at once: next chains it to the others leaving its source area,
	// reverseNext to the others arriving at its target.
	for (const kaReachability *r = file.areas[2].reverseReach; r != nullptr; r = r->reverseNext) {
		EXPECT_EQ(r->toAreaNum, 2);
		EXPECT_EQ(r->fromAreaNum, 1);
		arriving++;
	}
	EXPECT_EQ(arriving, 2);
	// This compares pointers: the reverse list holds the same objects as area 1's list, not
	// copies. Area 1 lists special before walk, while here walk is at the head.
	EXPECT_EQ(file.areas[2].reverseReach, walk);
	ASSERT_NE(file.areas[1].reverseReach, nullptr);
	EXPECT_EQ(file.areas[1].reverseReach->fromAreaNum, 2);

	EXPECT_EQ(file.nodes.Num(), 12);
	EXPECT_EQ(file.portals.Num(), 1);
	EXPECT_EQ(file.clusters.Num(), 2);
	ASSERT_EQ(file.features.Num(), 1);
	EXPECT_EQ(file.features[0].normalX, 254);
	EXPECT_EQ(file.features[0].extent, 16);
	EXPECT_EQ(file.features[0].pad, 0);
	// One flag for each section, indexed by the AAS_DUMMY_ constants; a set flag marks a section
	// without real content.
	for (int s = 0; s < AAS_DUMMY_SECTIONS; s++) {
		// Only the portal index is empty in this file.
		EXPECT_EQ(file.dummySections[s], s == AAS_DUMMY_PORTALINDEX) << s;
	}
	// Compared without tolerance: the number read from the text must become the very float that
	// the literal 0.7f gives.
	EXPECT_EQ(file.settings.minFloorCos, 0.7f);
	EXPECT_TRUE(file.settings.generateTacticalFeatures);
}

TEST_F(AASFileIOTest, TheManagerHandsOutLoadedFilesOnlyAndFreesThem) {
	// The manager gives out a pointer to the base class, and the file is handed back through
	// FreeAAS, which also takes null.
	kaAASFile *file = AASFileManagerLocal.LoadAAS(Serve("two_areas.aas48").c_str(), FIXTURE_CRC);
	ASSERT_NE(file, nullptr);
	EXPECT_EQ(file->areas.Num(), 3);
	EXPECT_EQ(file->GetNumFeatures(), 1);
	AASFileManagerLocal.FreeAAS(file);
	AASFileManagerLocal.FreeAAS(nullptr);

	Common().Clear();
	// A missing file gives null without any warning, unlike a broken one. Callers that want to
	// report it have to do so themselves.
	EXPECT_EQ(AASFileManagerLocal.LoadAAS("maps/missing.aas48", 0), nullptr);
	EXPECT_TRUE(Common().warnings.empty());
	EXPECT_EQ(AASFileManagerLocal.LoadAAS(Serve("invalid_data.aas48").c_str(), 0), nullptr);
}

// Load returns true here although the file holds no areas or nodes, so its result alone does not
// tell that there is anything to navigate. The signs are the dummy flags, all set, and the absent
// "done." line.
TEST_F(AASFileIOTest, APlaceholderLoadsWithoutFinishing) {
	kaAASFileLocal file;
	ASSERT_TRUE(file.Load(Serve("placeholder.aas48").c_str(), 0));
	EXPECT_EQ(Common().Output().find("done."), std::string::npos);
	for (bool dummy : file.dummySections) {
		EXPECT_TRUE(dummy);
	}
	EXPECT_EQ(file.areas.Num(), 0);
	EXPECT_EQ(file.nodes.Num(), 0);
}

// One broken file and the message it must cause. Short cases carry their text in the table, longer
// ones come from a fixture.
struct refusedFile_t {
	// Without the maps/ folder, which is added when the file is served.
	const char *name;
	const char *text;      // served as it is; null: the fixture of that name
	const char *warning;   // held by one of the warnings; "%s" stands for the file name
};

// In "vertex 12 of 12" the second number is the count, so 12 is the first index past the end. Edge
// and face references carry a direction in their sign and are judged by size: -21 of 21 is outside
// too. Planes come in pairs, so plane 12 of 13 fails because its opposite, 13, is missing. Ranges
// are judged by their end: 400 edges from 40 reach 440, far past 44 entries.
const refusedFile_t refusedFiles[] = {
	{"not_aas.aas48", "Something \"1.08\"\n", "Not an AAS file: '%s'"},
	{"no_version.aas48", "VurkAAS\n", "AAS file '%s' has no version"},
	{"no_crc.aas48", "VurkAAS \"1.08\"\n", "AAS file '%s' has no map file CRC"},
	{"bad_token.aas48", "VurkAAS \"1.08\"\n\n12\n\nbogus 1 {\n}\n", "kaAASFileLocal::Load: bad token \"bogus\""},
	{"invalid_data.aas48", nullptr, "error loading %s (invalid data)."},
	{"fifth_bbox.aas48", nullptr, "more than 4 bounding boxes"},
	{"reach_target.aas48", nullptr, "area 2 has a reachability to area 3 of 3"},
	{"duplicate_section.aas48", nullptr, "kaAASFileLocal::Load: section \"planes\" appears twice"},
	{"vertex_infinite.aas48", nullptr, "AAS file '%s' is inconsistent: vertex 5 is not finite"},
	// references outside their sections
	{"xref_edge_vertex.aas48", nullptr, "AAS file '%s' is inconsistent: edge 3 names vertex 12 of 12"},
	{"xref_edge_index.aas48", nullptr, "inconsistent: edge index entry 5 names edge -21 of 21"},
	{"xref_face_plane.aas48", nullptr, "inconsistent: face 5 names plane 12 or its opposite outside the 13 planes"},
	{"xref_face_edges.aas48", nullptr, "inconsistent: face 11's 400 edges from 40 run past the 44 edge index entries"},
	{"xref_face_area.aas48", nullptr, "inconsistent: face 6 names areas 3 and 1 of 3"},
	{"xref_face_index.aas48", nullptr, "inconsistent: face index entry 2 names face -12 of 12"},
	{"xref_area_faces.aas48", nullptr, "inconsistent: area 2's 6 faces from 7 run past the 12 face index entries"},
	{"xref_area_cluster.aas48", nullptr, "inconsistent: area 1 names cluster 2 of 2"},
	{"xref_area_portal.aas48", nullptr, "inconsistent: area 1 names portal 1 of 1"},
	{"xref_reach_edge.aas48", nullptr, "inconsistent: area 2 has a reachability across edge 21 of 21"},
	{"xref_node_plane.aas48", nullptr, "inconsistent: node 4 names plane 14 or its opposite outside the 14 planes"},
	{"xref_node_child.aas48", nullptr, "inconsistent: node 4 names node 12 of 12"},
	{"xref_node_area.aas48", nullptr, "inconsistent: node 6 names area 3 of 3"},
	{"xref_node_cycle.aas48", nullptr, "inconsistent: node 1 is reached twice from node 1"},
	{"xref_node_shared.aas48", nullptr, "inconsistent: node 4 is reached twice from node 1"},
	{"xref_portal_area.aas48", nullptr, "inconsistent: portal 0 names area 3 of 3"},
	{"xref_portal_cluster.aas48", nullptr, "inconsistent: portal 0 names cluster 2 of 2"},
	{"xref_portal_index.aas48", nullptr, "inconsistent: portal index entry 0 names portal 1 of 1"},
	{"xref_cluster_portals.aas48", nullptr, "inconsistent: cluster 1's 1 portals from 0 run past the 0 portal index entries"},
	// counts the rest of the file cannot hold
	{"count_planes.aas48", nullptr, "planes count 100000000 is more than the rest of the file can hold"},
	{"count_edge_index.aas48", nullptr, "edgeIndex count 2000000000 is more than the rest of the file can hold"},
	{"count_areas.aas48", nullptr, "areas count 50000000 is more than the rest of the file can hold"},
	{"count_reach.aas48", nullptr, "reachability count 2000000000 is more than the rest of the file can hold"},
	{"count_nodes.aas48", nullptr, "nodes count 30000000 is more than the rest of the file can hold"},
	{"count_features.aas48", nullptr, "features count 1000000000 is more than the rest of the file can hold"},
};

TEST_F(AASFileIOTest, BrokenFilesAreRefusedWithTheirWarning) {
	for (const refusedFile_t &c : refusedFiles) {
		// Names the row in every failure below, since all rows run through the same lines.
		SCOPED_TRACE(c.name);
		// Without this, a warning left by an earlier row could satisfy a later one.
		Common().Clear();
		std::string name;
		if (c.text != nullptr) {
			name = std::string("maps/") + c.name;
			fs.AddFile(name.c_str(), c.text);
		} else {
			name = Serve(c.name);
		}
		std::string warning = c.warning;
		// Rows without the mark are searched for as they stand. Otherwise the full name goes in:
		// "Not an AAS file: '%s'" becomes "Not an AAS file: 'maps/not_aas.aas48'".
		if (warning.find("%s") != std::string::npos) {
			warning.replace(warning.find("%s"), 2, name);
		}
		EXPECT_EQ(AASFileManagerLocal.LoadAAS(name.c_str(), 0), nullptr);
		// The failure text shows the last warning there was, and the condition keeps back() away
		// from an empty list.
		EXPECT_TRUE(Warned(warning)) << (Common().warnings.empty() ? std::string("no warning")
		                                                           : Common().warnings.back());
		EXPECT_EQ(Common().Output().find("done."), std::string::npos);
	}
}

TEST_F(AASFileIOTest, AnOutOfDateFileLoadsOnlyWhenOldFilesAreAllowed) {
	const std::string name = Serve("two_areas.aas48");
	kaAASFileLocal refused;
	EXPECT_FALSE(refused.Load(name.c_str(), FIXTURE_CRC + 1));
	EXPECT_TRUE(Warned("AAS file 'maps/two_areas.aas48' is out of date"));
	// The second message belongs to the permitted case, so it must be absent when the file is
	// refused.
	EXPECT_FALSE(Warned("anyway"));
	// The console keeps this flag outside the file object. It is set whether the old file is
	// refused or used.
	EXPECT_TRUE(localConsole.GetAASFileOutOfDate());

	Common().Clear();
	cvarSystem->SetCVarBool("ai_allowOldAAS", true);
	kaAASFileLocal allowed;
	EXPECT_TRUE(allowed.Load(name.c_str(), FIXTURE_CRC + 1));
	EXPECT_EQ(Common().warnings.size(), 2u);
	EXPECT_TRUE(Warned("is out of date"));
	EXPECT_TRUE(Warned("Using out of date AAS file anyway."));
	EXPECT_TRUE(localConsole.GetAASFileOutOfDate());
	// The variable outlives this test's file objects, so it is put back before the next load.
	cvarSystem->SetCVarBool("ai_allowOldAAS", false);

	// A matching checksum, or none asked for, sets the flag back.
	kaAASFileLocal current;
	EXPECT_TRUE(current.Load(name.c_str(), 0));
	EXPECT_FALSE(localConsole.GetAASFileOutOfDate());
}

TEST_F(AASFileIOTest, OlderAndUnknownVersionsAreRead) {
	kaAASFileLocal old;
	ASSERT_TRUE(old.Load(Serve("version_107.aas48").c_str(), 0));
	// Another version is worth one warning and does not stop the load.
	ASSERT_EQ(Common().warnings.size(), 1u);
	EXPECT_TRUE(Warned("AAS file 'maps/version_107.aas48' has version 1.07 instead of 1.08"));
	EXPECT_STREQ(old.version.c_str(), "1.07");
	ASSERT_EQ(old.areas.Num(), 3);
	EXPECT_EQ(old.areas[2].numFaces, 6);
	EXPECT_EQ(old.areas[2].clusterAreaNum, 1);
	// The 1.07 file yields no features for this area, while its faces, cluster number and links
	// are all there.
	EXPECT_EQ(old.areas[1].numFeatures, 0);
	EXPECT_EQ(NumLinks(old.areas[1].reach), 2);

	Common().Clear();
	kaAASFileLocal newer;
	ASSERT_TRUE(newer.Load(Serve("version_109.aas48").c_str(), 0));
	EXPECT_TRUE(Warned("AAS file 'maps/version_109.aas48' has version 1.09 instead of 1.08"));
	EXPECT_STREQ(newer.version.c_str(), "1.09");
	EXPECT_EQ(newer.areas[1].numFeatures, 1);
	// Written as the current version.
	ASSERT_TRUE(newer.Write("maps/newer.aas48", FIXTURE_CRC));
	// The load reversed the links, so the result equals the written fixture and not the original
	// one. FIXTURE_CRC is passed, so the expected text needs no exchange of the checksum.
	EXPECT_EQ(Written("maps/newer.aas48"), AASFixtureText("two_areas_written.aas48"));
}

TEST_F(AASFileIOTest, OnlyTheExactSpecialTravelTypeCarriesKeyValues) {
	kaAASFileLocal file;
	ASSERT_TRUE(file.Load(Serve("near_special.aas48").c_str(), 0));
	EXPECT_TRUE(Common().warnings.empty()) << Common().warnings.front();
	const kaReachability *reach = file.areas[2].reach;
	ASSERT_EQ(NumLinks(reach), 2);
	// This type is close to a special one but not equal to it, so the link is read as a plain one,
	// with no key values after its travel time.
	EXPECT_EQ(reach->travelType, 0x1002);
	EXPECT_EQ(reach->travelTime, 40);
	EXPECT_EQ(reach->next->travelType, TFL_WALK);
	ASSERT_TRUE(file.Write("maps/near.aas48", FIXTURE_CRC));
	const std::string text = Written("maps/near.aas48");
	// 0x1002 appears as 4098 in decimal. The searched text runs over the line end into the next
	// link, so it also proves that nothing was written after the travel time of 40.
	EXPECT_NE(text.find("\t\t4098 1 (64 32 0) (60 32 0) 0 40\n\t\t2 1 "), std::string::npos);
}

// Deeper than a trace can follow: refused with one warning before the load's own traces run.
TEST_F(AASFileIOTest, ADeepTreeIsRefusedWithOneWarning) {
	kaAASFileLocal file;
	EXPECT_FALSE(file.Load(Serve("deep_tree.aas48").c_str(), 0));
	ASSERT_EQ(Common().warnings.size(), 1u);
	EXPECT_TRUE(Warned("kaAASFileLocal::Load: tree depth = 131"));
	// The depth is reported as a warning and a false result, not as an error.
	EXPECT_TRUE(Common().errors.empty());
	EXPECT_EQ(Common().Output().find("done."), std::string::npos);
}

// Feature data is optional: when it contradicts itself, all of it is dropped and Load still
// succeeds. Broken references between the other sections make the whole file fail.
TEST_F(AASFileIOTest, InconsistentTacticalDataIsDroppedAndTheRestLoads) {
	const struct {
		const char *name;
		const char *detail;
	} cases[] = {
		{"tactical_index.aas48", "feature index 0 points outside the features"},
		{"tactical_area.aas48", "area 1's features run past the feature index"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Common().Clear();
		kaAASFileLocal file;
		const std::string name = Serve(c.name);
		ASSERT_TRUE(file.Load(name.c_str(), 0));
		EXPECT_TRUE(Warned(name + ": " + c.detail + "; its tactical features are ignored"));
		EXPECT_EQ(file.features.Num(), 0);
		EXPECT_EQ(file.featureIndex.Num(), 0);
		EXPECT_EQ(file.areas[1].numFeatures, 0);
		// Links of the very area whose features were dropped stay in place.
		EXPECT_EQ(NumLinks(file.areas[1].reach), 2);
	}
}

TEST_F(AASFileIOTest, AFileWithoutFeaturesHasNoFeatureSections) {
	kaAASFileLocal file;
	ASSERT_TRUE(file.Load(Serve("two_areas.aas48").c_str(), 0));
	file.ClearTactical();
	ASSERT_TRUE(file.Write("maps/plain.aas48", 1));
	const std::string text = Written("maps/plain.aas48");
	// The search is case sensitive, so a name such as generateTacticalFeatures would not count as
	// a hit.
	EXPECT_EQ(text.find("feature"), std::string::npos);
	const std::string clustersEnd = "\t1 ( 2 2 0 0 )\n}\n";
	// Keeps the subtraction below from wrapping around, as sizes are unsigned.
	ASSERT_GT(text.size(), clustersEnd.size());
	// The closing brace of the clusters must be the last thing in the file, so no empty feature
	// section may follow it either.
	EXPECT_EQ(text.substr(text.size() - clustersEnd.size()), clustersEnd);

	fs.AddFile("maps/plain.aas48", text);
	kaAASFileLocal again;
	ASSERT_TRUE(again.Load("maps/plain.aas48", 1));
	EXPECT_EQ(again.features.Num(), 0);
	EXPECT_EQ(again.areas[1].numFeatures, 0);
}

TEST_F(AASFileIOTest, KeyValuesAreWrittenSoTheyReadBack) {
	kaAASFileLocal file;
	ASSERT_TRUE(file.Load(Serve("two_areas.aas48").c_str(), 0));
	// The special link was last in the file and is therefore the head of the list. Its dict is
	// touched only after the type check on the next line.
	auto *special = static_cast<kaReachability_Special *>(file.areas[1].reach);
	ASSERT_EQ(special->travelType, TFL_SPECIAL);
	// A double quote or a line break would end or split the quoted value in the file. Write turns
	// the quote into a single one and both \n and \r into spaces, giving "say 'hi' now " with the
	// space at its end.
	special->dict.Set("aas_test_quote", "say \"hi\"\nnow\r");
	// Long enough to show that a value is not cut on its way out or back in.
	special->dict.Set("aas_test_long", std::string(5000, 'x').c_str());
	Common().Clear();
	ASSERT_TRUE(file.Write("maps/quoted.aas48", 1));
	// One warning for the changed value; the long one is written without any.
	ASSERT_EQ(Common().warnings.size(), 1u);
	EXPECT_TRUE(Warned("special reachability key 'aas_test_quote'"));

	fs.AddFile("maps/quoted.aas48", Written("maps/quoted.aas48"));
	kaAASFileLocal again;
	ASSERT_TRUE(again.Load("maps/quoted.aas48", 1));
	const kaReachability *reach = again.areas[1].reach;
	// The round trip reversed the list, so the special link has to be searched for and is no
	// longer expected at the head.
	while (reach != nullptr && reach->travelType != TFL_SPECIAL) {
		reach = reach->next;
	}
	ASSERT_NE(reach, nullptr);
	const kaDict &dict = static_cast<const kaReachability_Special *>(reach)->dict;
	ASSERT_NE(dict.FindKey("aas_test_quote"), nullptr);
	EXPECT_STREQ(dict.FindKey("aas_test_quote")->Value().c_str(), "say 'hi' now ");
	ASSERT_NE(dict.FindKey("aas_test_long"), nullptr);
	EXPECT_EQ(dict.FindKey("aas_test_long")->Value().Length(), 5000);
	EXPECT_STREQ(dict.FindKey("aas_test_target")->Value().c_str(), "lift 1");
}

TEST_F(AASFileIOTest, AFileThatCannotBeOpenedForWritingIsAnError) {
	kaAASFileLocal file;
	try {
		// Write does not return false here but throws, so the line after it is reached only if no
		// error was raised. The message repeats the path as it was given, not the path on disk.
		file.Write("../outside.aas48", 0);
		FAIL() << "no error";
	} catch (const kaException &e) {
		EXPECT_STREQ(e.GetError(), "Error opening ../outside.aas48");
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
