// The liquid model: the demo pool and generated parameter files against liquid.py, the independent
// NumPy model, bit for bit over view times that step, jump and go back; then the parameter file's
// rejections, the drop placement and the stepping rules.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/materials/Material.h"
#include "renderer/models/RenderModelLiquid.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/ModelTestServices.h"
#include "support/NamedMaterialDecls.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Runs liquid models on fake files and named materials. The one view and one instance are shared
// by all At calls of a test, so an instance made for one time, or even for another model, is
// handed to the next call as the one to recycle.
class LiquidModelTest : public LibTest {
protected:
	void SetUp() override { services.Install(decls, files); }
	void TearDown() override { services.Restore(); }

	// The model of a file holding text.
	std::unique_ptr<kaRenderModelLiquid> Load(const std::string &text, const char *name = "models/x.liquid") {
		// The last argument is the file's timestamp. Loading under a name already used replaces
		// nothing in models made earlier, but tests that keep two models alive give them different
		// names.
		files.AddFile(name, text, 5);
		std::unique_ptr<kaRenderModelLiquid> model(new kaRenderModelLiquid);
		model->InitFromFile(name);
		return model;
	}
	// Instantiates at time t and keeps the instance.
	const srfTriangles_s *At(kaRenderModelLiquid &model, int t) {
		view.request.time = t;
		// release() gives the old instance to the model, which returns the instance to use from
		// now on, and reset() takes ownership of that. The returned geometry belongs to the
		// instance, so a caller must copy what it needs before the next At. A default model gives
		// null.
		instance.reset(model.InstantiateDynamicModel(nullptr, &view, instance.release()));
		return instance != nullptr ? instance->Surface(0)->geometry : nullptr;
	}
	// Counts messages that contain text anywhere; a message counts once however often the text
	// occurs in it.
	size_t Warnings(const char *text) {
		size_t n = 0;
		for (const std::string &w : Common().warnings) {
			n += w.find(text) != std::string::npos ? 1 : 0;
		}
		return n;
	}

	ScopedConsoleSystems console;
	NamedMaterialDecls decls;
	FakeFileSystem files;
	ModelTestServices services;
	viewDef_s view;
	std::unique_ptr<kaRenderModel> instance;
};

// Stricter than comparing floats with ==: 0.0 and -0.0 differ here, and a NaN equals another with
// the same bits.
bool SameBits(const void *a, const void *b, size_t n) {
	return std::memcmp(a, b, n) == 0;
}

// A parameter file of random keywords and values, in random case and order; a few are refused.
std::string GeneratedLiquid(std::mt19937 &random) {
	// Both ends are included: pick(1, 3) gives 1, 2 or 3. The real helper below moves in
	// millionths of its range and does not reach hi.
	const auto pick = [&random](int lo, int hi) { return lo + static_cast<int>(random() % (hi - lo + 1)); };
	const auto real = [&random](double lo, double hi) {
		return lo + (hi - lo) * static_cast<double>(random() % 1000000) / 1000000.0;
	};
	std::vector<std::string> lines;
	const auto add = [&](const char *key, const std::string &value) {
		std::string k = key;
		if (random() % 4 == 0) {
			for (char &c : k) {
				c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
			}
		}
		lines.push_back(k + " " + value);
	};
	std::ostringstream v;
	v.precision(7);
	const auto num = [&v](double x) {
		// Empties the shared stream but keeps its precision of seven digits. The rounded text is
		// what both the model and the script parse, so the double it came from no longer matters.
		v.str("");
		v << x;
		return v.str();
	};
	// About a third of the files get a fractional count such as 8.7, so both sides must turn it
	// into the same whole number.
	add("verts_x", num(pick(2, 24) + (random() % 3 == 0 ? 0.7 : 0.0)));
	add("verts_y", num(pick(2, 24)));
	// A keyword left out is as much a case as one given: the model and the script must then agree
	// on the default.
	if (random() % 2) {
		add("size_x", num(real(10, 3000)));
	}
	if (random() % 2) {
		add("size_y", num(real(-500, 3000)));
	}
	// One file in forty gets a type past the last valid one, and the update rate below has the
	// same chance of being past its maximum. These are the refusals the generator plans for.
	add("liquid_type", std::to_string(random() % 40 == 0 ? 4 : pick(1, 3)));
	if (random() % 2) {
		add("density", num(real(0.5, 1.0)));
	}
	if (random() % 2) {
		add("drop_height", num(real(-2, 12)));
	}
	// Radii past the grid and below zero are clamped where they are used.
	const int radii[] = {0, 1, 2, 3, 4, 6, 9, -5, 40, 2147483647};
	add("drop_radius", std::to_string(radii[random() % 10]));
	add("drop_delay", num(real(0, 1.5)));
	add("update_rate", num(random() % 40 == 0 ? 61.0 : real(1, 60)));
	add("seed", std::to_string(static_cast<int>(random() % 200000) - 100000));
	if (random() % 2) {
		add("shader", "\"models/demo/water\"");
	}
	// The keywords come in any order, so size_x may be read before verts_x and the spacing must
	// still come from both.
	std::shuffle(lines.begin(), lines.end(), random);
	std::string text = "// generated\n";
	for (const std::string &line : lines) {
		text += line + "\n";
	}
	return text;
}

// Forward in small steps, jumps of many steps, and back; some cases reach the ends of 32 bits.
std::vector<int> ViewTimes(std::mt19937 &random, bool extremes) {
	std::vector<int> times;
	// Wider than the int it ends up as, so that adding to or subtracting from a time near either
	// end of 32 bits cannot overflow before the clamp.
	long long t = 0;
	for (int i = 0; i < 200; i++) {
		const int roll = static_cast<int>(random() % 100);
		// Sixty in a hundred views move 0 to 69 ms, so the same time can come twice in a row.
		// Twenty jump ahead by 200 to 4199 ms and twenty go back by 1 to 300 ms, which can also
		// take the time below zero.
		if (roll < 60) {
			t += random() % 70;
		} else if (roll < 80) {
			t += 200 + random() % 4000; // past five steps of any rate
		} else {
			t -= 1 + random() % 300;
		}
		// These override the step just rolled. From view 150 the times start 5000 ms below the
		// largest int and may run into the clamp; from view 190 they start at the smallest.
		if (extremes && i == 150) {
			t = 2147483647LL - 5000;
		}
		if (extremes && i == 190) {
			t = -2147483647LL - 1;
		}
		// The clamped value is stored back in t, so the next view goes on from the limit and not
		// from beyond it.
		t = std::max<long long>(std::min<long long>(t, 2147483647LL), -2147483647LL - 1);
		times.push_back(static_cast<int>(t));
	}
	return times;
}

// Walks the script's binary output. Reading past the end gives zeros from Get and null from Take,
// and at still moves on, so a short file shows up as failed checks. It holds a reference, so the
// string must outlive it.
struct ReadCursor {
	const std::string &bytes;
	size_t at = 0;
	template <typename T> T Get() {
		T value{};
		if (at + sizeof(T) <= bytes.size()) {
			std::memcpy(&value, bytes.data() + at, sizeof(T));
		}
		at += sizeof(T);
		return value;
	}
	const char *Take(size_t n) {
		const char *p = at + n <= bytes.size() ? bytes.data() + at : nullptr;
		at += n;
		return p;
	}
};

// The script handles all cases in one run. It returns one verdict line per case and writes all the
// surfaces to a single file in manifest order, so the loop must read exactly what belongs to a
// case before it goes to the next.
TEST_F(LiquidModelTest, SurfacesEqualTheNumPyModelBitForBit) {
	r_useDeferredTangents.SetBool(true);
	ScopedTempDir tmp("liquid");
	std::mt19937 random(145);
	struct Case {
		std::string name;
		std::string text;
		std::vector<int> times;
	};
	std::vector<Case> cases;
	cases.push_back({"models/demo/pool.liquid", ReadFileBytes(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/models/demo/pool.liquid"), ViewTimes(random, false)});
	for (int i = 0; i < 100; i++) {
		// The braces evaluate their items from left to right, so the text draws from the generator
		// before the times do. Every tenth case, starting with the fourth, visits the ends of 32
		// bits.
		cases.push_back({"models/gen" + std::to_string(i) + ".liquid", GeneratedLiquid(random), ViewTimes(random, i % 10 == 3)});
	}
	std::string manifest;
	for (const Case &c : cases) {
		// One line per case: the path on disk, then its view times. The same text goes into the
		// fake file system, so the script and the model parse identical bytes.
		manifest += tmp.Write(c.name, c.text);
		for (int t : c.times) {
			manifest += " " + std::to_string(t);
		}
		manifest += "\n";
		files.AddFile(c.name.c_str(), c.text, 9);
	}
	const std::string manifestPath = tmp.Write("manifest.txt", manifest);
	const std::string outPath = tmp.Path() + "/surfaces.bin";
	const std::vector<std::string> verdicts =
	    PythonLines(ReadFileBytes(std::string(VELMOR_FIXTURES_DIR) + "/models/liquid.py"), {manifestPath, outPath});
	// verdicts is indexed by case below, so a script that stopped early has to end the test here.
	ASSERT_EQ(verdicts.size(), cases.size());
	const std::string expected = ReadFileBytes(outPath);
	ReadCursor in{expected};
	int accepted = 0;
	for (size_t c = 0; c < cases.size(); c++) {
		SCOPED_TRACE(cases[c].name + ":\n" + cases[c].text);
		kaRenderModelLiquid model;
		model.InitFromFile(cases[c].name.c_str());
		// These four integers are there for a refused case too. They are read before the verdict
		// is looked at, otherwise the cursor would be off for every later case.
		const int vx = in.Get<int32_t>();
		const int vy = in.Get<int32_t>();
		const int step = in.Get<int32_t>();
		const int numIndexes = in.Get<int32_t>();
		ASSERT_EQ(model.IsDefaultModel(), verdicts[c] != "ok") << verdicts[c];
		if (verdicts[c] != "ok") {
			EXPECT_EQ(At(model, 100), nullptr);
			continue;
		}
		accepted++;
		ASSERT_EQ(model.VertsX(), vx);
		ASSERT_EQ(model.VertsY(), vy);
		ASSERT_EQ(model.StepMsec(), step);
		EXPECT_EQ(model.Timestamp(), 9);
		const deformInfo_s *info = model.DeformInfo();
		ASSERT_NE(info, nullptr);
		const int nv = vx * vy;
		ASSERT_EQ(info->numSourceVerts, nv);
		ASSERT_EQ(info->numIndexes, numIndexes);
		// Four floats per vertex: x, y and the two texture coordinates. They hold for all views of
		// the case; only the heights come anew with each view.
		const float *grid = reinterpret_cast<const float *>(in.Take(sizeof(float) * 4 * nv));
		const int32_t *indexes = reinterpret_cast<const int32_t *>(in.Take(sizeof(int32_t) * numIndexes));
		// The indexes lie behind the grid, so if they are inside the file, the grid is as well.
		ASSERT_NE(indexes, nullptr);
		EXPECT_TRUE(SameBits(info->indexes, indexes, sizeof(int32_t) * numIndexes));
		const size_t timesAt = in.at;
		// Twice over the same times from a reset: the same surfaces both times.
		for (int pass = 0; pass < 2; pass++) {
			// The second pass reads the same expected views again. When it ends, the cursor stands
			// at the next case's header.
			in.at = timesAt;
			model.Reset();
			for (size_t k = 0; k < cases[c].times.size(); k++) {
				const srfTriangles_s *tri = At(model, cases[c].times[k]);
				ASSERT_NE(tri, nullptr);
				const float *z = reinterpret_cast<const float *>(in.Take(sizeof(float) * nv));
				const float *b = reinterpret_cast<const float *>(in.Take(sizeof(float) * 6));
				const int sim = in.Get<int32_t>();
				// Not compared, but it has to be read to reach the next view's heights.
				in.Get<float>();
				ASSERT_NE(b, nullptr);
				// The topology is the deform info's, built once and shared by every instance.
				ASSERT_EQ(model.DeformInfo(), info);
				ASSERT_EQ(tri->indexes, info->indexes);
				ASSERT_EQ(tri->silEdges, info->silEdges);
				ASSERT_EQ(tri->numVerts, info->numOutputVerts);
				EXPECT_TRUE(tri->deformedCopy);
				EXPECT_EQ(instance->Surface(0)->shader, model.Shader());
				EXPECT_EQ(model.SimTime(), sim) << "view " << k << " at " << cases[c].times[k];
				bool same = true;
				// Stops at the first difference, so a wrong surface gives one failure and not one
				// for each vertex.
				for (int i = 0; i < nv && same; i++) {
					const float want[3] = {grid[4 * i], grid[4 * i + 1], z[i]};
					const float st[2] = {grid[4 * i + 2], grid[4 * i + 3]};
					same = SameBits(&tri->verts[i].xyz, want, sizeof(want)) && SameBits(&tri->verts[i].st, st, sizeof(st));
				}
				// The mirrored vertices follow the grid's own: on a grid of 6 vertices, vertex 6
				// must be a full copy of vertex mirroredVerts[0], tangents and all.
				for (int m = 0; m < tri->numMirroredVerts && same; m++) {
					same = SameBits(&tri->verts[nv + m], &tri->verts[tri->mirroredVerts[m]], sizeof(kaDrawVert));
				}
				EXPECT_TRUE(same) << "pass " << pass << " view " << k << " at " << cases[c].times[k];
				EXPECT_TRUE(SameBits(&tri->bounds, b, sizeof(float) * 6)) << "view " << k;
				const kaBounds modelBounds = instance->Bounds();
				EXPECT_TRUE(SameBits(&modelBounds, b, sizeof(float) * 6)) << "view " << k;
				// Later views build on this one's simulation, so they would most likely only
				// repeat the failure.
				if (!same) {
					return;
				}
			}
		}
	}
	// The generator refuses a few files; most must load.
	EXPECT_GT(accepted, 80);
}

TEST_F(LiquidModelTest, RejectedParametersWarnWithFileAndLineAndGiveTheDefaultModel) {
	// The warning is matched as a part of the message, so some cases spell out file and line and
	// others only the reason. 1e39 is past the largest float. A rate of 0.0000001 would need a
	// step of 10,000,000,000 ms, and 1025 * 1024 is 1,049,600 vertices.
	const struct {
		const char *text;
		const char *warning;
	} cases[] = {
	    {"verts_x 1", "file models/x.liquid, line 1: Invalid # of verts.  Using default model."},
	    {"seed 3\nverts_y 1.9", "line 2: Invalid # of verts."},
	    {"liquid_type 0", "line 1: Invalid liquid_type.  Using default model."},
	    {"liquid_type 4", "Invalid liquid_type."},
	    {"liquid_type -2147483648", "Invalid liquid_type."},
	    {"update_rate 0", "line 1: Invalid update_rate.  Must be between 0 and 60.  Using default model."},
	    {"update_rate 61", "Invalid update_rate."},
	    {"update_rate -3", "Invalid update_rate."},
	    // A rate whose step does not fit 32 bits.
	    {"update_rate 0.0000001", "Invalid update_rate."},
	    {"frobnicate 3", "line 1: Unknown parameter 'frobnicate'.  Using default model."},
	    // Grids past a million vertices, sizes past any integer, values that are not numbers.
	    {"verts_x 2147483647", "Invalid # of verts."},
	    {"verts_x 100000\nverts_y 100000", "line 2: Invalid # of verts."},
	    {"verts_x 1025\nverts_y 1024", "Invalid # of verts."},
	    {"verts_x 1e39", "Invalid # of verts."},
	    {"size_x 1e39", "Invalid size_x."},
	    {"density 1e39", "Invalid density."},
	    {"drop_height -1e39", "Invalid drop_height."},
	    {"drop_delay 1e39", "Invalid drop_delay.  Using default model."},
	    {"drop_delay 1073742", "Invalid drop_delay."},
	    {"verts_x abc", "line 1: expected float value, found 'abc'.  Using default model."},
	    {"seed", "couldn't read expected integer"},
	    {"shader", "Using default model."},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		Common().Clear();
		std::unique_ptr<kaRenderModelLiquid> model = Load(c.text);
		EXPECT_TRUE(model->IsDefaultModel());
		// The default model has a surface of its own, whereas a liquid that loaded has none until
		// it is instantiated.
		EXPECT_EQ(model->NumSurfaces(), 1);
		EXPECT_EQ(Warnings(c.warning), 1u) << Common().WarningLines();
		// The reason must be the only warning: a refused file stops at its first fault and does
		// not add a second message.
		EXPECT_EQ(Common().warnings.size(), 1u) << Common().WarningLines();
		EXPECT_EQ(At(*model, 1000), nullptr);
	}
	// The largest delay and sides one past the refused ones still load.
	for (const char *text : {"drop_delay 1073741", "verts_x 2\nverts_y 3000", "update_rate 0.000466"}) {
		// 1073741 seconds are 1,073,741,000 ms, just under 2^30, and one second more is above it.
		// 1000 / 0.000466 is about 2,145,922,747 ms, which still fits an int.
		Common().Clear();
		EXPECT_FALSE(Load(text)->IsDefaultModel()) << text << Common().WarningLines();
	}
}

TEST_F(LiquidModelTest, ParametersReadAsTheirKeywordsSay) {
	std::unique_ptr<kaRenderModelLiquid> model = Load("verts_x 8");
	ASSERT_FALSE(model->IsDefaultModel());
	// Eight vertices leave seven gaps, so the default width of 8192 is divided by 7.
	EXPECT_EQ(model->SpacingX(), 8192.0f / 7.0f);
	EXPECT_EQ(model->Bounds()[1].x, 7.0f * (8192.0f / 7.0f));
	EXPECT_EQ(model->Bounds()[0].z, -40.0f);
	EXPECT_EQ(model->StepMsec(), 33);
	EXPECT_EQ(model->DropDelay(), 1000.0f);
	EXPECT_EQ(model->Shader(), &decls.Material(""));
	EXPECT_EQ(model->IsDynamicModel(), DM_CONTINUOUS);
	EXPECT_TRUE(model->IsReloadable());
	EXPECT_EQ(model->NumSurfaces(), 0);
	// A reload of the unchanged file starts from the defaults again, not from the grid it made.
	model->LoadModel();
	EXPECT_EQ(model->SpacingX(), 8192.0f / 7.0f);

	model = Load("UPDATE_RATE 60\nDrop_Delay 0.0334\nliquid_type 3\nshader \"models/demo/water\"");
	// 1000 / 60 = 16.67 is cut to 16 ms, and 0.0334 seconds = 33.4 ms is cut to 33. The type is
	// kept counting from zero, so 3 in the file reads back as 2. Keywords match in any case.
	EXPECT_EQ(model->StepMsec(), 16);
	EXPECT_EQ(model->DropDelay(), 33.0f);
	EXPECT_EQ(model->LiquidType(), 2);
	EXPECT_EQ(model->Shader(), &decls.Material("models/demo/water"));

	// A file that is not there gives the cube without a word and instantiates to nothing.
	Common().Clear();
	model.reset(new kaRenderModelLiquid);
	model->InitFromFile("models/missing.liquid");
	EXPECT_TRUE(model->IsDefaultModel());
	EXPECT_TRUE(Common().warnings.empty()) << Common().WarningLines();
	EXPECT_EQ(At(*model, 500), nullptr);
}

TEST_F(LiquidModelTest, DropsStayOffTheBordersAndStopShortOfTheirFarEdge) {
	std::unique_ptr<kaRenderModelLiquid> model = Load("");
	// An empty file is valid and leaves every parameter at its default, which includes the grid of
	// 32 by 32 that buffer is sized for.
	std::vector<float> buffer(32 * 32);
	for (int i = 0; i < 2000; i++) {
		std::fill(buffer.begin(), buffer.end(), 0.0f);
		// Passing -1 for both coordinates lets the model choose the place. The buffer is flat
		// before each drop, so its highest cell is the drop's centre.
		model->WaterDrop(-1, -1, buffer.data());
		int peak = 0;
		for (int k = 1; k < 32 * 32; k++) {
			peak = buffer[k] > buffer[peak] ? k : peak;
		}
		// The default radius is 4, so the centre keeps at least 5 cells from the first row and
		// column, and 27 is 32 - 4 - 1.
		ASSERT_GE(peak % 32, 5);
		ASSERT_LE(peak % 32, 27);
		ASSERT_GE(peak / 32, 5);
		ASSERT_LE(peak / 32, 27);
		EXPECT_EQ(buffer[peak], 4.0f);
	}

	std::fill(buffer.begin(), buffer.end(), 0.0f);
	// A given place may be nearer to the border than a random one. Centred on column 2 and row 10,
	// the drop would reach column 0, but the border cell stays flat.
	model->WaterDrop(2, 10, buffer.data());
	EXPECT_EQ(buffer[10 * 32 + 0], 0.0f);
	EXPECT_GT(buffer[10 * 32 + 1], 0.0f); // the drop starts at column 1
	EXPECT_GT(buffer[10 * 32 + 5], 0.0f);
	EXPECT_EQ(buffer[10 * 32 + 6], 0.0f); // dx = r is never raised
	EXPECT_GT(buffer[13 * 32 + 2], 0.0f);
	EXPECT_EQ(buffer[14 * 32 + 2], 0.0f);
	// Three rows above the centre the distance is 3 of 4, so the height is cos(0.75 * pi / 2) * 4,
	// about 1.53.
	EXPECT_EQ(buffer[7 * 32 + 2], std::cos(std::sqrt(9.0f / 16.0f) * kaMath::PI * 0.5f) * 4.0f);

	// Radii below zero and past the grid are clamped; neither writes outside the inner cells.
	for (const char *text : {"drop_radius -5\nverts_x 6\nverts_y 5", "drop_radius 2147483647\nverts_x 6\nverts_y 5"}) {
		model = Load(text);
		std::vector<float> small(6 * 5, 0.0f);
		for (int i = 0; i < 50; i++) {
			model->WaterDrop(-1, -1, small.data());
		}
		for (int k = 0; k < 30; k++) {
			// On this grid of 6 by 5 the inner cells are columns 1 to 4 and rows 1 to 3. With the
			// radius of -5 even these stay flat.
			const bool border = k % 6 == 0 || k % 6 == 5 || k / 6 == 0 || k / 6 == 4;
			if (border || std::strstr(text, "-5") != nullptr) {
				EXPECT_EQ(small[k], 0.0f) << text << " cell " << k;
			}
		}
		for (int t = 0; t < 3000; t += 40) {
			ASSERT_NE(At(*model, t), nullptr);
		}
	}
}

TEST_F(LiquidModelTest, ViewsStepAtMostFiveTimesAndNeverBack) {
	std::unique_ptr<kaRenderModelLiquid> model = Load("update_rate 30\nseed 7");
	ASSERT_EQ(model->StepMsec(), 33);
	// The view is ten steps ahead of a new model, twice what one view may simulate.
	At(*model, 10 * 33);
	EXPECT_EQ(model->SimTime(), 10 * 33);
	// Five skipped without simulating and five run: the same heights as five steps from a reset.
	std::vector<float> afterView(model->CurrentHeights(), model->CurrentHeights() + 32 * 32);
	std::unique_ptr<kaRenderModelLiquid> stepped = Load("update_rate 30\nseed 7", "models/y.liquid");
	for (int i = 0; i < 5; i++) {
		stepped->Update();
	}
	EXPECT_TRUE(SameBits(stepped->CurrentHeights(), afterView.data(), afterView.size() * sizeof(float)));

	// Behind the simulation (a new map's clock): the water restarts, the same as a fresh model seen
	// at that time, and the surface stays between its two heights.
	const srfTriangles_s *tri = At(*model, 10 * 33 - 66);
	ASSERT_NE(tri, nullptr);
	// The heights are copied before At runs on the fresh model, since that call takes over the
	// instance that tri points into. 264 ms is exactly eight steps, so both models should end at
	// the same simulation time.
	std::vector<float> back(32 * 32);
	for (int i = 0; i < 32 * 32; i++) {
		back[i] = tri->verts[i].xyz.z;
		const float lo = std::min(model->CurrentHeights()[i], model->PreviousHeights()[i]);
		const float hi = std::max(model->CurrentHeights()[i], model->PreviousHeights()[i]);
		ASSERT_GE(back[i], lo) << i;
		ASSERT_LE(back[i], hi) << i;
	}
	std::unique_ptr<kaRenderModelLiquid> fresh = Load("update_rate 30\nseed 7", "models/z.liquid");
	const srfTriangles_s *freshTri = At(*fresh, 10 * 33 - 66);
	ASSERT_NE(freshTri, nullptr);
	EXPECT_EQ(model->SimTime(), fresh->SimTime());
	for (int i = 0; i < 32 * 32; i++) {
		ASSERT_EQ(back[i], freshTri->verts[i].xyz.z) << i;
	}
}

TEST_F(LiquidModelTest, TheSmoothingFilterDecaysTowardsFlat) {
	// One drop at the start, then none for a long while.
	std::unique_ptr<kaRenderModelLiquid> model = Load("liquid_type 3\ndrop_delay 100000");
	// The delay is 100,000 seconds and the 301 steps cover about ten, so no second drop can
	// disturb the decay. After this single step the drop is read from the previous heights.
	model->Update();
	float first = 0.0f;
	for (int i = 0; i < 32 * 32; i++) {
		first = std::max(first, std::fabs(model->PreviousHeights()[i]));
	}
	ASSERT_GT(first, 0.0f);
	for (int i = 0; i < 300; i++) {
		model->Update();
	}
	float last = 0.0f;
	for (int i = 0; i < 32 * 32; i++) {
		// Both buffers are checked, as a wave can be near zero in one step and not in the step
		// next to it.
		last = std::max(last, std::fabs(model->CurrentHeights()[i]));
		last = std::max(last, std::fabs(model->PreviousHeights()[i]));
	}
	EXPECT_LT(last, first * 0.01f);
}

TEST_F(LiquidModelTest, ImmediateTangentsAreDerivedFromTheDeformedGrid) {
	// With deferral off the tangents must be ready when At returns, so the normal can be read
	// straight away.
	r_useDeferredTangents.SetBool(false);
	std::unique_ptr<kaRenderModelLiquid> model = Load("verts_x 9\nverts_y 9\nsize_x 64\nsize_y 64");
	const srfTriangles_s *tri = At(*model, 500);
	ASSERT_NE(tri, nullptr);
	EXPECT_TRUE(tri->tangentsDerived);
	// The unsmoothed tangents of the dominant triangles: flat at the border, the normal points up.
	EXPECT_NEAR(tri->verts[0].normal.z, 1.0f, 1e-4f);
	// The setting is global, so it is switched on again for whatever runs next.
	r_useDeferredTangents.SetBool(true);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
