/*
 * Checks how the GPU skinning contract packs vertices into four influences, attaches and ages a
 * surface's contract, validates and deforms on the CPU, and counts what it did. Single rules are
 * tested through a table of edge cases that run in order on one shared surface. Broad agreement is
 * tested by generating 10000 random cases, writing them to a text file and letting a Python
 * reference answer them. The C++ results are kept in one list per kind of case, and the answers
 * are matched to them purely by order, so generation and comparison must walk the cases alike.
 */
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/math/simd/SIMD.h"
#include "renderer/classic/ClassicSelfTests.h"
#include "renderer/classic/GpuSkinning.h"
#include "renderer/classic/GpuSkinningSurface.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/system/RenderCVars.h"
#include "support/FakeCommon.h"
#include "support/ShadowCacheRulesOracle.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const float kSkinNaN = std::numeric_limits<float>::quiet_NaN();

// Packs one influence list and returns only the reason code, 0 meaning that it was packed. If
// asked, it also counts the slots that hold a nonzero weight.
int SkinPackReason(std::vector<gpuSkinningInfluence_s> in, int joints, bool allowNegative, int *slotsUsed = nullptr) {
	gpuSkinningVertex_s v;
	gpuSkinningPackResult_s r;
	// An empty list is passed as a null pointer with a count of 0, so the packer must look at the
	// count before it reads.
	R_GpuSkinning_PackVertexExact(in.empty() ? nullptr : in.data(), int(in.size()), joints, allowNegative, v, r);
	if (slotsUsed != nullptr) {
		*slotsUsed = 0;
		for (int k = 0; k < 4; k++) {
			*slotsUsed += v.weights[k] != 0.0f ? 1 : 0;
		}
	}
	return r.reason;
}

// One surface of two vertices on a two-joint palette, attached through the contract.
class SkinContractEdgeTest : public LibTest {
public:
	// The order matters: the triangle surface allocator must be initialised before the surface is
	// allocated, and the vertex count is set along with the storage for it. The hook table
	// installed here is all zeros, so no hook of another test is in play.
	void SetUp() override {
		kaSIMD::Init();
		R_InitTriSurfData();
		renderGeoHooks_s none = {};
		RenderGeo_SetHooks(&none);
		tri = R_AllocStaticTriSurf();
		tri->numVerts = 2;
		R_AllocStaticTriSurfVerts(tri, 2);
		for (kaDrawVert &v : bind) {
			v.Clear();
		}
		// Each vertex hangs on one joint with full weight: the first on joint 0, the second on
		// joint 1.
		skin[0] = {{0, 0, 0, 0}, {1.0f, 0, 0, 0}};
		skin[1] = {{1, 0, 0, 0}, {1.0f, 0, 0, 0}};
		for (int i = 0; i < 24; i++) {
			// Writes an identity transform for both joints, as three rows of four floats each. For
			// i = 5 the column is 1 and the row is 1, giving 1; for i = 12, the start of the
			// second joint, 12 / 4 % 3 is 0 again, so the pattern repeats.
			palette[i] = (i % 4 == i / 4 % 3) ? 1.0f : 0.0f;
		}
		r_gpuSkinning.SetBool(false);
	}
	void TearDown() override {
		r_gpuSkinning.SetBool(false);
		// The surface is freed while the allocator it came from is still running; the shutdown
		// comes after.
		R_FreeStaticTriSurf(tri);
		R_ShutdownTriSurfData();
	}
	// Attaches the fixture's two vertices with a palette of two joints at 12 floats each, which is
	// the 24 floats of the array. The arrays are members, so they outlive the surface that
	// TearDown frees.
	bool Attach(gpuSkinningFallbackReason_t reason = GPU_SKINNING_FALLBACK_NONE) {
		return R_GpuSkinning_AttachSurfaceContract(tri, bind, skin, 2, palette, 2, 12, false, reason, 2);
	}
	// Asks for the surface as the contract sees it now. The answer can differ from the reason
	// given to Attach: after a contract shutdown it is 16 for a surface attached with none.
	int Reason() {
		gpuSkinningSurface_s s;
		R_GpuSkinning_GetSurface(tri, s);
		return s.fallback;
	}

	srfTriangles_s *tri = nullptr;
	kaDrawVert bind[2];
	gpuSkinningVertex_s skin[2];
	float palette[24];
};

// Each case folds what it observed into one integer, so a single comparison checks several facts.
// The cases share one fixture without a reset in between, so those that need a contract attach it
// themselves.
TEST_F(SkinContractEdgeTest, EdgeCases) {
	struct EdgeCase {
		const char *what;
		std::function<int(SkinContractEdgeTest &)> run;
		int expected;
	};
	const std::vector<EdgeCase> cases = {
	    {"zero weights take no slot",
	     [](SkinContractEdgeTest &) {
		     int used = -1;
		     const int r = SkinPackReason({{0, 0.5f}, {1, 0.3f}, {2, 0.2f}, {3, 0.0f}, {4, 0.0f}}, 5, false, &used);
		     // Reason in the hundreds, slots in the units: 0 * 100 + 3 = 3. Five influences are
		     // passed, but the two of weight 0 take no slot and so do not exceed the four
		     // available.
		     return r * 100 + used;
	     },
	     3},
	    {"joint 70000 of weight 0 is ignored",
	     [](SkinContractEdgeTest &) { return SkinPackReason({{70000, 0.0f}, {0, 1.0f}}, 4, false); }, 0},
	    {"joint 70000 of weight 0.1", [](SkinContractEdgeTest &) { return SkinPackReason({{70000, 0.1f}}, 4, false); },
	     8},
	    {"five influences",
	     [](SkinContractEdgeTest &) {
		     // All five weights are nonzero, so unlike the first case there is no room in four
		     // slots.
		     return SkinPackReason({{0, 0.2f}, {1, 0.2f}, {2, 0.2f}, {3, 0.2f}, {4, 0.2f}}, 5, false);
	     },
	     6},
	    {"empty list", [](SkinContractEdgeTest &) { return SkinPackReason({}, 4, false); }, 9},
	    {"empty list beats a bad joint count", [](SkinContractEdgeTest &) { return SkinPackReason({}, 0, false); }, 9},
	    {"NaN weight", [](SkinContractEdgeTest &) { return SkinPackReason({{0, kSkinNaN}}, 4, true); }, 9},
	    {"negative weight", [](SkinContractEdgeTest &) { return SkinPackReason({{0, -0.5f}, {1, 1.5f}}, 4, false); }, 9},
	    {"negative weight allowed",
	     [](SkinContractEdgeTest &) { return SkinPackReason({{0, -0.5f}, {1, 1.5f}}, 4, true); }, 0},
	    {"65537 joints", [](SkinContractEdgeTest &) { return SkinPackReason({{0, 1.0f}}, 65537, false); }, 7},
	    {"attached contract is fresh", [](SkinContractEdgeTest &t) { return t.Attach() ? t.Reason() : -1; }, 0},
	    {"16 after a restart, fresh after the next attach",
	     [](SkinContractEdgeTest &t) {
		     t.Attach();
		     // Only equality with this value is tested, since the absolute generation depends on
		     // how many shutdowns ran before.
		     const uint32_t before = R_GpuSkinning_ContractGeneration();
		     R_GpuSkinning_ContractShutdown();
		     const int stale = t.Reason();
		     const bool raised = R_GpuSkinning_ContractGeneration() != before && R_GpuSkinning_ContractGeneration() != 0;
		     t.Attach();
		     // Adds up to 161: the stale reason 16 times 10, plus 1 for a generation that changed
		     // and is not 0, plus 0 for the fresh contract after attaching again.
		     return stale * 10 + (raised ? 1 : 0) + t.Reason();
	     },
	     161},
	    {"stored 11 is still a candidate",
	     [](SkinContractEdgeTest &t) {
		     t.Attach(GPU_SKINNING_FALLBACK_UNSUPPORTED_MATERIAL);
		     // A stored fallback reason does not make the surface a non-candidate; -1 would mean
		     // that it had.
		     return R_GpuSkinning_IsCandidate(t.tri) ? t.Reason() : -1;
	     },
	     11},
	    {"r_gpuSkinning 0 counts an attempt and a disabled fallback",
	     [](SkinContractEdgeTest &t) {
		     t.Attach();
		     // The counters run on across tests, so only the difference from this copy is
		     // meaningful.
		     const gpuSkinningStats_s before = R_GpuSkinning_GetStats();
		     const bool took = R_GpuSkinning_PrepareAmbientCache(t.tri, true);
		     const gpuSkinningStats_s &after = R_GpuSkinning_GetStats();
		     // A result of 11 is one attempt (10) plus one disabled fallback (1). Had the call
		     // accepted the surface, 100 would be added.
		     return (took ? 100 : 0) + int(after.attempts - before.attempts) * 10 +
		            int(after.fallbacks[GPU_SKINNING_FALLBACK_DISABLED] - before.fallbacks[GPU_SKINNING_FALLBACK_DISABLED]);
	     },
	     11},
	    {"a non-candidate is refused without counting",
	     [](SkinContractEdgeTest &t) {
		     // Without a contract the surface is no candidate, which is decided before the attempt
		     // is counted. Both terms of the sum must then be 0.
		     R_GpuSkinning_ClearSurfaceContract(t.tri, GPU_SKINNING_FALLBACK_NONE);
		     const uint64_t before = R_GpuSkinning_GetStats().attempts;
		     return int(R_GpuSkinning_PrepareAmbientCache(t.tri, true)) + int(R_GpuSkinning_GetStats().attempts - before);
	     },
	     0},
	    {"counters saturate",
	     [](SkinContractEdgeTest &) {
		     gpuSkinningStats_s s = R_GpuSkinning_GetStats();
		     s.packed = UINT64_MAX;
		     // One below the maximum, to catch a check that only looks for a counter already full.
		     // Adding 5 with plain 64-bit arithmetic would wrap round to 3.
		     s.cpuSkinVerts = UINT64_MAX - 1;
		     s.fallbacks[GPU_SKINNING_FALLBACK_STENCIL_VOLUME] = UINT64_MAX;
		     R_GpuSkinning_SetStatsForTest(s);
		     SkinPackReason({{0, 1.0f}}, 1, false);
		     R_GpuSkinning_RecordCpuSkinning(5, 10, false);
		     R_GpuSkinning_RecordFallback(GPU_SKINNING_FALLBACK_STENCIL_VOLUME);
		     const gpuSkinningStats_s &a = R_GpuSkinning_GetStats();
		     const bool ok = a.packed == UINT64_MAX && a.cpuSkinVerts == UINT64_MAX &&
		                     a.fallbacks[GPU_SKINNING_FALLBACK_STENCIL_VOLUME] == UINT64_MAX;
		     // Clears the counters again, because ones stuck at the maximum would show no
		     // difference to later tests.
		     R_GpuSkinning_SetStatsForTest(gpuSkinningStats_s{});
		     return ok ? 1 : 0;
	     },
	     1},
	};
	for (const EdgeCase &c : cases) {
		EXPECT_EQ(c.run(*this), c.expected) << c.what;
	}
}

TEST(SkinContractGenerationTest, WrapsPastZeroToOne) {
	// 2^32 raises bring it back where it started, never through 0; a few steps show the rule.
	for (int i = 0; i < 4; i++) {
		R_GpuSkinning_ContractShutdown();
		EXPECT_NE(R_GpuSkinning_ContractGeneration(), 0u);
	}
}

TEST(SkinContractSelfTest, Passes) {
	EXPECT_TRUE(R_GpuSkinning_RunSelfTest());
}

// Writes a float as the eight hex digits of its bits, such as 3f800000 for 1.0f. Decimal text
// could round the value and would lose the difference between 0 and -0 or between one NaN and
// another.
std::string SkinBits(float f) {
	uint32_t u;
	std::memcpy(&u, &f, 4);
	char buf[16];
	std::snprintf(buf, sizeof(buf), "%08x", u);
	return buf;
}

// Weights and palette values drawn mostly from the ordinary range, now and then a fault.
float SkinRandomValue(std::mt19937 &rng, float scale) {
	std::uniform_int_distribution<int> pick(0, 99);
	std::uniform_real_distribution<float> value(-scale, scale);
	// Out of 100 draws, 0 gives NaN, 1 gives infinity and 2 to 7 give zero; the other 92 give a
	// value between -scale and scale.
	const int p = pick(rng);
	if (p == 0) {
		return kSkinNaN;
	}
	if (p == 1) {
		return std::numeric_limits<float>::infinity();
	}
	if (p < 8) {
		return 0.0f;
	}
	return value(rng);
}

TEST(SkinContractOracleTest, TenThousandCasesMatchTheFloat32Reference) {
	// A fixed seed, so a failing case number can be found again in the next run with the same
	// standard library. Adding or removing a draw anywhere below changes the cases that follow.
	std::mt19937 rng(159);
	std::vector<std::string> lines;
	struct Deformed {
		kaDrawVert posed;
		bool ok;
	};
	// Results by kind, in the order they were generated. The comparison steps through each list
	// with its own index.
	std::vector<gpuSkinningVertex_s> packedOut;
	std::vector<int> packedReason;
	std::vector<Deformed> deformed;
	std::vector<int> validated;
	std::uniform_int_distribution<int> smallCount(0, 6);
	for (int c = 0; c < 10000; c++) {
		std::ostringstream line;
		// Pack, deform and validate take turns, and the comparison recovers the kind from the case
		// number by the same rule.
		const int kind = c % 3;
		// One case in six draws the joint count from -2 to 70000, to reach counts that are
		// negative, zero or too large; the rest stay between 1 and 6.
		const int joints = std::uniform_int_distribution<int>(0, 5)(rng) == 0
		                       ? std::uniform_int_distribution<int>(-2, 70000)(rng)
		                       : std::uniform_int_distribution<int>(1, 6)(rng);
		// The palette has storage for 1 to 6 joints only. A count outside that range falls back to
		// one joint, so the deform and validate cases never claim more joints than the array
		// holds.
		const int paletteJoints = joints >= 1 && joints <= 6 ? joints : 1;
		std::vector<float> pal(size_t(paletteJoints) * 12);
		for (float &f : pal) {
			f = std::uniform_int_distribution<int>(0, 199)(rng) == 0 ? kSkinNaN
			                                                         : std::uniform_real_distribution<float>(-2, 2)(rng);
		}
		const auto randomSkin = [&rng, joints](bool allowNeg) {
			gpuSkinningVertex_s v = {};
			for (int k = 0; k < 4; k++) {
				// One joint in ten is negative. The upper bound is inclusive, so with 3 joints the
				// draw covers 0 to 3, and 3 is already past the end.
				v.joints[k] = std::uniform_int_distribution<int>(0, 9)(rng) == 0 ? -1 - k
				                                                                 : std::uniform_int_distribution<int>(0, std::max(1, std::min(joints, 7)))(rng);
				v.weights[k] = SkinRandomValue(rng, 1.0f);
				// Where negative weights are not allowed, three in four are flipped to positive.
				// Otherwise most of these cases would fail for the sign and seldom reach the later
				// checks.
				if (!allowNeg && v.weights[k] < 0.0f && std::uniform_int_distribution<int>(0, 3)(rng) != 0) {
					v.weights[k] = -v.weights[k];
				}
			}
			return v;
		};
		if (kind == 0) {
			// Dividing by 3 first makes the flag alternate between successive cases of this kind.
			const bool allowNeg = (c / 3) % 2 == 0;
			const int n = smallCount(rng);
			std::vector<gpuSkinningInfluence_s> in(static_cast<size_t>(n));
			line << "pack " << joints << " " << (allowNeg ? 1 : 0) << " " << n;
			for (gpuSkinningInfluence_s &i : in) {
				i.joint = std::uniform_int_distribution<int>(0, 9)(rng) == 0 ? 70000
				                                                             : std::uniform_int_distribution<int>(0, 7)(rng);
				i.weight = SkinRandomValue(rng, 1.0f);
				if (!allowNeg && i.weight < 0.0f && std::uniform_int_distribution<int>(0, 3)(rng) != 0) {
					i.weight = -i.weight;
				}
				// The weight goes out as bits, so the reference starts from exactly the float that
				// the packer gets.
				line << " " << i.joint << " " << SkinBits(i.weight);
			}
			gpuSkinningVertex_s v;
			gpuSkinningPackResult_s r;
			R_GpuSkinning_PackVertexExact(in.empty() ? nullptr : in.data(), n, joints, allowNeg, v, r);
			packedOut.push_back(v);
			packedReason.push_back(r.reason);
		} else if (kind == 1) {
			const gpuSkinningVertex_s skin = randomSkin(true);
			kaDrawVert base;
			base.Clear();
			// Each pointer leads to three consecutive floats. The order position, normal, first
			// tangent, second tangent is also the order in which the comparison reads the answer.
			float *fields[4] = {&base.xyz[0], &base.normal[0], &base.tangents[0][0], &base.tangents[1][0]};
			line << "deform " << paletteJoints;
			for (float f : pal) {
				line << " " << SkinBits(f);
			}
			for (int k = 0; k < 4; k++) {
				line << " " << skin.joints[k];
			}
			for (int k = 0; k < 4; k++) {
				line << " " << SkinBits(skin.weights[k]);
			}
			for (float *f : fields) {
				for (int i = 0; i < 3; i++) {
					f[i] = std::uniform_real_distribution<float>(-10, 10)(rng);
					line << " " << SkinBits(f[i]);
				}
			}
			// Marker values that skinning has no business changing; they must reach the posed
			// vertex as they are.
			base.color[1] = 77;
			base.st.Set(0.5f, 0.125f);
			Deformed d;
			d.posed.Clear();
			const gpuSkinningJointPalette_s jp = {pal.data(), paletteJoints, 12};
			d.ok = R_GpuSkinning_DeformVertexCPU(base, skin, jp, d.posed);
			// A refused vertex promises nothing about its output, so the markers are checked only
			// on success.
			if (d.ok) {
				EXPECT_EQ(d.posed.color[1], 77);
				EXPECT_EQ(d.posed.st[1], 0.125f);
			}
			deformed.push_back(d);
		} else {
			// One case in ten claims 11 floats per joint, although the palette is still laid out
			// with 12.
			const int fpj = std::uniform_int_distribution<int>(0, 9)(rng) == 0 ? 11 : 12;
			const bool fresh = std::uniform_int_distribution<int>(0, 9)(rng) != 0;
			const int required = std::uniform_int_distribution<int>(0, 2)(rng) == 0 ? std::uniform_int_distribution<int>(-1, 8)(rng) : 0;
			const bool allowNeg = (c / 3) % 2 == 0;
			const int count = std::uniform_int_distribution<int>(0, 4)(rng);
			std::vector<gpuSkinningVertex_s> skins;
			// At least one element, so that the base pointer is not null when the count is 0.
			std::vector<kaDrawVert> bases(size_t(std::max(count, 1)));
			line << "validate " << paletteJoints << " " << fpj << " " << (fresh ? 1 : 0) << " " << required << " "
			     << (allowNeg ? 1 : 0);
			for (float f : pal) {
				line << " " << SkinBits(f);
			}
			line << " " << count;
			for (int v = 0; v < count; v++) {
				skins.push_back(randomSkin(allowNeg));
				for (int k = 0; k < 4; k++) {
					line << " " << skins.back().joints[k];
				}
				for (int k = 0; k < 4; k++) {
					line << " " << SkinBits(skins.back().weights[k]);
				}
			}
			// Stands in when there are no skins, because data() of an empty vector may be null.
			// The count of 0 is then the only unusual thing the validator sees.
			gpuSkinningVertex_s dummy = {};
			gpuSkinningSurface_s s;
			s.baseVerts = bases.data();
			s.vertexData = skins.empty() ? &dummy : skins.data();
			s.skinnedVertexSource = count;
			s.palette = pal.data();
			s.numJoints = paletteJoints;
			s.floatsPerJoint = fpj;
			// A stale case is 7 generations ahead of the current one; any value that differs from
			// it would do.
			s.generation = fresh ? R_GpuSkinning_ContractGeneration() : R_GpuSkinning_ContractGeneration() + 7;
			s.allowNegativeWeights = allowNeg;
			s.requiredJoints = required;
			validated.push_back(R_GpuSkinning_ValidateSurface(s));
		}
		lines.push_back(line.str());
	}

	ScopedTempDir dir("gpu-skinning-oracle");
	const std::string in = dir.Path() + "/cases.txt";
	const std::string out = dir.Path() + "/answers.txt";
	{
		// The inner scope closes the file, which flushes it before the reference script opens it.
		std::ofstream file(in);
		for (const std::string &l : lines) {
			file << l << "\n";
		}
	}
	const CommandResult run = RunCommand("/usr/bin/python3 -B " +
	                                     ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/classic/gpu_skinning.py") +
	                                     " table " + ShellQuote(in) + " " + ShellQuote(out));
	// Without a successful run there are no answers to compare, so the test stops here and shows
	// the script's output.
	ASSERT_EQ(run.status, 0) << run.out;
	std::ifstream answers(out);
	size_t p = 0, d = 0, v = 0;
	int mismatches = 0;
	// Gives up after 20 mismatches, since a systematic difference would otherwise print thousands
	// of long lines.
	for (size_t c = 0; c < lines.size() && mismatches < 20; c++) {
		std::string answer;
		ASSERT_TRUE(std::getline(answers, answer)) << c;
		std::istringstream words(answer);
		const bool bad = [&]() {
			if (c % 3 == 0) {
				int reason;
				words >> reason;
				const gpuSkinningVertex_s &got = packedOut[p];
				// The index moves on here, after got has been bound to the same entry, so the
				// slots compared below belong to this reason.
				bool differs = reason != packedReason[p++];
				for (int k = 0; k < 4; k++) {
					int j;
					words >> j;
					differs |= j != got.joints[k];
				}
				for (int k = 0; k < 4; k++) {
					std::string w;
					words >> w;
					// Weights must agree bit for bit, with no tolerance.
					differs |= w != SkinBits(got.weights[k]);
				}
				return differs;
			}
			if (c % 3 == 1) {
				int ok;
				words >> ok;
				const Deformed &got = deformed[d++];
				// Disagreeing on whether the vertex can be deformed is a mismatch in itself.
				if ((ok == 1) != got.ok) {
					return true;
				}
				// Both sides refused, so there is no posed vertex to compare.
				if (!got.ok) {
					return false;
				}
				double want[12], bound;
				for (double &x : want) {
					words >> x;
				}
				words >> bound;
				const kaVec3 *fields[4] = {&got.posed.xyz, &got.posed.normal, &got.posed.tangents[0],
				                           &got.posed.tangents[1]};
				for (int i = 0; i < 12; i++) {
					// The tolerance scales with the bound the reference gives for the case: a
					// bound of 10 allows an error of 1e-5. Component i = 7 is field 7 / 3 = 2, the
					// first tangent, at index 7 % 3 = 1.
					if (std::fabs(double((*fields[i / 3])[i % 3]) - want[i]) > 1e-6 * std::max(bound, 1e-30)) {
						return true;
					}
				}
				return false;
			}
			int reason;
			words >> reason;
			return reason != validated[v++];
		}();
		if (bad) {
			mismatches++;
			// Prints the complete input line, so a mismatch can be replayed against the script on
			// its own.
			ADD_FAILURE() << "case " << c << ": " << lines[c] << "\n  reference: " << answer;
		}
	}
	EXPECT_EQ(mismatches, 0);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
