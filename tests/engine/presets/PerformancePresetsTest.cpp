// The preset table's recommendation rules, expansion and version text.

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "engine/presets/PerformancePresets.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::PerformancePreset;
using velmor::PerformancePresetAssignment;
using velmor::PerformancePresetDetection;
using velmor::PerformancePresetSignals;

// Hand-built machine descriptions go through the preset code, and the tests check what comes out.
// Discrete, Integrated and With produce the signals, and DetectPerformancePreset turns them into a
// detection holding a table row, a reason and adjusted values. ResolveDetectedPerformancePreset
// merges that detection into a copy of the row, and ExpandPerformancePreset turns a row into a
// list of setting assignments. The expected numbers are literals, so a changed rule or table row
// has to be matched by a change here.
class PerformancePresetsTest : public LibTest {};

// Sets both renderer flags and class 2, and leaves the remaining host flags at the defaults of the
// signals type. A case therefore has to name just the flag it is about.
PerformancePresetSignals Discrete(int vram, int ram, int cpus, int w, int h, int hz) {
	PerformancePresetSignals s;
	s.gpuClass = 2;
	s.videoMemoryMB = vram;
	s.systemMemoryMB = ram;
	s.logicalCpus = cpus;
	s.drawableWidth = w;
	s.drawableHeight = h;
	s.displayHz = hz;
	s.highEndRenderer = true;
	s.modernRenderer = true;
	return s;
}

// Builds on Discrete with 0 MB of video memory and then changes the class to 1, so highEndRenderer
// and modernRenderer stay true here as well.
PerformancePresetSignals Integrated(int ram, int cpus, int w, int h, int hz) {
	PerformancePresetSignals s = Discrete(0, ram, cpus, w, h, hz);
	s.gpuClass = 1;
	return s;
}

// The signals come in by value, so the change touches a copy. That lets several cases derive from
// the same deck or armBoard without affecting one another.
template<typename F>
PerformancePresetSignals With(PerformancePresetSignals s, F change) {
	change(s);
	return s;
}

// One row of the detection table. The preset name and the reason are compared for every row, while
// the three numbers are compared only when they are not negative.
struct detectionCase_t {
	const char *label;
	PerformancePresetSignals signals;
	const char *preset;
	int reason;
	int sceneScale; // -1: not checked
	int frameCap;   // -1: not checked
	int pixelBudget; // -1: not checked
};

TEST_F(PerformancePresetsTest, DetectionRecommendsThePresetTheRulesGive) {
	const PerformancePresetSignals deck = With(Integrated(16384, 8, 1280, 800, 90), [](auto &s) { s.steamDeckHost = true; });
	// Both board flags are needed for the board rule. Rows below start from this machine and alter
	// it: clearing armBoardBudget, or setting appleGpu, brings back the integrated result,
	// balanced with reason 10.
	const PerformancePresetSignals armBoard = With(Integrated(16384, 8, 1920, 1080, 144), [](auto &s) {
		s.armBoardHost = true;
		s.armBoardBudget = true;
	});
	// The scales can be checked against the pixel budgets, because a scale applies to both axes.
	// The integrated machine at 2560x1440 has 3686400 pixels, above the budget of 2624400. At 85%
	// it would still draw 2176x1224 = 2663424, while 75% gives 1920x1080 = 2073600, which fits. At
	// 1920x1080 the same budget holds the full picture, so the scale stays 100. Where two rules
	// could apply to a row, the reason shows which of them won.
	const detectionCase_t cases[] = {
		{"8 GiB discrete", Discrete(8192, 16384, 8, 2560, 1440, 144), "enhanced", 9, 100, 144, 10497600},
		{"16 GiB discrete", Discrete(16384, 16384, 8, 2560, 1440, 144), "ultra", 9, 100, 144, -1},
		{"12 GiB discrete", Discrete(12288, 16384, 8, 2560, 1440, 144), "quality", 9, 100, 144, -1},
		{"six processors", Discrete(16384, 16384, 6, 2560, 1440, 144), "enhanced", 9, 100, -1, -1},
		{"three processors", Discrete(8192, 16384, 3, 2560, 1440, 144), "performance", 13, -1, -1, -1},
		{"4K on 8 GiB discrete", Discrete(8192, 16384, 8, 3840, 2160, 0), "balanced", 12, -1, 120, -1},
		{"integrated at 60 Hz", Integrated(8192, 8, 1920, 1080, 60), "balanced", 10, 100, 60, 2624400},
		{"integrated at 144 Hz", Integrated(8192, 8, 1920, 1080, 144), "balanced", 10, 100, 144, -1},
		{"integrated at 1440p", Integrated(8192, 8, 2560, 1440, 60), "performance", 12, 75, 60, -1},
		// 75% of 1080p is exactly the budget of the low tier.
		{"constrained memory", Discrete(2048, 4096, 8, 1920, 1080, 0), "low", 7, 75, 60, 1166400},
		{"constrained mobile", With(Discrete(2048, 4096, 8, 0, 0, 0), [](auto &s) { s.mobileHost = true; }),
		 "lowpower", 7, 75, 30, -1},
		{"software renderer", With(Discrete(8192, 16384, 8, 1920, 1080, 60), [](auto &s) {
			 // Class 4 is combined with two flags that lead to lowpower in their own rows, with
			 // reasons 0 and 1. Expecting minimum with reason 5 fixes the order: the software
			 // renderer is decided before either of them.
			 s.gpuClass = 4;
			 s.explicitLowPower = true;
			 s.raspberryPiHost = true;
		 }), "minimum", 5, 50, 30, 656100},
		{"limited renderer", With(Discrete(8192, 16384, 8, 1920, 1080, 60), [](auto &s) { s.limitedRenderer = true; }),
		 "minimum", 4, -1, -1, -1},
		{"explicit low power", With(Discrete(8192, 16384, 8, 1920, 1080, 144), [](auto &s) { s.explicitLowPower = true; }),
		 "lowpower", 0, -1, 30, -1},
		{"steam deck", deck, "performance", 2, 85, 60, 2624400},
		{"mobile host", With(Integrated(16384, 8, 1920, 1080, 144), [](auto &s) { s.mobileHost = true; }), "performance",
		 3, -1, 60, 2624400},
		{"no drawable", Integrated(16384, 8, 0, 0, 0), "performance", 12, 85, 60, -1},
		{"drawable too tall", Integrated(16384, 8, 1920, 40000, 0), "performance", 12, 85, -1, -1},
		{"unknown class at 4K", With(Integrated(6000, 8, 3840, 2160, 0), [](auto &s) { s.gpuClass = 0; }),
		 "performance", 12, 50, 60, 2624400},
		{"unknown class", With(Integrated(16384, 8, 1920, 1080, 0), [](auto &s) { s.gpuClass = 0; }), "performance",
		 11, 85, 60, -1},
		{"class 5 counts as unknown", With(Integrated(16384, 8, 1920, 1080, 0), [](auto &s) { s.gpuClass = 5; }),
		 "performance", 11, -1, -1, -1},
		{"virtual GPU", With(Integrated(16384, 8, 1920, 1080, 0), [](auto &s) { s.gpuClass = 3; }), "performance", 6,
		 -1, -1, -1},
		{"ARM board", armBoard, "performance", 14, -1, 60, -1},
		{"Raspberry Pi", With(armBoard, [](auto &s) {
			 // The board flags from armBoard are still set, so this row also fixes an order: the
			 // result must carry reason 1 and not the 14 of the plain board.
			 s.raspberryPiHost = true;
			 s.systemMemoryMB = 8058;
			 s.logicalCpus = 4;
		 }), "lowpower", 1, -1, 30, -1},
		{"Apple GPU on an ARM board", With(armBoard, [](auto &s) { s.appleGpu = true; }), "balanced", 10, -1, 144, -1},
		{"ARM without the board budget", With(armBoard, [](auto &s) { s.armBoardBudget = false; }), "balanced", 10, -1,
		 144, -1},
		{"memory beyond the sane range", Discrete(300000, 5000000, 8, 1920, 1080, 0), "performance", 8, -1, -1, -1},
	};
	for (const detectionCase_t &c : cases) {
		SCOPED_TRACE(c.label);
		const PerformancePresetDetection d = velmor::DetectPerformancePreset(c.signals);
		// This must be fatal because the next line reads the name through the pointer.
		ASSERT_NE(d.preset, nullptr);
		EXPECT_STREQ(d.preset->name, c.preset);
		EXPECT_EQ(d.reason, c.reason);
		if (c.sceneScale >= 0) {
			EXPECT_EQ(d.sceneScale, c.sceneScale);
		}
		if (c.frameCap >= 0) {
			EXPECT_EQ(d.frameCap, c.frameCap);
		}
		if (c.pixelBudget >= 0) {
			EXPECT_EQ(d.pixelBudget, c.pixelBudget);
		}
	}
}

TEST_F(PerformancePresetsTest, DetectionReportsSanitizedMemoryAndPostAAOnlyForShaderRenderers) {
	// Both sizes are too large to be believed, and the detection must report them as 0 instead of
	// passing the raw numbers on.
	PerformancePresetSignals s = Discrete(300000, 5000000, 8, 1920, 1080, 0);
	PerformancePresetDetection d = velmor::DetectPerformancePreset(s);
	EXPECT_EQ(d.systemMemoryMB, 0);
	EXPECT_EQ(d.videoMemoryMB, 0);

	s = Discrete(8192, 16384, 8, 2560, 1440, 144);
	EXPECT_EQ(velmor::DetectPerformancePreset(s).postAA, 2);
	// Only the two renderer flags change, so the drop from postAA 2 to 0 and the lower preset come
	// from them alone. The plausible memory sizes must still be reported unchanged.
	s.highEndRenderer = false;
	s.modernRenderer = false;
	d = velmor::DetectPerformancePreset(s);
	EXPECT_STREQ(d.preset->name, "balanced"); // without the high-end path the discrete rule stops at tier 4
	EXPECT_EQ(d.postAA, 0);
	EXPECT_EQ(d.systemMemoryMB, 16384);
	EXPECT_EQ(d.videoMemoryMB, 8192);
}

TEST_F(PerformancePresetsTest, NoMachineIsRecommendedMaximum) {
	// Covers 5 classes, 4 video memory sizes and 3 system memory sizes, 60 machines in all, with
	// plenty of processors, a small drawable and a fast display, so that nothing else holds the
	// recommendation down.
	for (int gpu = 0; gpu <= 4; gpu++) {
		for (const int vram : {0, 8192, 24576, 262144}) {
			for (const int ram : {0, 16384, 65536}) {
				const PerformancePresetSignals s = With(Discrete(vram, ram, 64, 1280, 720, 360), [gpu](auto &x) {
					x.gpuClass = gpu;
				});
				const PerformancePresetDetection d = velmor::DetectPerformancePreset(s);
				ASSERT_NE(d.preset, nullptr);
				EXPECT_STRNE(d.preset->name, "maximum");
				PerformancePreset resolved{};
				// Every recommendation must also resolve, which ties the two functions together:
				// detection may not produce a scale, postAA or cap that the resolve step refuses.
				EXPECT_TRUE(velmor::ResolveDetectedPerformancePreset(d, resolved));
			}
		}
	}
}

TEST_F(PerformancePresetsTest, FindAndMachineSpecLookups) {
	// The lookup ignores case but otherwise needs the whole name, so a trailing space or an empty
	// name finds nothing.
	const PerformancePreset *ultra = velmor::FindPerformancePreset("ULTRA");
	ASSERT_NE(ultra, nullptr);
	EXPECT_STREQ(ultra->name, "ultra");
	EXPECT_EQ(velmor::FindPerformancePreset("ultra "), nullptr);
	EXPECT_EQ(velmor::FindPerformancePreset(""), nullptr);
	// The view is 7 characters long, with a null character after "ultra". A comparison that
	// stopped at the null character would wrongly accept it, so the length has to count.
	EXPECT_EQ(velmor::FindPerformancePreset(std::string_view("ultra\0x", 7)), nullptr);

	// Specs 0 to 3 map to a preset, and the values just outside that range must give null and not
	// the nearest preset.
	const struct {
		int spec;
		const char *preset;
	} specs[] = {{-1, nullptr}, {0, "low"}, {1, "performance"}, {2, "balanced"}, {3, "ultra"}, {4, nullptr}};
	for (const auto &c : specs) {
		const PerformancePreset *p = velmor::PerformancePresetForMachineSpec(c.spec);
		if (c.preset == nullptr) {
			EXPECT_EQ(p, nullptr) << c.spec;
		} else {
			ASSERT_NE(p, nullptr) << c.spec;
			EXPECT_STREQ(p->name, c.preset);
		}
	}

	// The arguments are the value, the fallback and the largest accepted value. Zero, negative and
	// too large values give the fallback: 262145 is one above the limit and yields 0, while -5
	// yields the fallback 7.
	EXPECT_EQ(velmor::SanitizePerformancePresetMemoryMB(0, 0, 262144), 0);
	EXPECT_EQ(velmor::SanitizePerformancePresetMemoryMB(262145, 0, 262144), 0);
	EXPECT_EQ(velmor::SanitizePerformancePresetMemoryMB(-5, 7, 262144), 7);
	EXPECT_EQ(velmor::SanitizePerformancePresetMemoryMB(6144, 0, 262144), 6144);
}

TEST_F(PerformancePresetsTest, ResolveReplacesScaleAntiAliasingAndCapWithinTheRowsBounds) {
	const PerformancePreset *row = velmor::FindPerformancePreset("balanced");
	// The three numbers differ from what the plain row would give or are set explicitly, while
	// multiSamples has no counterpart in the detection and must come from the row.
	PerformancePresetDetection d;
	d.preset = row;
	d.sceneScale = 75;
	d.postAA = 0;
	d.frameCap = 90;
	PerformancePreset resolved{};
	ASSERT_TRUE(velmor::ResolveDetectedPerformancePreset(d, resolved));
	EXPECT_EQ(resolved.screenFraction, 75);
	EXPECT_EQ(resolved.postAA, 0);
	EXPECT_EQ(resolved.maxFps, 90);
	EXPECT_EQ(resolved.multiSamples, row->multiSamples);
	EXPECT_STREQ(resolved.name, "balanced");

	// Every entry has one unacceptable part and is otherwise usable, so a refusal can be traced to
	// that part. The row itself sets the upper bound for scale and postAA; the cap is bounded by a
	// number, with 1001 already refused.
	const struct {
		const char *label;
		int scale, postAA, cap;
		bool preset;
	} refused[] = {
		{"scale 9", 9, 0, 60, true},           {"scale above the row", 101, 0, 60, true},
		{"negative post AA", 75, -1, 60, true}, {"post AA above the row", 75, 2, 60, true},
		{"cap 1001", 75, 0, 1001, true},        {"negative cap", 75, 0, -1, true},
		{"no preset", 75, 0, 60, false},
	};
	for (const auto &c : refused) {
		PerformancePresetDetection bad = d;
		bad.sceneScale = c.scale;
		bad.postAA = c.postAA;
		bad.frameCap = c.cap;
		bad.preset = c.preset ? row : nullptr;
		PerformancePreset untouched{};
		EXPECT_FALSE(velmor::ResolveDetectedPerformancePreset(bad, untouched)) << c.label;
		// The output started out zeroed, so a name that is still null shows that a refused
		// detection did not copy the row into it.
		EXPECT_EQ(untouched.name, nullptr) << c.label;
	}
}

TEST_F(PerformancePresetsTest, ExpansionWritesEveryTargetOnceWithTheNameLast) {
	// The target list and the expansion are ordered differently. The preset name is first in the
	// list but last among the assignments.
	const char *const *targets = velmor::PerformancePresetTargets();
	EXPECT_STREQ(targets[0], "com_performancePreset");
	EXPECT_STREQ(targets[1], "com_machineSpec");
	for (int p = 0; p < velmor::PERFORMANCE_PRESET_COUNT; p++) {
		const PerformancePreset &preset = velmor::PerformancePresets()[p];
		SCOPED_TRACE(preset.name);
		PerformancePresetAssignment a[velmor::PERFORMANCE_PRESET_TARGET_COUNT];
		// Starts with text in it, so the check below proves that a successful expansion clears the
		// error.
		kaStr error = "stale";
		ASSERT_TRUE(velmor::ExpandPerformancePreset(preset, a, error));
		EXPECT_STREQ(error.c_str(), "");
		// Moving the name to the end shifts the others down by one: targets[1] is found in a[0],
		// targets[2] in a[1], and so on. Code that indexes both arrays must allow for this.
		for (int i = 1; i < velmor::PERFORMANCE_PRESET_TARGET_COUNT; i++) {
			EXPECT_STREQ(a[i - 1].cvarName, targets[i]);
		}
		const PerformancePresetAssignment &last = a[velmor::PERFORMANCE_PRESET_TARGET_COUNT - 1];
		EXPECT_STREQ(last.cvarName, "com_performancePreset");
		ASSERT_TRUE(last.isString);
		EXPECT_STREQ(last.stringValue, preset.name);
		ASSERT_TRUE(a[1].isString);
		EXPECT_STREQ(a[1].stringValue, preset.benchmarkPreset);
		// Apart from the benchmark preset at index 1 and the name at the end, every assignment is
		// numeric. ValueOf relies on this when it reads intValue without looking at isString.
		for (int i = 0; i < velmor::PERFORMANCE_PRESET_TARGET_COUNT; i++) {
			if (i != 1 && i != velmor::PERFORMANCE_PRESET_TARGET_COUNT - 1) {
				EXPECT_FALSE(a[i].isString) << a[i].cvarName;
			}
		}
	}
}

// Searches by name, so callers do not depend on the position of a setting. A missing name records
// a failure that does not stop the test, and the odd return value makes the following comparison
// fail too.
int ValueOf(const PerformancePresetAssignment *a, const char *name) {
	for (int i = 0; i < velmor::PERFORMANCE_PRESET_TARGET_COUNT; i++) {
		if (std::strcmp(a[i].cvarName, name) == 0) {
			return a[i].intValue;
		}
	}
	ADD_FAILURE() << name;
	return -12345;
}

TEST_F(PerformancePresetsTest, ExpansionDerivesTheDependentSettings) {
	// One low and one high row, chosen so that every listed column differs between them.
	const struct {
		const char *preset;
		int downSizeSpecular, downSizeBumpLimit, hdrSceneTarget, screenFraction, anisotropy;
	} cases[] = {
		{"minimum", 1, 256, 0, 50, 1},
		{"enhanced", 0, 0, 1, 100, 16},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.preset);
		PerformancePresetAssignment a[velmor::PERFORMANCE_PRESET_TARGET_COUNT];
		kaStr error;
		ASSERT_TRUE(velmor::ExpandPerformancePreset(*velmor::FindPerformancePreset(c.preset), a, error));
		EXPECT_EQ(ValueOf(a, "image_downSizeSpecular"), c.downSizeSpecular);
		// Shares the expected column with image_downSizeSpecular because both switches must follow
		// the same value of the row. Only the bump limit varies, 256 against 0.
		EXPECT_EQ(ValueOf(a, "image_downSizeBump"), c.downSizeSpecular);
		EXPECT_EQ(ValueOf(a, "image_downSizeBumpLimit"), c.downSizeBumpLimit);
		EXPECT_EQ(ValueOf(a, "image_downSizeSpecularLimit"), 64);
		EXPECT_EQ(ValueOf(a, "r_hdrSceneTarget"), c.hdrSceneTarget);
		EXPECT_EQ(ValueOf(a, "r_screenFraction"), c.screenFraction);
		EXPECT_EQ(ValueOf(a, "image_anisotropy"), c.anisotropy);
		// These last settings have the same expected value for both rows, so they do not depend on
		// which of the two presets is expanded.
		EXPECT_EQ(ValueOf(a, "r_shadowMapCascadeCount"), 4);
		EXPECT_EQ(ValueOf(a, "image_writeGeneratedImages"), 1);
		EXPECT_EQ(ValueOf(a, "r_skipSpecular"), 0);
		EXPECT_EQ(ValueOf(a, "r_shadowMapTranslucentReceivers"), 1);
	}
}

TEST_F(PerformancePresetsTest, ExpansionRefusesNamesItCannotStore) {
	// These strings must outlive the table below, which keeps only pointers to their characters.
	const std::string name64(64, 'n');
	const std::string name65(65, 'n');
	const struct {
		const char *name;
		const char *bench;
		bool ok;
	} cases[] = {
		{name64.c_str(), "low", true}, {name65.c_str(), "low", false}, {"", "low", false},
		{nullptr, "low", false},        {"x", "", false},              {"x", name65.c_str(), false},
	};
	for (const auto &c : cases) {
		// Starts from a real row, so the two names are the only possible cause of a refusal. The
		// longest accepted name has 64 characters; 65, an empty name and a null name are refused.
		PerformancePreset p = velmor::PerformancePresets()[0];
		p.name = c.name;
		p.benchmarkPreset = c.bench;
		PerformancePresetAssignment a[velmor::PERFORMANCE_PRESET_TARGET_COUNT];
		kaStr error;
		EXPECT_EQ(velmor::ExpandPerformancePreset(p, a, error), c.ok) << (c.name ? c.name : "(null)");
		EXPECT_STREQ(error.c_str(), c.ok ? "" : "Invalid performance profile name");
	}
}

TEST_F(PerformancePresetsTest, SystemVersionIsOneDotAndEightLowercaseHexDigitsOfTheFingerprint) {
	const char *version = velmor::PerformancePresetSystemVersion();
	// Two characters of prefix plus eight digits. Fatal, because the steps below assume that
	// length.
	ASSERT_EQ(std::strlen(version), 10u);
	EXPECT_EQ(std::string(version, 2), "1.");
	for (const char *c = version + 2; *c != '\0'; c++) {
		EXPECT_TRUE((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f')) << version;
	}
	char expected[16];
	// The zero padding matters: a fingerprint of 0xab must print as 1.000000ab, or the text would
	// be shorter than ten characters.
	std::snprintf(expected, sizeof(expected), "1.%08x", velmor::PerformancePresetSystemFingerprint());
	EXPECT_STREQ(version, expected);
	// Pins the number of machines behind the fingerprint, so adding or removing one has to be
	// acknowledged here.
	EXPECT_EQ(velmor::PerformancePresetFingerprintMachines(), 9042);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
