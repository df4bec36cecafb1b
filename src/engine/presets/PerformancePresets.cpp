/*
 * Picks a row of graphics and sound settings for a machine and turns it into a list of cvar
 * assignments. Detection walks from memory and GPU class to a row index, lowers it for host,
 * drawable and processor limits, then works out a scene scale, post AA and frame cap. Resolving
 * copies the row with those three values put in, and expanding pairs each value with its cvar
 * name. Row and target order are shared by position between the tables and the functions. A hash
 * over both stages yields the version text, computed once on first use.
 */
#include "engine/presets/PerformancePresets.h"

#include <cstdio>
#include <cstring>

namespace velmor {

namespace {

// clang-format off
// Three entries break their column's trend on purpose: "enhanced" drops point-light shadow maps
// and MSAA (its budget goes to shadow maps and post effects), and "quality" and "ultra" use
// cascades instead of projected CSM.
constinit const PerformancePreset Presets[PERFORMANCE_PRESET_COUNT] = {
	//  name          spec bench       scale msaa pAA fps aniso dsLim  ds ihq pre snd  sm smSz upd blm sao hdr mb crt lg upM upB spk eax emit ptSz tap ptTap fm ptFm atlas ssS bMip mbS csm ptL shd pCSM
	{"minimum",     0, "low",      50,  0, 0,  30,  1,  512, 1, 1, 1, 1,  0,  512, 1, 0, 0, 0, 0, 0, 0,  8, 3, 0, 1, 24,  512,  1,  1, 0, 0,  2048,  4, 1,  4, 0, 1, 0, 1},
	{"lowpower",    0, "low",      75,  0, 0,  30,  1, 1024, 1, 1, 1, 1,  0,  512, 1, 0, 0, 0, 0, 0, 0,  8, 3, 0, 1, 32,  512,  1,  1, 0, 0,  2048,  4, 1,  4, 0, 1, 0, 1},
	{"low",         0, "low",      75,  0, 0,  60,  2, 1024, 1, 1, 1, 1,  0,  512, 1, 0, 0, 0, 0, 0, 1,  8, 3, 0, 1, 32,  512,  1,  1, 0, 0,  2048,  4, 1,  4, 0, 1, 1, 1},
	{"performance", 1, "baseline", 85,  0, 1,  60,  2,    0, 0, 0, 1, 0,  0, 1024, 2, 0, 0, 0, 0, 0, 1, 16, 4, 0, 1, 40,  512,  5,  5, 0, 0,  2048,  8, 3,  8, 0, 1, 1, 1},
	{"balanced",    2, "baseline", 100, 2, 1, 120,  4,    0, 0, 0, 1, 0,  0, 1024, 0, 0, 0, 0, 0, 0, 1, 16, 4, 0, 1, 48,  512,  5,  5, 0, 0,  2048,  8, 3,  8, 0, 1, 1, 1},
	{"enhanced",    2, "modern",   100, 0, 2, 144, 16,    0, 0, 0, 1, 0,  1, 1024, 0, 1, 1, 1, 0, 0, 1, 16, 4, 0, 1, 48,  512,  5,  5, 0, 0,  4096, 12, 5,  8, 0, 0, 1, 1},
	{"quality",     3, "modern",   100, 2, 2, 144, 16,    0, 0, 0, 1, 0,  1, 2048, 0, 1, 1, 1, 0, 0, 1, 32, 4, 0, 1, 48,  512,  9,  9, 2, 0,  4096, 20, 5,  8, 1, 1, 1, 0},
	{"ultra",       3, "high-end", 100, 4, 3, 240, 16,    0, 0, 0, 1, 0,  1, 4096, 0, 1, 1, 1, 0, 0, 1, 32, 4, 0, 1, 48,  512, 13,  9, 2, 0,  8192, 32, 5,  8, 1, 1, 1, 0},
	{"maximum",     3, "high-end", 100, 8, 3, 240, 16,    0, 0, 0, 1, 0,  1, 4096, 0, 1, 1, 1, 1, 0, 1, 32, 4, 0, 1, 48, 2048, 13, 13, 2, 1, 16384, 32, 5, 16, 1, 1, 1, 1},
};
// clang-format on

constinit const char *const Targets[PERFORMANCE_PRESET_TARGET_COUNT] = {
	"com_performancePreset",
	"com_machineSpec",
	"r_rendererBenchmarkPreset",
	"r_screenFraction",
	"r_multiSamples",
	"r_postAA",
	"com_maxfps",
	"image_anisotropy",
	"image_usePrecompressedTextures",
	"image_downSize",
	"image_downSizeLimit",
	"image_downSizeSpecular",
	"image_downSizeBump",
	"image_downSizeSpecularLimit",
	"image_downSizeBumpLimit",
	"image_ignoreHighQuality",
	"image_writeGeneratedImages",
	"s_maxSoundsPerShader",
	"r_useShadowMap",
	"r_shadowMapSize",
	"r_shadowMapMaxUpdatesPerView",
	"r_bloom",
	"r_ssao",
	"r_hdrToneMap",
	"r_motionBlur",
	"r_crt",
	"r_useLightGrid",
	"r_rendererUploadMegs",
	"r_rendererUploadFrameBuffers",
	"s_numberOfSpeakers",
	"s_useEAXReverb",
	"s_maxEmitterChannels",
	"r_shadowMapPointSize",
	"r_shadowMapFilterTaps",
	"r_shadowMapPointFilterTaps",
	"r_shadowMapFilterMode",
	"r_shadowMapPointFilterMode",
	"r_shadowMapAtlasSize",
	"r_ssaoSamples",
	"r_bloomMipCount",
	"r_motionBlurSamples",
	"r_shadowMapPointLights",
	"r_hdrSceneTarget",
	"r_shadows",
	"r_skipBump",
	"r_skipSpecular",
	"r_skipSky",
	"image_picmip",
	"r_shadowMapCSM",
	"r_shadowMapCascadeCount",
	"r_shadowMapProjectedCSM",
	"r_shadowMapCascadeStabilize",
	"r_motionBlurObjectVectors",
	"r_shadowMapHashedAlpha",
	"r_shadowMapTranslucentReceivers",
};

// 4 TB and 256 GB, in megabytes. A reading above its limit is treated as unknown, not clamped to
// the limit.
constexpr int32_t MAX_SYSTEM_MEMORY_MB = 4194304;
constexpr int32_t MAX_VIDEO_MEMORY_MB = 262144;

// Squares of 810, 1080, 1620, 2160 and 3240 scene lines.
constexpr int64_t PIXEL_BUDGET_TINY = 656100;
constexpr int64_t PIXEL_BUDGET_SMALL = 1166400;
constexpr int64_t PIXEL_BUDGET_MEDIUM = 2624400;
constexpr int64_t PIXEL_BUDGET_LARGE = 4665600;
constexpr int64_t PIXEL_BUDGET_HUGE = 10497600;

// These are indices into Presets. Other rows are chosen below by bare number, so inserting or
// moving a row means changing these constants, the numbers in the detection and the machine spec
// map together.
constexpr int TIER_LOWPOWER = 1;
constexpr int TIER_LOW = 2;
constexpr int TIER_PERFORMANCE = 3;

// Values compared with the gpuClass signal. Any other value, 0 included, takes the
// unknown-hardware path in the detection.
constexpr int GPU_INTEGRATED = 1;
constexpr int GPU_DISCRETE = 2;
constexpr int GPU_VIRTUAL = 3;
constexpr int GPU_SOFTWARE = 4;

// Folds only ASCII letters, so the result does not depend on the locale. The lengths are compared
// first because the view need not end in a zero byte, and a mere prefix such as "low" must not
// match "lowpower".
bool IEquals(std::string_view a, const char *b) {
	const size_t length = std::strlen(b);
	if (a.size() != length) {
		return false;
	}
	for (size_t i = 0; i < length; i++) {
		char x = a[i];
		char y = b[i];
		if (x >= 'A' && x <= 'Z') {
			x = static_cast<char>(x - 'A' + 'a');
		}
		if (y >= 'A' && y <= 'Z') {
			y = static_cast<char>(y - 'A' + 'a');
		}
		if (x != y) {
			return false;
		}
	}
	return true;
}

// Rejects null and empty text. A length equal to the maximum still passes.
bool ValidPresetText(const char *text) {
	if (text == nullptr || text[0] == '\0') {
		return false;
	}
	return std::strlen(text) <= static_cast<size_t>(PERFORMANCE_PRESET_MAX_NAME_LENGTH);
}

/*
	FNV-1a over the tables, the expansions and the detections of a fixed set of machines, so
	that any change of table, expansion or rules gives another version text.
*/
class Fingerprint {
public:
	// Xor comes before the multiply, as FNV-1a requires. The product wraps modulo 2^32, which is
	// well defined for unsigned values.
	void Byte(uint8_t b) {
		hash ^= b;
		hash *= 16777619u;
	}
	void Text(const char *text) {
		for (const char *c = text; c != nullptr && *c != '\0'; c++) {
			Byte(static_cast<uint8_t>(*c));
		}
		// The closing zero keeps neighbouring texts apart: "ab", "c" and "a", "bc" would otherwise
		// feed the same bytes. Null hashes like the empty text.
		Byte(0);
	}
	// Feeds eight bytes, lowest first, by shifting rather than by reading memory, so the hash is
	// the same on hosts of either byte order.
	void Number(int64_t value) {
		const uint64_t bits = static_cast<uint64_t>(value);
		for (int i = 0; i < 8; i++) {
			Byte(static_cast<uint8_t>(bits >> (i * 8)));
		}
	}
	void Detection(const PerformancePresetDetection &d) {
		Text(d.preset != nullptr ? d.preset->name : "");
		Number(d.reason);
		Number(d.systemMemoryMB);
		Number(d.videoMemoryMB);
		Number(d.sceneScale);
		Number(d.postAA);
		Number(d.pixelBudget);
		Number(d.frameCap);
	}
	uint32_t hash = 2166136261u;
};

// Calls visit for a fixed sequence of machines. The grid gives 5 * 9 * 5 * 5 * 2 * 2 = 2250
// combinations times two visits, or 4500 per renderer state and 9000 in all when both CPU counts
// are included; the host cases add 7 * 3 * 2 = 42. The order feeds the hash, so even reordering a
// list changes the version.
template<typename Visit>
void VisitFingerprintMachines(Visit &&visit) {
	static const int32_t gpuClasses[] = {0, 1, 2, 3, 4};
	// Many of these sizes sit exactly on thresholds of the detection, such as 7680, 11520, 15360
	// and 23040, so that moving one of those limits tends to show up in the hash.
	static const int32_t vrams[] = {0, 512, 1024, 2048, 4096, 7680, 11520, 15360, 23040};
	static const int32_t rams[] = {0, 2048, 4096, 8192, 16384};
	static const int32_t drawables[][2] = {{0, 0}, {1280, 720}, {1920, 1080}, {2560, 1440}, {3840, 2160}};
	static const int32_t cpuCounts[] = {2, 8};
	static const int32_t refreshRates[] = {0, 144};
	for (const int32_t gpuClass : gpuClasses) {
		for (const int32_t vram : vrams) {
			for (const int32_t ram : rams) {
				for (const auto &drawable : drawables) {
					for (const int32_t cpus : cpuCounts) {
						for (const int32_t hz : refreshRates) {
							PerformancePresetSignals s;
							s.gpuClass = gpuClass;
							s.videoMemoryMB = vram;
							s.systemMemoryMB = ram;
							s.drawableWidth = drawable[0];
							s.drawableHeight = drawable[1];
							s.logicalCpus = cpus;
							s.displayHz = hz;
							visit(s);
							// The same signals go out a second time with both renderer flags set,
							// which opens the upper rows and post AA.
							s.highEndRenderer = true;
							s.modernRenderer = true;
							visit(s);
						}
					}
				}
			}
		}
	}

	struct baseMachine_t {
		int32_t ram, vram, gpuClass, width, height;
	};
	static const baseMachine_t bases[] = {
		{16384, 7680, GPU_DISCRETE, 2560, 1440},
		{16384, 0, GPU_INTEGRATED, 1920, 1080},
		{12288, 0, GPU_INTEGRATED, 2400, 1080},
	};
	// Each host flag is tried on one discrete and two integrated machines with ample memory, so
	// the host rules rather than the memory rules decide the row. Case 5 repeats the ARM board
	// with an Apple GPU, which lifts the board limit.
	for (int hostCase = 0; hostCase < 7; hostCase++) {
		for (const baseMachine_t &base : bases) {
			for (const int32_t hz : {0, 90}) {
				PerformancePresetSignals s;
				s.systemMemoryMB = base.ram;
				s.videoMemoryMB = base.vram;
				s.gpuClass = base.gpuClass;
				s.drawableWidth = base.width;
				s.drawableHeight = base.height;
				s.logicalCpus = 8;
				s.highEndRenderer = true;
				s.modernRenderer = true;
				s.displayHz = hz;
				switch (hostCase) {
				case 0: s.explicitLowPower = true; break;
				case 1: s.raspberryPiHost = true; break;
				case 2: s.steamDeckHost = true; break;
				case 3: s.armBoardHost = s.armBoardBudget = true; break;
				case 4: s.limitedRenderer = true; break;
				case 5: s.armBoardHost = s.armBoardBudget = s.appleGpu = true; break;
				default: s.mobileHost = true; break;
				}
				visit(s);
			}
		}
	}
}

uint32_t ComputeFingerprint() {
	Fingerprint f;
	f.Number(PERFORMANCE_PRESET_COUNT);
	f.Number(PERFORMANCE_PRESET_TARGET_COUNT);
	for (const PerformancePreset &preset : Presets) {
		PerformancePresetAssignment assignments[PERFORMANCE_PRESET_TARGET_COUNT];
		kaStr error;
		if (!ExpandPerformancePreset(preset, assignments, error)) {
			// A row that cannot be expanded still leaves a mark in the hash, so the fault changes
			// the version instead of vanishing from it.
			f.Text("unexpandable");
			f.Text(preset.name);
			continue;
		}
		for (const PerformancePresetAssignment &a : assignments) {
			f.Text(a.cvarName);
			if (a.isString) {
				f.Text(a.stringValue);
			} else {
				f.Number(a.intValue);
			}
		}
	}
	// Hashing results rather than rules means that a rewrite of the detection keeps the version as
	// long as every visited machine gets the same answer.
	VisitFingerprintMachines([&f](const PerformancePresetSignals &s) { f.Detection(DetectPerformancePreset(s)); });
	return f.hash;
}

} // namespace

const PerformancePreset *PerformancePresets() {
	return Presets;
}

const char *const *PerformancePresetTargets() {
	return Targets;
}

// Matches regardless of ASCII case and returns a pointer into the static table, or null for an
// empty or unknown name.
const PerformancePreset *FindPerformancePreset(std::string_view name) {
	if (name.empty()) {
		return nullptr;
	}
	for (const PerformancePreset &preset : Presets) {
		if (IEquals(name, preset.name)) {
			return &preset;
		}
	}
	return nullptr;
}

const PerformancePreset *PerformancePresetForMachineSpec(int machineSpec) {
	// Specs 0 to 3 map to "low", "performance", "balanced" and "ultra", rows whose own machineSpec
	// column holds that same number.
	static const int tiers[] = {2, 3, 4, 7};
	if (machineSpec < 0 || machineSpec > 3) {
		return nullptr;
	}
	return &Presets[tiers[machineSpec]];
}

int32_t SanitizePerformancePresetMemoryMB(int32_t value, int32_t fallback, int32_t maximum) {
	return (value > 0 && value <= maximum) ? value : fallback;
}

// The reason tracks the last rule that changed the outcome. Example: a discrete GPU with 11520 MB,
// 16384 MB of RAM, 8 processors, a high-end renderer and a 3840x2160 drawable starts at row 6. The
// drawable cap lowers it to 5, "enhanced", with the drawable reason. All 8294400 pixels fit the
// largest budget, so the scale stays 100.
PerformancePresetDetection DetectPerformancePreset(const PerformancePresetSignals &signals) {
	PerformancePresetDetection d;
	d.reason = PRESET_REASON_UNKNOWN_HARDWARE;
	const int32_t ram = SanitizePerformancePresetMemoryMB(signals.systemMemoryMB, 0, MAX_SYSTEM_MEMORY_MB);
	const int32_t vram = SanitizePerformancePresetMemoryMB(signals.videoMemoryMB, 0, MAX_VIDEO_MEMORY_MB);
	d.systemMemoryMB = ram;
	d.videoMemoryMB = vram;
	const int gpuClass = signals.gpuClass;

	// 1. The base tier from the renderer and the memory.
	int tier = TIER_PERFORMANCE;
	int32_t reason = PRESET_REASON_UNKNOWN_HARDWARE;
	// Set for low memory that still allows row 2. Step 2 uses it to keep the memory reason on
	// mobile hosts and to leave Steam Deck out of its cap.
	bool constrained = false;
	if (gpuClass == GPU_SOFTWARE) {
		tier = 0;
		reason = PRESET_REASON_SOFTWARE_RENDERER;
	} else if (signals.limitedRenderer) {
		tier = 0;
		reason = PRESET_REASON_LIMITED_RENDERER;
	} else if (ram != 0 && ram <= 2048) {
		tier = 0;
		reason = PRESET_REASON_CONSTRAINED_MEMORY;
	} else if (gpuClass == GPU_DISCRETE && vram != 0) {
		if (vram <= 512) {
			tier = 0;
			reason = PRESET_REASON_CONSTRAINED_MEMORY;
		} else if (vram <= 1024 || (ram != 0 && ram <= 4096)) {
			tier = TIER_LOW;
			reason = PRESET_REASON_CONSTRAINED_MEMORY;
			constrained = true;
		} else if (ram < 8192) {
			// Unknown RAM is 0 and lands here too, since the test above only treats a known amount
			// as constrained.
			tier = TIER_PERFORMANCE;
			reason = PRESET_REASON_MODEST_MEMORY;
		} else {
			reason = PRESET_REASON_DEDICATED_GPU;
			if (vram <= 2048) {
				tier = 3;
			} else if (!signals.highEndRenderer || ram < 15360 || vram < 7680) {
				// Rows above 4 need all three: the high-end renderer, 15360 MB of RAM and 7680 MB
				// of video memory.
				tier = 4;
			} else if (signals.logicalCpus >= 8 && signals.logicalCpus <= 4096) {
				// Reached only with 8 to 4096 processors. Detection goes no higher than row 7;
				// "maximum" has to be asked for by name.
				tier = vram >= 15360 ? 7 : (vram >= 11520 ? 6 : 5);
			} else {
				tier = 5;
			}
		}
	} else if (ram != 0 && ram <= 4096) {
		tier = TIER_LOW;
		reason = PRESET_REASON_CONSTRAINED_MEMORY;
		constrained = true;
	} else if (gpuClass == GPU_VIRTUAL) {
		tier = TIER_PERFORMANCE;
		reason = PRESET_REASON_VIRTUAL_GPU;
	} else if (ram < 8192) {
		tier = TIER_PERFORMANCE;
		reason = PRESET_REASON_MODEST_MEMORY;
	} else if (gpuClass == GPU_INTEGRATED) {
		tier = 4;
		reason = PRESET_REASON_SHARED_MEMORY_GPU;
	} else {
		// A discrete GPU whose video memory is unknown also ends here when RAM is at least 8192
		// MB.
		tier = TIER_PERFORMANCE;
		reason = PRESET_REASON_UNKNOWN_HARDWARE;
	}

	// 2. Host power limits.
	if (tier > 0) {
		// Constrained machines keep their reason on a mobile host, and only the low-power hosts
		// lower them further.
		if (constrained && signals.mobileHost) {
			tier = TIER_LOWPOWER;
		} else if (signals.explicitLowPower) {
			tier = TIER_LOWPOWER;
			reason = PRESET_REASON_EXPLICIT_LOW_POWER;
		} else if (signals.raspberryPiHost) {
			tier = TIER_LOWPOWER;
			reason = PRESET_REASON_RASPBERRY_PI;
		} else if (!constrained && (signals.steamDeckHost || signals.mobileHost) && tier > TIER_PERFORMANCE) {
			tier = TIER_PERFORMANCE;
			reason = signals.steamDeckHost ? PRESET_REASON_STEAM_DECK : PRESET_REASON_MOBILE;
		}
	}

	// 3. ARM boards without a GPU of their own.
	const bool hostFlag =
		signals.explicitLowPower || signals.raspberryPiHost || signals.steamDeckHost || signals.mobileHost;
	// Kept apart from the row change below because the frame cap in step 6 also depends on it.
	const bool armLimited =
		signals.armBoardHost && signals.armBoardBudget && !signals.appleGpu && gpuClass != GPU_DISCRETE;
	if (armLimited && !hostFlag && tier > TIER_PERFORMANCE) {
		tier = TIER_PERFORMANCE;
		reason = PRESET_REASON_ARM_BOARD;
	}

	// 4. The drawable's size.
	const bool validDrawable = signals.drawableWidth >= 1 && signals.drawableWidth <= 32768 &&
	                           signals.drawableHeight >= 1 && signals.drawableHeight <= 32768;
	const int64_t pixels =
		validDrawable ? static_cast<int64_t>(signals.drawableWidth) * signals.drawableHeight : 0;
	if (!validDrawable) {
		// Without a usable size the pixel load is unknown, so the row is held at 3 and step 9
		// keeps the row's own scale.
		if (tier > TIER_PERFORMANCE) {
			tier = TIER_PERFORMANCE;
			reason = PRESET_REASON_DRAWABLE_BUDGET;
		}
	} else {
		// Starts above every row index, so it lowers nothing unless a size rule below replaces it.
		int cap = PERFORMANCE_PRESET_COUNT;
		if (gpuClass == GPU_INTEGRATED) {
			if (pixels > PIXEL_BUDGET_MEDIUM) {
				cap = 3;
			}
		} else if (gpuClass == GPU_DISCRETE) {
			// More video memory buys rows at large sizes. At 3840x2160, which is 8294400 pixels,
			// 7680 MB caps at row 4, 11520 MB at 5 and 15360 MB at 6, while 23040 MB has no cap
			// until the largest budget is passed.
			const int boost = vram >= 23040 ? 3 : (vram >= 15360 ? 2 : (vram >= 11520 ? 1 : 0));
			if (pixels > PIXEL_BUDGET_HUGE) {
				cap = boost + 3;
			} else if (boost < 3 && pixels > PIXEL_BUDGET_LARGE) {
				cap = boost + 4;
			}
		} else {
			if (pixels > PIXEL_BUDGET_HUGE) {
				cap = 3;
			} else if (pixels > PIXEL_BUDGET_LARGE) {
				cap = 4;
			}
		}
		if (cap < tier) {
			tier = cap;
			reason = PRESET_REASON_DRAWABLE_BUDGET;
		}
	}

	// 5. Processors.
	if (tier > TIER_PERFORMANCE && (signals.logicalCpus < 4 || signals.logicalCpus > 4096)) {
		// An unknown processor count of 0 counts as fewer than four.
		tier = TIER_PERFORMANCE;
		reason = PRESET_REASON_CPU_CONCURRENCY;
	}

	// 6. and 7. The row, its scene scale, post AA and frame cap.
	const PerformancePreset &row = Presets[tier];
	d.preset = &row;
	d.sceneScale = row.screenFraction;
	d.postAA = (signals.highEndRenderer || signals.modernRenderer) ? row.postAA : 0;
	d.frameCap = row.maxFps;
	// A refresh rate outside 30 to 1000 is ignored. Power-limited hosts can only be lowered by it:
	// a row cap of 60 stays 60 on a 90 Hz display but drops to 40 on a 40 Hz one. Other machines
	// take the display's rate even when it is above the row's cap.
	if (signals.displayHz >= 30 && signals.displayHz <= 1000) {
		const bool powerLimited = hostFlag || armLimited;
		if (!powerLimited || signals.displayHz < d.frameCap) {
			d.frameCap = signals.displayHz;
		}
	}

	// 8. How many scene pixels the machine should render.
	int64_t budget;
	// Uses the final row, after all caps, so a machine that was lowered to row 2 or less also gets
	// a small budget whatever its memory.
	if (tier == 0) {
		budget = PIXEL_BUDGET_TINY;
	} else if (tier <= TIER_LOW) {
		budget = PIXEL_BUDGET_SMALL;
	} else if (signals.mobileHost) {
		budget = ram >= 10240 ? PIXEL_BUDGET_MEDIUM : PIXEL_BUDGET_SMALL;
	} else if (ram < 8192 || gpuClass != GPU_DISCRETE || vram <= 2048 || signals.steamDeckHost) {
		budget = PIXEL_BUDGET_MEDIUM;
	} else if (ram < 15360 || vram < 7680) {
		budget = PIXEL_BUDGET_LARGE;
	} else {
		budget = PIXEL_BUDGET_HUGE;
	}
	d.pixelBudget = static_cast<int32_t>(budget);

	// 9. Scale the scene down until it fits the budget.
	if (validDrawable) {
		static const int scales[] = {100, 85, 75, 50, 25, 10};
		// The smallest scale is the fallback and is used even when the scene still exceeds the
		// budget at 10 percent.
		int chosen = 10;
		for (const int scale : scales) {
			if (scale > row.screenFraction) {
				continue;
			}
			// The scale is a percentage per axis, so it counts squared and the budget is
			// multiplied by 100 * 100 to stay in integers. For 2560x1440 and a budget of 2624400,
			// 85 gives 26634240000 against 26244000000 and just misses, so 75 is chosen. The
			// 64-bit product has room for the largest accepted drawable.
			if (static_cast<int64_t>(scale) * scale * pixels <= budget * 10000) {
				chosen = scale;
				break;
			}
		}
		if (chosen < row.screenFraction) {
			reason = PRESET_REASON_DRAWABLE_BUDGET;
		}
		d.sceneScale = chosen;
	}

	d.reason = reason;
	return d;
}

// Checks everything before writing, so preset is untouched when this returns false. Detected scale
// and post AA may only lower the row's values, whereas the frame cap may exceed the row's, up to
// 1000.
bool ResolveDetectedPerformancePreset(const PerformancePresetDetection &detection, PerformancePreset &preset) {
	const PerformancePreset *row = detection.preset;
	if (row == nullptr) {
		return false;
	}
	if (detection.sceneScale < 10 || detection.sceneScale > row->screenFraction) {
		return false;
	}
	if (detection.postAA < 0 || detection.postAA > row->postAA) {
		return false;
	}
	if (detection.frameCap < 0 || detection.frameCap > 1000) {
		return false;
	}
	preset = *row;
	preset.screenFraction = detection.sceneScale;
	preset.postAA = detection.postAA;
	preset.maxFps = detection.frameCap;
	return true;
}

// Fills PERFORMANCE_PRESET_TARGET_COUNT entries, so the caller's array must hold that many. On
// failure error is set and no entry has been written; on success error is cleared.
bool ExpandPerformancePreset(const PerformancePreset &preset, PerformancePresetAssignment *assignments, kaStr &error) {
	if (!ValidPresetText(preset.name) || !ValidPresetText(preset.benchmarkPreset)) {
		error = "Invalid performance profile name";
		return false;
	}
	if (assignments == nullptr) {
		error = "Cannot allocate performance profile expansion";
		return false;
	}
	const int32_t downSizeBumpLimit = preset.downSize != 0 ? 256 : 0;
	// Matches Targets position by position. A new target needs its value at the same index here,
	// or every later cvar receives its neighbour's value.
	const int32_t values[PERFORMANCE_PRESET_TARGET_COUNT] = {
		0, // com_performancePreset: a text, written last
		preset.machineSpec,
		0, // r_rendererBenchmarkPreset: a text
		preset.screenFraction,
		preset.multiSamples,
		preset.postAA,
		preset.maxFps,
		preset.anisotropy,
		preset.usePrecompressedTextures,
		preset.downSize,
		preset.downSizeLimit,
		preset.downSize, // image_downSizeSpecular
		preset.downSize, // image_downSizeBump
		64,              // image_downSizeSpecularLimit
		downSizeBumpLimit,
		preset.ignoreHighQuality,
		1, // image_writeGeneratedImages
		preset.maxSoundsPerShader,
		preset.useShadowMap,
		preset.shadowMapSize,
		preset.shadowMapMaxUpdatesPerView,
		preset.bloom,
		preset.ssao,
		preset.hdrToneMap,
		preset.motionBlur,
		preset.crt,
		preset.useLightGrid,
		preset.rendererUploadMegs,
		preset.rendererUploadFrameBuffers,
		preset.numberOfSpeakers,
		preset.useEAXReverb,
		preset.maxEmitterChannels,
		preset.shadowMapPointSize,
		preset.shadowMapFilterTaps,
		preset.shadowMapPointFilterTaps,
		preset.shadowMapFilterMode,
		preset.shadowMapPointFilterMode,
		preset.shadowMapAtlasSize,
		preset.ssaoSamples,
		preset.bloomMipCount,
		preset.motionBlurSamples,
		preset.shadowMapPointLights,
		preset.hdrToneMap, // r_hdrSceneTarget
		preset.shadows,
		0, // r_skipBump
		0, // r_skipSpecular
		0, // r_skipSky
		0, // image_picmip
		preset.shadowMapCSM,
		4, // r_shadowMapCascadeCount
		preset.shadowMapProjectedCSM,
		1, // r_shadowMapCascadeStabilize
		1, // r_motionBlurObjectVectors
		1, // r_shadowMapHashedAlpha
		1, // r_shadowMapTranslucentReceivers
	};
	// The targets from the second on, then the preset's own name, so it lands only after the rest.
	for (int i = 1; i < PERFORMANCE_PRESET_TARGET_COUNT; i++) {
		// Shifted down by one because target 0 goes to the last slot: target 1 fills slot 0, and
		// so on.
		PerformancePresetAssignment &a = assignments[i - 1];
		a.cvarName = Targets[i];
		// Index 2 is r_rendererBenchmarkPreset, the only text among these targets. Moving it in
		// Targets means changing this number.
		a.isString = (i == 2);
		a.intValue = a.isString ? 0 : values[i];
		a.stringValue = a.isString ? preset.benchmarkPreset : nullptr;
	}
	PerformancePresetAssignment &last = assignments[PERFORMANCE_PRESET_TARGET_COUNT - 1];
	last.cvarName = Targets[0];
	last.isString = true;
	last.intValue = 0;
	last.stringValue = preset.name;
	error = "";
	return true;
}

int PerformancePresetFingerprintMachines() {
	// The number of visits VisitFingerprintMachines makes, 9000 from the grid and 42 from the host
	// cases. It is written by hand and must follow any change to those lists.
	return 9042;
}

uint32_t PerformancePresetSystemFingerprint() {
	// A function-local static is initialised once even when first calls race.
	static const uint32_t fingerprint = ComputeFingerprint();
	return fingerprint;
}

// Returns text with static storage, built on the first call from the fingerprint. "1." plus eight
// zero-padded hex digits and the closing zero take 11 of the 16 bytes; a hash of 0x1a2b would read
// "1.00001a2b".
const char *PerformancePresetSystemVersion() {
	static const struct version_t {
		char text[16];
		version_t() {
			std::snprintf(text, sizeof(text), "1.%08x", static_cast<unsigned int>(PerformancePresetSystemFingerprint()));
		}
	} version;
	return version.text;
}

} // namespace velmor
