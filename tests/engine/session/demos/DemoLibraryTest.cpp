// The demo library over a real local file system: one folder holding every kind of recording,
// files that only the base folder or an archive holds, row texts, playing and deleting.

#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/session/demos/SessionDemoLibrary.h"
#include "support/MvdPlaybackFixture.h"
#include "support/RenderDemoSession.h"
#include "support/TestPak.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Takes the place of the game module so that the verdict on an MVD comes from the file and not
// from the game. It agrees to whatever protocol pair it is asked about and to schemas of major 1,
// which leaves the rate as the difference between good.mvd and rate.mvd.
class MvdViewGame : public renderDemoSession::ViewGame {
public:
	bool SupportsMVDProtocol(int, int) override { return true; }
	bool AcceptsMVDSchema(int major, int) override { return major == 1; }
};

// The parent folders are made first, because an ofstream does not create them. Binary mode keeps
// zero and newline bytes as given. The stream is a temporary, so the file is flushed and closed
// when the statement ends, and a later SetTime is not undone by a late write.
void WriteBytes(const std::string &path, const std::string &bytes) {
	std::filesystem::create_directories(std::filesystem::path(path).parent_path());
	std::ofstream(path, std::ios::binary) << bytes;
}

// Sets access and modification time alike. The ASSERT leaves only this helper on failure, so the
// calling test runs on with the failure recorded.
void SetTime(const std::string &path, time_t seconds) {
	utimbuf times{seconds, seconds};
	ASSERT_EQ(utime(path.c_str(), &times), 0) << path;
}

// Least significant byte first, whatever the host's byte order: 7 becomes 07 00 00 00 and -1
// becomes four FF bytes. The cast to unsigned keeps the shift free of sign extension.
std::string LittleInt(int value) {
	std::string b(4, '\0');
	for (int i = 0; i < 4; i++) {
		b[i] = static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xFF);
	}
	return b;
}

// 65 empty dictionaries, the map-spawn commands, then `commandBytes` of command records.
std::string CmdDemo(int commandBytes) {
	std::string b;
	// The dictionaries are 65 zero counts of four bytes, 260 bytes in all. CmdDemo(80) is
	// therefore 260 + 1152 + 80 = 1492 bytes long. The tests list tails of 40 and 80 bytes as
	// playable and one of 79 as broken, so the tail length alone decides between good.cdemo and
	// broken.cdemo.
	for (int i = 0; i < 65; i++) {
		b += LittleInt(0);
	}
	return b + std::string(1152, '\0') + std::string(commandBytes, '\0');
}

// The 1000 given to Snapshots comes back as the entry's durationMS, and End is what makes its
// cleanEnd true. A cut copy of the result serves as the unfinished recording.
std::string MvdFile(uint32_t rate) {
	mvdtest::DemoBuilder b;
	b.rate = rate;
	b.Init();
	b.Snapshots(1000);
	b.End();
	return b.Bytes_();
}

// A fixed base for all file times, in seconds. Stamps are set relative to it, so the newest-first
// order does not depend on how fast the files were written.
constexpr time_t T0 = 1700000000;

// Works on the global sessLocal and the global cvars, which outlive each test, so TearDown has to
// put back what a test changed there.
class DemoLibraryTest : public RenderDemoSessionTest {
protected:
	DemoLibraryTest() : RenderDemoSessionTest("demolibrary") {}

	void SetUp() override {
		RenderDemoSessionTest::SetUp();
		// Set after the base class's SetUp, so that this game is the one in place when a test
		// scans.
		game = &mvdGame;
		savedEnforce = cvarSystem->GetCVarBool("mvd_enforceContent");
		// The cvar outlives the fixture, so its earlier value is kept in savedEnforce and restored
		// in TearDown.
		cvarSystem->SetCVarBool("mvd_enforceContent", false);
	}
	void TearDown() override {
		// A recording state or path left behind would make the next test's scan treat
		// demos/v1.demo as the file being written, and so as neither playable nor deletable.
		sessLocal.renderDemoRecordState = kaSessionLocal::RDR_IDLE;
		sessLocal.renderDemoRecordPath.Empty();
		sessLocal.demoLibrary.Clear();
		cvarSystem->SetCVarBool("mvd_enforceContent", savedEnforce);
		RenderDemoSessionTest::TearDown();
	}

	// A second read-only game folder, searched after the save folder, with an archive in it.
	void MountBaseFolder() {
		const std::string dir = root + "/install";
		WriteBytes(dir + "/base/demos/installed.cdemo", CmdDemo(40));
		SetTime(dir + "/base/demos/installed.cdemo", T0 - 100);
		// The nodes go to the search list of fsl and are not freed here. Appending puts them
		// behind the save folder, and the archive's node behind the loose folder's.
		searchNode_t *node = new searchNode_t;
		node->dir = new directory_t;
		node->dir->path = dir.c_str();
		node->dir->gameDir = "base";
		fsl.AppendSearchNode(node);
		const std::string pak = dir + "/base/pak000.pk4";
		// The text before the equals sign is the path inside the archive and the rest is the
		// content. The content is no real MVD, yet the entry gets the same kind as match.mvd.part,
		// so the .mvd.part ending settles that kind.
		ASSERT_NE(WriteTestPak(pak, {"demos/packed.mvd.part=partial"}), 0u);
		pack_t *pack = fsl.LoadZipFile(pak.c_str());
		ASSERT_NE(pack, nullptr);
		searchNode_t *packNode = new searchNode_t;
		packNode->pack = pack;
		fsl.AppendSearchNode(packNode);
	}

	void WriteFolder() {
		const std::string demos = base + "demos/";
		WriteBytes(demos + "good.mvd", MvdFile(60));
		WriteBytes(demos + "rate.mvd", MvdFile(30));
		// The first 200 bytes of a good MVD, as if recording had stopped early.
		WriteBytes(demos + "match.mvd.part", MvdFile(60).substr(0, 200));
		WriteBytes(demos + "good.cdemo", CmdDemo(80));
		WriteBytes(demos + "broken.cdemo", CmdDemo(79));
		// The two integers after the tag reappear in the expected label "NDMO v3 / 7". The eight x
		// bytes are filler.
		WriteBytes(demos + "net.netdemo", "NDMO" + LittleInt(3) + LittleInt(7) + std::string(8, 'x'));
		// The explicit length of 13 keeps the zero byte after the twelve visible characters.
		// Without it the string would end before that byte.
		WriteBytes(demos + "legacy.demo", std::string("Tharn4 RDEMO\0", 13) + std::string(40, '\x01'));
		{
			RenderDemoStreamWriter w("demos/v1.demo");
			ASSERT_TRUE(w.Opened());
			w.Int(1).Frame(0, 16000);
			// Without a trailer the file still counts as playable, but its status and details
			// differ from those of v14.demo. The braces end each writer's life before the time
			// stamps are set below.
			w.CloseWithoutTrailer();
		}
		{
			RenderDemoStreamWriter w("demos/v14.demo");
			kaDict header;
			header.Set("mode", "singleplayer");
			header.Set("game", "base");
			kaDict segment;
			segment.Set("map", "maps/demo");
			w.Version(14).Header(header).Segment(segment).LevelLoaded().Frame(0, 16000);
			kaDict trailer;
			trailer.Set("version", "14");
			// The trailer claims an hour while just one frame was written. The expected 3600000 ms
			// can therefore only come from the trailer, not from counting frames.
			trailer.Set("frames", "216000");
			trailer.Set("durationMS", "3600000");
			trailer.Set("segments", "2");
			ASSERT_TRUE(w.Close(trailer));
		}
		{
			RenderDemoStreamWriter w("demos/v15.demo");
			w.Version(15).Frame(0, 16000);
			ASSERT_TRUE(w.Close());
		}
		// A link to a missing target: the folder lists the name, but the file cannot be opened. It
		// must still get an entry, of kind 0 with size -1. It is left out of the stamping below,
		// because utime follows the link and would fail.
		std::filesystem::create_symlink(demos + "nowhere", demos + "lost.demo");
		// Newest first; the two command demos share a time.
		time_t t = T0;
		for (const char *name : {"good.mvd", "rate.mvd", "match.mvd.part", "net.netdemo", "legacy.demo", "v1.demo",
		                         "v14.demo", "v15.demo"}) {
			// The post-decrement gives good.mvd T0, rate.mvd T0 - 1 and so on down to T0 - 7 for
			// v15.demo.
			SetTime(demos + name, t--);
		}
		SetTime(demos + "good.cdemo", T0 - 50);
		SetTime(demos + "broken.cdemo", T0 - 50);
	}

	// Returns a pointer into the library's own list, so it is good only until the list is scanned
	// again, cleared or grown. It is null when no path matches, and tests that dereference it at
	// once rely on WriteFolder having made the file.
	const demoLibraryEntry_t *Entry(const char *path) const {
		for (int i = 0; i < sessLocal.demoLibrary.Num(); i++) {
			if (sessLocal.demoLibrary[i].path == path) {
				return &sessLocal.demoLibrary[i];
			}
		}
		return nullptr;
	}

	MvdViewGame mvdGame;
	bool savedEnforce = true;
};

TEST_F(DemoLibraryTest, EveryKindGetsItsVerdictCapabilitiesAndPlace) {
	WriteFolder();
	MountBaseFolder();
	sessLocal.ScanDemoLibrary();

	const struct {
		const char *path;
		int kind;
		// The separate 128 is the delete bit: 383 + 128 makes 511 and 31 + 128 makes 159.
		// installed.cdemo and good.cdemo are both playable command demos and differ in that bit
		// alone.
		int capabilities;
		const char *status;
		const char *details;
		const char *kindLabel;
	} cases[] = {
	    {"demos/good.mvd", 1, 383 + 128, "#str_41546", "#str_41550", "VLQMVD 1.3 / 2.42"},
	    {"demos/rate.mvd", 1, 128, "#str_41547", "#str_41563", "VLQMVD 1.3 / 2.42"},
	    {"demos/match.mvd.part", 6, 128, "#str_41545", "#str_41545", "#str_41545"},
	    {"demos/net.netdemo", 4, 128, "#str_41547", "#str_41547", "NDMO v3 / 7"},
	    {"demos/legacy.demo", 5, 128, "#str_41547", "#str_41547", "#str_41544"},
	    {"demos/v1.demo", 2, 31 + 128, "#str_41579", "#str_41580", "#str_41541"},
	    {"demos/v14.demo", 2, 31 + 128, "#str_41546", nullptr, "#str_41576"},
	    {"demos/v15.demo", 2, 128, "#str_41547", "#str_41547", "#str_41541 v15"},
	    {"demos/broken.cdemo", 3, 128, "#str_41548", "#str_41566", "#str_41542"},
	    {"demos/good.cdemo", 3, 1 + 128, "#str_41546", "#str_41549", "#str_41542"},
	    {"demos/lost.demo", 0, 0, "#str_41548", "#str_41548", ""},
	    // Only the install folder and its archive hold these: never deletable.
	    {"demos/installed.cdemo", 3, 1, "#str_41546", "#str_41549\n#str_41554", "#str_41542"},
	    {"demos/packed.mvd.part", 6, 0, "#str_41545", "#str_41545\n#str_41554", "#str_41545"},
	};
	for (const auto &c : cases) {
		const demoLibraryEntry_t *e = Entry(c.path);
		ASSERT_NE(e, nullptr) << c.path;
		EXPECT_EQ(e->kind, c.kind) << c.path;
		EXPECT_EQ(e->capabilities, c.capabilities) << c.path;
		EXPECT_EQ(e->playable, (c.capabilities & DEMO_CAP_PLAY) != 0) << c.path;
		EXPECT_STREQ(e->status.c_str(), c.status) << c.path;
		// A null here skips the comparison. v14.demo uses it, and its details are checked further
		// down.
		if (c.details != nullptr) {
			EXPECT_STREQ(e->details.c_str(), c.details) << c.path;
		}
		EXPECT_STREQ(e->kindLabel.c_str(), c.kindLabel) << c.path;
	}
	// The loop proves that the thirteen files are listed. Equal counts prove that nothing else is,
	// and that no file appears twice.
	EXPECT_EQ(sessLocal.demoLibrary.Num(), static_cast<int>(std::size(cases)));

	const demoLibraryEntry_t *good = Entry("demos/good.mvd");
	EXPECT_EQ(good->durationMS, 1000);
	EXPECT_TRUE(good->cleanEnd);
	EXPECT_EQ(good->size, static_cast<int>(std::filesystem::file_size(base + "demos/good.mvd")));
	EXPECT_EQ(good->modified, T0);
	// Both endings go, not just the last one, so the name is not "match.mvd".
	EXPECT_STREQ(Entry("demos/match.mvd.part")->name.c_str(), "match");
	const demoLibraryEntry_t *v14 = Entry("demos/v14.demo");
	EXPECT_EQ(v14->durationMS, 3600000);
	EXPECT_TRUE(v14->cleanEnd);
	EXPECT_STREQ(v14->mode.c_str(), "singleplayer");
	// The header's "maps/demo" loses its folder for display.
	EXPECT_STREQ(v14->map.c_str(), "demo");
	EXPECT_STREQ(v14->details.c_str(), "#str_41584 / #str_41582");
	EXPECT_EQ(Entry("demos/lost.demo")->size, -1);

	// Newest first; equal times by name, without case.
	std::vector<std::string> order;
	for (int i = 0; i < sessLocal.demoLibrary.Num(); i++) {
		const demoLibraryEntry_t &e = sessLocal.demoLibrary[i];
		if (i > 0) {
			const demoLibraryEntry_t &prev = sessLocal.demoLibrary[i - 1];
			// Checks each neighbouring pair, so a wrong order anywhere fails and names both paths.
			// For equal times the names may also be equal.
			EXPECT_TRUE(prev.modified > e.modified ||
			            (prev.modified == e.modified && kaStr::Icmp(prev.name.c_str(), e.name.c_str()) <= 0))
			    << prev.path.c_str() << " before " << e.path.c_str();
		}
		order.push_back(e.path.c_str());
	}
	ASSERT_GE(order.size(), 2u);
	EXPECT_EQ(order[0], "demos/good.mvd");
	// Gives the position in the list, or order.size() for a path that is missing. The two command
	// demos share T0 - 50, so the name decides, and "broken" must come directly before "good".
	const auto at = [&](const char *p) { return std::find(order.begin(), order.end(), p) - order.begin(); };
	EXPECT_EQ(at("demos/broken.cdemo") + 1, at("demos/good.cdemo"));
}

TEST_F(DemoLibraryTest, TheFileBeingRecordedIsListedButNeitherPlayableNorDeletable) {
	WriteFolder();
	sessLocal.renderDemoRecordState = kaSessionLocal::RDR_RECORDING;
	// The different case of the folder is deliberate: the scan must still recognise demos/v1.demo
	// as the file being recorded.
	sessLocal.renderDemoRecordPath = "DEMOS/v1.demo";
	sessLocal.ScanDemoLibrary();
	const demoLibraryEntry_t *e = Entry("demos/v1.demo");
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->capabilities, 0);
	EXPECT_FALSE(e->playable);
	EXPECT_STREQ(e->status.c_str(), "#str_41581");
	EXPECT_STREQ(e->details.c_str(), "#str_41581\n#str_41554");
	// The list is contiguous, so the distance from its first element is the index that
	// PlayDemoLibraryEntry expects.
	const int index = static_cast<int>(e - &sessLocal.demoLibrary[0]);
	EXPECT_FALSE(sessLocal.PlayDemoLibraryEntry(index));
	EXPECT_FALSE(sessLocal.DeleteDemoLibraryFile(*e));
	EXPECT_TRUE(std::filesystem::exists(base + "demos/v1.demo"));
}

TEST_F(DemoLibraryTest, DeletionStaysInsideTheSaveFoldersDemos) {
	WriteFolder();
	MountBaseFolder();
	sessLocal.ScanDemoLibrary();
	Common().Clear();

	// A copy, so that it stays usable for the second deletion whatever the first one does to the
	// library's list.
	demoLibraryEntry_t net = *Entry("demos/net.netdemo");
	EXPECT_TRUE(sessLocal.DeleteDemoLibraryFile(net));
	EXPECT_FALSE(std::filesystem::exists(base + "demos/net.netdemo"));
	// Gone since the scan.
	EXPECT_FALSE(sessLocal.DeleteDemoLibraryFile(net));
	EXPECT_NE(Warnings().find("Refusing to delete demo outside the save-path demo directory"), std::string::npos);

	// An entry that claims deletion for a file only the install folder holds is still refused.
	Common().Clear();
	demoLibraryEntry_t installed = *Entry("demos/installed.cdemo");
	// With the bit forced on, the refusal has to come from where the file lies and not from the
	// entry's own claim.
	installed.capabilities |= DEMO_CAP_DELETE;
	EXPECT_FALSE(sessLocal.DeleteDemoLibraryFile(installed));
	EXPECT_NE(Warnings().find("Refusing to delete demo outside the save-path demo directory"), std::string::npos);
	EXPECT_TRUE(std::filesystem::exists(root + "/install/base/demos/installed.cdemo"));

	// Unsafe paths and entries without the capability fail silently.
	Common().Clear();
	// One path each for a parent step, a backslash, a leading slash and a colon. The delete bit is
	// set on all of them, so the path check is what must stop them.
	for (const char *path : {"demos/../config.cfg", "demos/a\\b.demo", "/demos/good.mvd", "demos/c:x.demo"}) {
		demoLibraryEntry_t forged;
		forged.path = path;
		forged.capabilities = DEMO_CAP_DELETE;
		EXPECT_FALSE(sessLocal.DeleteDemoLibraryFile(forged)) << path;
	}
	demoLibraryEntry_t noCap = *Entry("demos/good.mvd");
	// This file does lie in the save folder and has a good path, so the missing bit is the one
	// reason left to refuse.
	noCap.capabilities &= ~DEMO_CAP_DELETE;
	EXPECT_FALSE(sessLocal.DeleteDemoLibraryFile(noCap));
	EXPECT_EQ(Warnings(), "");
	EXPECT_TRUE(std::filesystem::exists(base + "demos/good.mvd"));
}

TEST_F(DemoLibraryTest, PlayingRefusesWhatCannotPlayAndClosesTheMenuForWhatCan) {
	WriteFolder();
	sessLocal.ScanDemoLibrary();
	EXPECT_FALSE(sessLocal.PlayDemoLibraryEntry(-1));
	// The first index past the end, next to -1 for the one before the start.
	EXPECT_FALSE(sessLocal.PlayDemoLibraryEntry(sessLocal.demoLibrary.Num()));
	const int v15 = static_cast<int>(Entry("demos/v15.demo") - &sessLocal.demoLibrary[0]);
	sessLocal.demoBrowserMode = true;
	// A refused entry must leave the menu as it was, so the browser mode stays on.
	EXPECT_FALSE(sessLocal.PlayDemoLibraryEntry(v15));
	EXPECT_TRUE(sessLocal.demoBrowserMode);

	// A kind the library plays by no player of its own still closes the menu.
	demoLibraryEntry_t other;
	other.kind = 4;
	other.capabilities = DEMO_CAP_PLAY;
	sessLocal.demoLibrary.Append(other);
	// Any non-null value will do, since the test just wants to see it reset to null. There is no
	// GUI object behind this pointer, so it must not be dereferenced.
	sessLocal.demoMenuReturnGUI = reinterpret_cast<kaUserInterface *>(&other);
	EXPECT_TRUE(sessLocal.PlayDemoLibraryEntry(sessLocal.demoLibrary.Num() - 1));
	EXPECT_TRUE(sessLocal.demoControlsOverlay);
	EXPECT_FALSE(sessLocal.demoBrowserMode);
	EXPECT_EQ(sessLocal.demoMenuReturnGUI, nullptr);
	sessLocal.demoControlsOverlay = false;
}

// Names of up to 28 characters stay whole, and longer ones keep 25 plus three dots, which makes 28
// again. The limit counts characters and not bytes: the 30 accented letters take 60 bytes but are
// cut after the 25th letter. Map and date are not set, so they show a dash.
TEST(DemoLibraryRows, TextsAreShortenedAndTimesFormatted) {
	std::string thirty;
	for (int i = 0; i < 30; i++) {
		thirty += "\xC3\xA9"; // é
	}
	std::string twentyFive;
	for (int i = 0; i < 25; i++) {
		twentyFive += "\xC3\xA9";
	}
	const struct {
		std::string name;
		int durationMS;
		const char *length;
		std::string shownName;
	} cases[] = {
	    {thirty, 3600000, "1:00:00", twentyFive + "..."},
	    {"short", 3599999, "59:59", "short"},
	    {std::string(28, 'n'), -1, "--:--", std::string(28, 'n')},
	    {std::string(29, 'n'), 0, "00:00", std::string(25, 'n') + "..."},
	};
	for (const auto &c : cases) {
		demoLibraryEntry_t e;
		e.name = c.name.c_str();
		e.durationMS = c.durationMS;
		e.kindLabel = "VLQMVD 1.3 / 2.42";
		e.details = "first line\nsecond line";
		sessionDemoText_t text;
		Session_DemoEntryText(e, text);
		EXPECT_EQ(text.name.c_str(), c.shownName);
		EXPECT_STREQ(text.length.c_str(), c.length);
		EXPECT_STREQ(text.map.c_str(), "-");
		EXPECT_STREQ(text.date.c_str(), "-");
		// The label is cut before its " / ", and the details after their first line, so that both
		// fit into a row.
		EXPECT_STREQ(text.kind.c_str(), "VLQMVD 1.3");
		EXPECT_STREQ(text.detail.c_str(), "first line");
	}
}

TEST(DemoLibraryRows, FiltersAndProblemKeys) {
	const struct {
		const char *filter;
		// The position in the array is the entry's kind, 0 to 6. "legacy" gathers kinds 3, 4 and
		// 5, while kind 0, the unreadable file, shows up just where nothing is filtered out. A
		// null or unknown filter lets everything through.
		bool matches[7];
	} filters[] = {
	    {nullptr, {true, true, true, true, true, true, true}},
	    {"ALL", {true, true, true, true, true, true, true}},
	    {"mvd", {false, true, false, false, false, false, false}},
	    {"Render", {false, false, true, false, false, false, false}},
	    {"legacy", {false, false, false, true, true, true, false}},
	    {"incomplete", {false, false, false, false, false, false, true}},
	    {"whatever", {true, true, true, true, true, true, true}},
	};
	for (const auto &f : filters) {
		for (int kind = 0; kind < 7; kind++) {
			demoLibraryEntry_t e;
			e.kind = kind;
			EXPECT_EQ(Session_DemoEntryMatchesFilter(e, f.filter), f.matches[kind])
			    << (f.filter != nullptr ? f.filter : "(null)") << " kind " << kind;
		}
	}
	const struct {
		const char *problem;
		const char *key;
	} problems[] = {
	    {"incompatible MVD network protocol 2.41", "#str_41561"},
	    {"incompatible legacy MVD game API 7", "#str_41562"},
	    {"incompatible MVD simulation rate 30 Hz", "#str_41563"},
	    {"incompatible MVD content checksum", "#str_41564"},
	    {"MVD has no clean end marker", "#str_41565"},
	    {"unsupported MVD format 9.0", "#str_41553"},
	};
	// The last case matches none of the specific problems and gets the general key. The key for
	// the rate is the one that rate.mvd shows in its details above.
	for (const auto &p : problems) {
		EXPECT_STREQ(DemoMVDProblemString(p.problem), p.key) << p.problem;
	}
	EXPECT_TRUE(DemoPathIsSafe("demos/a.demo"));
	// The bare folder "demos/" is refused because it names no file. The list type is written out
	// because string literals and nullptr have no common type to deduce.
	for (const char *bad : std::initializer_list<const char *>{"demos/", "demos/../x.demo", "demos\\x.demo", "/demos/x.demo", "maps/x.demo", "demos/c:x", nullptr}) {
		EXPECT_FALSE(DemoPathIsSafe(bad)) << (bad != nullptr ? bad : "(null)");
	}
	// The limit of 2 counts characters, so four bytes remain and neither letter is split.
	EXPECT_STREQ(DemoCapCharacters("\xC3\xA9\xC3\xA9x", 2).c_str(), "\xC3\xA9\xC3\xA9");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
