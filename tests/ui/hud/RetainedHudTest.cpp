// The retained HUD over a faked retained runtime: the coverage registry read into the shared
// catalog, material resolution and its caches, the once-per-reason reports, the coverage line and
// the level's image precache.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManagerLocal.h"
#include "support/DeclFixture.h"
#include "support/FakeRetainedView.h"
#include "ui/hud/RetainedHud.h"
#include "ui/retained/RetainedDocument.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// JSON unescaping turns the doubled backslashes into single ones, so the second material key is
// GFX\GUIS\HUD\Cross, and a lookup of gfx/guis/hud/cross finds it only through normalised keys.
// The ammo icon is listed twice on purpose of the precache order test, which expects it once.
const char *const registryText = R"({
	"version": 1,
	"materials": {"gfx/guis/hud/bar": "health-bar", "GFX\\GUIS\\HUD\\Cross": "crosshair"},
	"images": ["gfx/guis/hud/icons/ammo", "tz-add/gfx/guis/hud/glow", "gfx/guis/hud/icons/gun_freezegun",
		"gfx/guis/hud/icons/gun_flamegun", "gfx/guis/hud/icons/ammo", "gfx/guis/hud/old"],
	"imageAliases": {"gfx/guis/hud/icons/ammo": "gfx/guis/hud/icons/ammo_alias", "GFX/GUIS/HUD/OLD": "Gfx/New"}
})";

// The smallest artwork catalog the reader takes.
const char *const artworkText = "{\"format\": \"retained-ui\", \"version\": 1, \"id\": \"velmor.hud-artwork\", \"root\": {\"id\": \"artwork\", \"type\": \"group\"}}";

// Assigning a default viewport first drops whatever the caller left in the structure, so only the
// size differs from the defaults.
bool WideViewport(velmor::ui::Viewport &viewport) {
	viewport = velmor::ui::Viewport();
	viewport.width = 1280;
	viewport.height = 720;
	return true;
}

// Only the material and the glyph flag matter to these tests; every other member keeps its
// default.
velmor::ui::HudPrimitive Quad(const char *material, bool glyph = false) {
	velmor::ui::HudPrimitive p;
	p.material = material;
	p.glyph = glyph;
	return p;
}

// An empty list gives an empty vector, which is itself a case: Draw accepts it but it does not
// count as covered content.
std::vector<velmor::ui::HudPrimitive> Quads(std::initializer_list<const char *> materials) {
	std::vector<velmor::ui::HudPrimitive> out;
	for (const char *material : materials) {
		out.push_back(Quad(material));
	}
	return out;
}

class RetainedHudTest : public DeclFixture {
protected:
	void SetUp() override {
		DeclFixture::SetUp();
		// The catalog is static and outlives a test, so a leftover one would be used in place of
		// the registry and artwork written below.
		kaRetainedHud::catalog = nullptr;
		RetainedUI_DefaultViewportQuery() = WideViewport;
		cvarSystem->SetCVarString("ui_retained", "1");
		cvarSystem->SetCVarString("fs_game", "");
		cvarSystem->SetCVarString("fs_game_base", "");
		// Tests that need other contents write over these files before their first Prepare or
		// Draw, because the catalog is read once and then shared.
		Put(kaRetainedHud::Registry, registryText);
		Put(kaRetainedHud::Artwork, artworkText);
	}
	void TearDown() override {
		kaRetainedHud::catalog = nullptr;
		// The viewport query is process-wide state as well, so it is cleared along with the
		// catalog before the base fixture goes down.
		RetainedUI_DefaultViewportQuery() = nullptr;
		DeclFixture::TearDown();
	}
	// Matches the text anywhere in a warning, so a test may pass the bare reason without its
	// prefix. The count, rather than a flag, is what lets tests prove that a reason is given
	// exactly once.
	int Warnings(const std::string &text) {
		int count = 0;
		for (const std::string &warning : Common().warnings) {
			count += warning.find(text) != std::string::npos ? 1 : 0;
		}
		return count;
	}
	// Searching backwards from position 0 can match only at the very start of the line, so this is
	// a prefix test, unlike the one for warnings.
	int Printed(const std::string &start) {
		int count = 0;
		for (const std::string &line : Common().prints) {
			count += line.rfind(start, 0) == 0 ? 1 : 0;
		}
		return count;
	}
	// The switches on the fake choose which step fails and its counters show how far the HUD got.
	// GoogleTest builds a new fixture for each test, so both start afresh.
	FakeRetainedView fake;
};

// ---- the registry ----

TEST_F(RetainedHudTest, RegistryChecksEveryMemberByKind) {
	// An empty error means the registry is accepted. The rows also fix the order of checks: with a
	// material of 3 and an image of 4 in the same registry, the material is the one reported.
	const struct {
		const char *registry;
		const char *error;
	} cases[] = {
	    {R"({"version": 1, "materials": {}, "images": []})", ""},
	    {R"({"version": 1, "materials": {}, "images": [], "imageAliases": null})", ""},
	    {R"({"version": 1, "materials": {}, "images": [], "imageAliases": {"a": "b"}})", ""},
	    {R"({"version": 2, "materials": {}, "images": []})", "invalid retained HUD coverage registry"},
	    {R"({"version": "1", "materials": {}, "images": []})", "invalid retained HUD coverage registry"},
	    {R"({"version": 1.5, "materials": {}, "images": []})", "invalid retained HUD coverage registry"},
	    {R"({"materials": {}, "images": []})", "invalid retained HUD coverage registry"},
	    {R"([{"version": 1, "materials": {}, "images": []}])", "invalid retained HUD coverage registry"},
	    {R"({"version": 1, "materials": [], "images": []})", "invalid retained HUD coverage registry"},
	    {R"({"version": 1, "materials": {}, "images": {}})", "invalid retained HUD coverage registry"},
	    {R"({"version": 1, "materials": {}, "images": [], "imageAliases": 3})", "invalid retained HUD coverage registry"},
	    {R"({"version": 1, "materials": {}, "images": [], "imageAliases": []})", "invalid retained HUD coverage registry"},
	    {R"({"version": 1, "materials": {"a": 3}, "images": [4]})", "invalid HUD material mapping"},
	    {R"({"version": 1, "materials": {"a": "x"}, "images": ["b", null]})", "invalid HUD image mapping"},
	    {R"({"version": 1, "materials": {}, "images": [], "imageAliases": {"a": {}}})", "invalid HUD image alias"},
	    {"", "invalid retained HUD coverage registry"},
	    {"{\"version\": 1, \"materials\": {", "invalid retained HUD coverage registry"},
	    // JsonCpp's default reader settings take comments and trailing commas.
	    {"// the HUD\n{\"version\": 1, /* map */ \"materials\": {\"a\": \"x\",}, \"images\": [\"b\",],}", ""},
	};
	for (const auto &c : cases) {
		// Building straight from the two texts bypasses the files and the shared catalog, so the
		// rows cannot affect one another.
		const auto catalog = kaRetainedHud::BuildCatalog(c.registry, artworkText, 0);
		EXPECT_EQ(catalog->error, c.error) << c.registry;
	}
}

TEST_F(RetainedHudTest, RegistryKeysAreNormalisedAndTheFirstSpellingStays) {
	const auto catalog = kaRetainedHud::BuildCatalog(
	    R"({"version": 1, "materials": {"A\\B": "upper", "a/b": "lower"}, "images": ["X\\Y"], "imageAliases": {"P": "Q"}})",
	    artworkText, 0);
	ASSERT_EQ(catalog->error, "");
	ASSERT_EQ(catalog->materials.size(), 1u);
	// Both material keys normalise to a/b. The one kept, "upper", comes first in the text and also
	// in byte order, since 'A' sorts before 'a'. Only keys are folded: the alias target below
	// keeps its capital Q.
	EXPECT_EQ(catalog->materials.at("a/b"), "upper");
	EXPECT_EQ(catalog->images.count("x/y"), 1u);
	EXPECT_EQ(catalog->imageAliases.at("p"), "Q");
}

TEST_F(RetainedHudTest, ArtworkFailuresNameTheirReason) {
	// The registry is valid here, so the error can only come from the artwork text.
	EXPECT_EQ(kaRetainedHud::BuildCatalog(registryText, "{\"format\": \"other\"}", 0)->error,
	          "Expected format 'retained-ui'");
	const auto refused = kaRetainedHud::BuildCatalog(registryText, "{", 0);
	// The parser's wording for a truncated document is not pinned, only that there is some reason.
	EXPECT_EQ(refused->error.empty(), false);
	// A usable registry beside a refused document leaves nothing behind either.
	EXPECT_TRUE(refused->materials.empty() && refused->images.empty() && refused->imageAliases.empty());

	// From here the failure goes through the files: Prepare has to report the reason itself, and
	// it gives up before a view is created.
	std::filesystem::remove(PathOf(kaRetainedHud::Artwork));
	kaRetainedHud hud;
	EXPECT_FALSE(hud.Prepare("guis/hud.gui"));
	EXPECT_EQ(Warnings("HUD coverage: guis/hud.gui: missing retained artwork catalog; using stock presentation"), 1);
	EXPECT_EQ(fake.created, 0);
}

// The registry is bounded as the artwork is: a valid one padded past 16 MiB is refused by its
// length and names why.
TEST_F(RetainedHudTest, ARegistryPastTheSourceLimitIsRefused) {
	const std::string small = registryText;
	// 16 << 20 is 16777216, and the padding brings the file to exactly 16777217 bytes, one past
	// the limit. Trailing spaces are valid JSON, so nothing but the length can cause the refusal.
	Put(kaRetainedHud::Registry, small + std::string((size_t(16) << 20) + 1 - small.size(), ' '));
	kaRetainedHud hud;
	EXPECT_FALSE(hud.Prepare("guis/hud.gui"));
	EXPECT_EQ(Warnings("guis/hud/coverage.json exceeds the 16 MiB source limit"), 1);
	EXPECT_EQ(fake.created, 0);
	// The precache list turns the oversized registry down too and is left with its five fixed
	// names; this test writes no objective images that would add to them.
	EXPECT_EQ(kaRetainedHud::PrecacheList().size(), 5u);
}

TEST_F(RetainedHudTest, ABadRegistryFailsEveryHudUntilTheNextPrecache) {
	Put(kaRetainedHud::Registry, R"({"version": 2, "materials": {}, "images": []})");
	kaRetainedHud first;
	// Two draws but one warning: the failure is remembered by the object, and the second draw
	// returns false without reporting again.
	EXPECT_FALSE(first.Draw("guis/hud.gui", Quads({"gfx/guis/hud/bar"})));
	EXPECT_FALSE(first.Draw("guis/hud.gui", Quads({"gfx/guis/hud/bar"})));
	EXPECT_EQ(Warnings("HUD coverage: guis/hud.gui: invalid retained HUD coverage registry; using stock presentation"),
	          1);
	EXPECT_FALSE(first.Usable());

	// The file is mended, but the level's catalog is shared until the next level load.
	Put(kaRetainedHud::Registry, registryText);
	// Reports are kept per object, so a new HUD warns again with its own source name, even though
	// the reason comes from the catalog already built.
	kaRetainedHud second;
	EXPECT_FALSE(second.Prepare("guis/mphud.gui"));
	EXPECT_EQ(Warnings("guis/mphud.gui: invalid retained HUD coverage registry"), 1);

	// Precache registers materials through the decl manager, so that is initialised first.
	declManagerLocal.Init();
	kaRetainedHud::Precache();
	// Precache only drops the shared catalog; the next Prepare builds the new one from the files
	// as they are then.
	EXPECT_EQ(kaRetainedHud::catalog, nullptr);
	EXPECT_EQ(fake.prefetches, std::vector<std::string>{kaRetainedHud::Artwork});
	kaRetainedHud third;
	EXPECT_TRUE(third.Prepare("guis/hud.gui"));
	// Holding a reference keeps this catalog alive, so the pointer comparison at the end really
	// shows identity and not a reused address.
	const std::shared_ptr<const kaRetainedHud::Catalog> built = kaRetainedHud::catalog;
	EXPECT_EQ(Printed("RETAINED_HUD_LOADED guis/hud.gui\n"), 1);
	// A failed preparation is not retried by the same object.
	EXPECT_FALSE(first.Prepare("guis/hud.gui"));
	// Reset clears the remembered failure, after which the object picks up the catalog that the
	// third HUD built.
	first.Reset();
	EXPECT_TRUE(first.Prepare("guis/hud.gui"));
	EXPECT_EQ(kaRetainedHud::catalog, built) << "the catalog is parsed once and shared";
}

TEST_F(RetainedHudTest, AModsOwnHudIsNeverReplayed) {
	MountGameDir("mymod");
	// The same path now exists in the mod's folder, so the stock artwork would not match what the
	// mod draws. Unlike the other refusals this one is silent: no warning and no view.
	Put("guis/hud.gui", "windowDef Desktop {}", "mymod");
	cvarSystem->SetCVarString("fs_game", "mymod");
	kaRetainedHud hud;
	EXPECT_FALSE(hud.Prepare("guis/hud.gui"));
	EXPECT_FALSE(hud.Usable());
	EXPECT_TRUE(Common().warnings.empty());
	EXPECT_EQ(fake.created, 0);
	cvarSystem->SetCVarString("fs_game", "");
}

TEST_F(RetainedHudTest, ViewFailuresAreReportedOnce) {
	fake.create = false;
	kaRetainedHud none;
	// Even an empty list needs a view, so the failure shows without any material being involved.
	EXPECT_FALSE(none.Draw("guis/hud.gui", Quads({})));
	EXPECT_FALSE(none.Draw("guis/hud.gui", Quads({})));
	EXPECT_FALSE(none.Usable());
	EXPECT_EQ(Warnings("HUD coverage: guis/hud.gui: retained HUD view unavailable; using stock presentation"), 1);

	fake.create = true;
	fake.loadView = false;
	// The view's own message is passed on as the reason. Usable still answers true because the
	// view was created; only loading its document failed.
	fake.loadMessage = "no artwork root";
	kaRetainedHud unloaded;
	EXPECT_FALSE(unloaded.Prepare("guis/hud.gui"));
	EXPECT_TRUE(unloaded.Usable()) << "the view stays";
	EXPECT_EQ(Warnings("guis/hud.gui: no artwork root"), 1);
}

// ---- drawing ----

TEST_F(RetainedHudTest, MaterialsResolveToArtworkImagesOrNothing) {
	// For unmapped rows the last two columns are not compared. Objectives and levelshots are
	// accepted by prefix without a registry entry, and "levelshot/" falls short of that prefix by
	// one letter. A name is handed on exactly as received unless an alias replaces it, and the
	// alias target keeps its own spelling.
	const struct {
		const char *material;
		bool mapped;
		const char *presented; // the material handed on
		const char *artwork;
	} cases[] = {
	    {"gfx/guis/hud/bar", true, "gfx/guis/hud/bar", "health-bar"},
	    {"gfx\\guis\\hud\\cross", true, "gfx\\guis\\hud\\cross", "crosshair"},
	    {"GFX\\Objectives\\x", true, "GFX\\Objectives\\x", ""},
	    {"levelshots/area1", true, "levelshots/area1", ""},
	    {"levelshot/area1", false, "", ""},
	    {"gfx/guis/hud/icons/ammo", true, "gfx/guis/hud/icons/ammo_alias", ""},
	    {"GFX/GUIS/hud/old", true, "Gfx/New", ""},
	    {"tz-add/gfx/guis/hud/glow", true, "tz-add/gfx/guis/hud/glow", ""},
	    {"gfx/guis/hud/unknown", false, "", ""},
	};
	// One HUD serves all rows, so a row that follows an unmapped one also shows that a refused
	// frame does not spoil later frames.
	kaRetainedHud hud;
	for (const auto &c : cases) {
		// Clearing the record ties the size check below to this row's draw.
		fake.presented.clear();
		EXPECT_EQ(hud.Draw("guis/hud.gui", Quads({c.material})), c.mapped) << c.material;
		EXPECT_EQ(hud.DrawSucceeded(), c.mapped);
		if (c.mapped) {
			ASSERT_EQ(fake.presented.size(), 1u);
			EXPECT_STREQ(fake.presented[0].material.c_str(), c.presented) << c.material;
			EXPECT_STREQ(fake.presented[0].artwork.c_str(), c.artwork) << c.material;
		}
	}
	EXPECT_EQ(Warnings("unmapped material levelshot/area1"), 1);
}

TEST_F(RetainedHudTest, GlyphsNeedNoEntryAndTheCacheKeepsTheNameAsReceived) {
	kaRetainedHud hud;
	// Three primitives leave two cache entries. The glyph is never looked up, and the two
	// spellings of the bar are cached separately although both resolve to health-bar, since the
	// cache is keyed by the name before normalising.
	std::vector<velmor::ui::HudPrimitive> list = {Quad("fonts/english/no_such_glyphs", true), Quad("GFX/Guis/HUD/Bar"),
		Quad("gfx/guis/hud/bar")};
	EXPECT_TRUE(hud.Draw("guis/hud.gui", std::move(list)));
	ASSERT_EQ(fake.presented.size(), 3u);
	EXPECT_STREQ(fake.presented[0].material.c_str(), "fonts/english/no_such_glyphs");
	EXPECT_STREQ(fake.presented[0].artwork.c_str(), "");
	EXPECT_STREQ(fake.presented[1].artwork.c_str(), "health-bar");
	EXPECT_EQ(hud.Internals().mappings.size(), 2u);
	EXPECT_EQ(hud.Internals().mappings.count("GFX/Guis/HUD/Bar"), 1u);
}

TEST_F(RetainedHudTest, AnUnmappedMaterialWarnsOnceAndFallsBackEveryFrame) {
	kaRetainedHud hud;
	for (int frame = 0; frame < 3; frame++) {
		// One unknown material refuses the whole list, so the mapped bar beside it is not
		// presented either. The reason carries the normalised name, gfx/strange.
		EXPECT_FALSE(hud.Draw("guis/hud.gui", Quads({"gfx/guis/hud/bar", "Gfx/Strange"})));
	}
	EXPECT_EQ(fake.presentations, 0);
	EXPECT_EQ(Warnings("HUD coverage: guis/hud.gui: unmapped material gfx/strange; using stock presentation"), 1);
	EXPECT_EQ(Common().warnings.size(), 1u);
}

TEST_F(RetainedHudTest, TheCoverageLineFollowsTheFirstDrawnNonEmptyList) {
	kaRetainedHud hud;
	// The counts belong to the four-primitive list below: bar and cross have artwork and make two
	// vectors, the objectives picture is the one image, and the last entry is the one glyph.
	const char *line = "HUD_COVERAGE source=guis/hud.gui renderer=retained vectors=2 glyphs=1 images=1 legacy=0\n";
	// An empty list draws successfully but must not use up the one coverage line.
	EXPECT_TRUE(hud.Draw("guis/hud.gui", Quads({})));
	fake.draw = false;
	EXPECT_FALSE(hud.Draw("guis/hud.gui", Quads({"gfx/guis/hud/bar"})));
	fake.draw = true;
	// A non-empty string makes the fake refuse the presentation with that text, which then becomes
	// the warning's reason.
	fake.present = "HUD presentation exceeds its limits";
	EXPECT_FALSE(hud.Draw("guis/hud.gui", Quads({"gfx/guis/hud/bar"})));
	EXPECT_EQ(Warnings("guis/hud.gui: HUD presentation exceeds its limits; using stock presentation"), 1);
	EXPECT_EQ(Printed("HUD_COVERAGE"), 0);
	fake.present.clear();
	std::vector<velmor::ui::HudPrimitive> list = Quads({"gfx/guis/hud/bar", "gfx/guis/hud/cross", "gfx/objectives/a"});
	list.push_back(Quad("glyphs", true));
	EXPECT_TRUE(hud.Draw("guis/hud.gui", std::move(list)));
	// A second successful draw, with different counts, must not print another line.
	EXPECT_TRUE(hud.Draw("guis/hud.gui", Quads({"gfx/guis/hud/bar"})));
	EXPECT_EQ(Printed(line), 1);
	EXPECT_EQ(Printed("HUD_COVERAGE"), 1);
	// DrawSucceeded describes the latest draw, so a failed preparation turns it false despite the
	// earlier successes.
	fake.prepare = false;
	EXPECT_FALSE(hud.Draw("guis/hud.gui", Quads({"gfx/guis/hud/bar"})));
	EXPECT_FALSE(hud.DrawSucceeded());
}

TEST_F(RetainedHudTest, TheCachesStayBounded) {
	// A new material name every frame starts the mapping cache over instead of growing it.
	kaRetainedHud hud;
	// Ten names past the bound force at least one restart. Objectives names need no registry
	// entry, so each draw succeeds and adds a new mapping.
	for (int i = 0; i < static_cast<int>(kaRetainedHud::MAX_MAPPINGS) + 10; i++) {
		ASSERT_TRUE(hud.Draw("guis/hud.gui", Quads({va("gfx/objectives/frame%d", i)})));
		ASSERT_LE(hud.Internals().mappings.size(), kaRetainedHud::MAX_MAPPINGS);
	}
	// Starting the cache over loses no registry data: the alias still resolves afterwards. The
	// fake's list holds only the latest presentation, so index 0 is this draw's primitive.
	ASSERT_TRUE(hud.Draw("guis/hud.gui", Quads({"gfx/guis/hud/icons/ammo"})));
	EXPECT_STREQ(fake.presented[0].material.c_str(), "gfx/guis/hud/icons/ammo_alias");

	// Distinct reasons are warned up to the bound, then once that the rest are not shown.
	for (int i = 0; i < 300; i++) {
		// The material name is part of the reason, so each of the 300 names counts as a distinct
		// one.
		EXPECT_FALSE(hud.Draw("guis/hud.gui", Quads({va("strange/%d", i)})));
	}
	EXPECT_EQ(Warnings("unmapped material strange/"), static_cast<int>(kaRetainedHud::MAX_REPORTED));
	EXPECT_EQ(Warnings("HUD coverage: guis/hud.gui: further reasons not shown"), 1);
	// The closing notice is an extra warning that is not stored, so the set stays at its bound.
	EXPECT_EQ(hud.Internals().reported.size(), kaRetainedHud::MAX_REPORTED);
}

// ---- routes and precache ----

TEST_F(RetainedHudTest, CoversTheRootsByKey) {
	EXPECT_TRUE(kaRetainedHud::Covers("guis/hud.gui"));
	// Case and backslashes are folded before the lookup, but a trailing space is not trimmed, as
	// the rows below show.
	EXPECT_TRUE(kaRetainedHud::Covers("GUIS\\Vehicles\\MCC\\CannonPlayerHud.gui"));
	EXPECT_TRUE(kaRetainedHud::Covers("guis/vehicles/turret_hud.gui"));
	EXPECT_FALSE(kaRetainedHud::Covers("guis/hud.gui "));
	EXPECT_FALSE(kaRetainedHud::Covers("guis/mainmenu.gui"));
	EXPECT_FALSE(kaRetainedHud::Covers(nullptr));
	// Eligible asks for a covered root and for ui_retained to be on; SetUp turned it on.
	EXPECT_TRUE(kaRetainedHud::Eligible("guis/mphud.gui"));
	cvarSystem->SetCVarString("ui_retained", "0");
	EXPECT_FALSE(kaRetainedHud::Eligible("guis/mphud.gui"));
	EXPECT_FALSE(kaRetainedHud::Eligible(nullptr));
}

TEST_F(RetainedHudTest, PrecacheListsTheHudImagesInOrder) {
	// The freezegun icon has a file and is listed, while the flamegun icon has none and is left
	// out. That test is not applied to every image: ammo and glow have no file here and are still
	// expected.
	Put("gfx/guis/hud/icons/gun_freezegun.tga", "x");
	// Objectives are found in subfolders too, lose their extension and come out sorted, so a/c
	// precedes b although b is written first. The text file is ignored.
	Put("gfx/objectives/b.tga", "x");
	Put("gfx/objectives/a/c.tga", "x");
	Put("gfx/objectives/readme.txt", "x");
	// Fixed names come first, then the registry's images in their order, then the objectives. The
	// flag is true for additive images: glow loses its tz-add/ prefix and gets the flag instead.
	const std::vector<std::pair<std::string, bool>> expected = {{"fonts/english/bigchars", false},
		{"_repeat/gfx/guis/hud/ekg.tga", true}, {"_repeat/gfx/guis/hud/s_ekg.tga", true},
		{"_repeat/gfx/guis/hud/s_ekg2.tga", true}, {"_repeat/gfx/guis/hud/waveform.tga", true},
		{"gfx/guis/hud/icons/ammo_alias", false}, {"gfx/guis/hud/glow", true},
		{"gfx/guis/hud/icons/gun_freezegun", false}, {"gfx/guis/hud/old", false}, {"gfx/objectives/a/c", false},
		{"gfx/objectives/b", false}};
	EXPECT_EQ(kaRetainedHud::PrecacheList(), expected);

	// Without a usable images array only the fixed names and the objectives remain.
	Put(kaRetainedHud::Registry, R"({"images": ["a"], "imageAliases": 5})");
	// Five fixed names and two objectives make 7.
	EXPECT_EQ(kaRetainedHud::PrecacheList().size(), 7u);
	// Entries are judged singly here, where BuildCatalog would refuse the whole registry: "a" goes
	// because its alias is a number, 3 because it is no string, and "b" stays. That gives 5 + 1 +
	// 2 = 8, with "b" right after the fixed names.
	Put(kaRetainedHud::Registry, R"({"images": ["a", 3, "b"], "imageAliases": {"a": 1}})");
	const auto list = kaRetainedHud::PrecacheList();
	ASSERT_EQ(list.size(), 8u);
	EXPECT_EQ(list[5].first, "b");
}

TEST_F(RetainedHudTest, PrecacheRegistersRetainedMaterialsAndSkipsUnusableNames) {
	declManagerLocal.Init();
	// With ".tga" the file name is 244 characters, which common file systems accept, but the
	// material name with its "_retained/gfx/objectives/" prefix reaches 265 and is not registered.
	const std::string longName(240, 'n');
	Put("gfx/objectives/" + longName + ".tga", "x");
	Put("gfx/objectives/short.tga", "x");
	kaRetainedHud::Precache();
	EXPECT_NE(Record(DECL_MATERIAL, "_retained/fonts/english/bigchars"), nullptr);
	// The additive flag from the precache list selects the _retainedAdd/ prefix; the others go
	// under _retained/.
	EXPECT_NE(Record(DECL_MATERIAL, "_retainedAdd/_repeat/gfx/guis/hud/ekg.tga"), nullptr);
	EXPECT_NE(Record(DECL_MATERIAL, "_retainedAdd/gfx/guis/hud/glow"), nullptr);
	EXPECT_NE(Record(DECL_MATERIAL, "_retained/gfx/objectives/short"), nullptr);
	EXPECT_EQ(Record(DECL_MATERIAL, ("_retained/gfx/objectives/" + longName).c_str()), nullptr);
	// Skipped images are summed up in one warning that gives their number and the first name.
	EXPECT_EQ(Warnings("retained HUD images not precached: 1, the first gfx/objectives/nnnn"), 1);
	// Empty, multi-line and null names are refused by the return value instead of reaching the
	// decl manager.
	EXPECT_FALSE(RetainedUI_PrecacheImage("", false));
	EXPECT_FALSE(RetainedUI_PrecacheImage("bad\nname", true));
	EXPECT_FALSE(RetainedUI_PrecacheImage(nullptr, true));
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
