// Mouse shaping: smoothing, the spike clamp, physical scaling, acceleration, the zoom scale, the
// view-angle filter and the acceleration log.

#include <cfloat>
#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "engine/net/usercmd/UsercmdGenFixture.h"
#include "support/FakeFileSystem.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class UsercmdMouseTest : public UsercmdGenFixture {
protected:
	void SetUp() override {
		UsercmdGenFixture::SetUp();
		UsercmdGenTestAccess::ResetMouseHistory();
		Access().Current().buttons = BUTTON_MLOOK;
	}

	void Tic(int dx, int dy) {
		Access().SetMouseCounts(dx, dy);
		Access().MouseMove();
	}
	float Pitch() { return Access().ViewAngles()[0]; }
	float Yaw() { return Access().ViewAngles()[1]; }
	void Strafe(bool held) { Access().SetButtonCount(UB_STRAFE, held ? 1 : 0); }

	static int Occurrences(const std::string &text, const std::string &part) {
		int count = 0;
		for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
			count++;
		}
		return count;
	}
};

TEST_F(UsercmdMouseTest, CountsPerInchTurnByPhysicalDistance) {
	struct Case {
		const char *cpi;
		const char *sens;
		int dx, dy;
		float yaw, pitch;
	};
	const Case cases[] = {
		{"800", "1", 800, 0, -2.54f, 0.0f},    // 2.54 cm turns 2.54 degrees
		{"400", "2", 0, -400, 0.0f, -5.08f},   // 2.54 cm at twice the sensitivity
		{"0", "1", 800, 800, -17.6f, 17.6f},   // raw counts
		{"1600", "1", 1600, 0, -2.54f, 0.0f},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string("m_cpi ") + c.cpi);
		Set("m_cpi", c.cpi);
		Set("sensitivity", c.sens);
		Set("m_strafeSmooth", "1");
		Access().ViewAngles()[0] = Access().ViewAngles()[1] = 0.0f;
		Tic(c.dx, c.dy);
		EXPECT_NEAR(Yaw(), c.yaw, 1e-4f);
		EXPECT_NEAR(Pitch(), c.pitch, 1e-4f);
		EXPECT_EQ(Access().MouseDx(), 0);
		EXPECT_EQ(Access().MouseDy(), 0);
	}
}

TEST_F(UsercmdMouseTest, MovesFollowStrafeAndMouseLook) {
	struct Case {
		const char *name;
		bool strafe, mouseLook;
		int dx, dy;
		int8_t startRight;
		float yaw, pitch;
		int right, forward;
	};
	const Case cases[] = {
		{"look", false, true, 4, 2, 0, -0.088f, 0.044f, 0, 0},
		{"strafe", true, true, 4, 2, 0, 0.0f, 0.0f, 25, -12},
		// (125, 125) is longer than 127: scaled down to it.
		{"strafe limited", true, false, 20, 20, 0, 0.0f, 0.0f, 89, -89},
		{"strafe adds to keys", true, true, 20, 0, 100, 0.0f, 0.0f, 127, 0},
		{"no mouse look walks", false, false, 4, -10, 0, -0.088f, 0.0f, 0, 62},
	};
	Set("sensitivity", "1");
	Set("m_strafeSmooth", "1");
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Access().ViewAngles()[0] = Access().ViewAngles()[1] = 0.0f;
		usercmd_t &cmd = Access().Current();
		cmd.buttons = c.mouseLook ? BUTTON_MLOOK : 0;
		cmd.rightmove = c.startRight;
		cmd.forwardmove = 0;
		Strafe(c.strafe);
		Tic(c.dx, c.dy);
		EXPECT_NEAR(Yaw(), c.yaw, 1e-5f);
		EXPECT_NEAR(Pitch(), c.pitch, 1e-5f);
		EXPECT_EQ(cmd.rightmove, c.right);
		EXPECT_EQ(cmd.forwardmove, c.forward);
	}
}

TEST_F(UsercmdMouseTest, SpikeTurnsNothingButStillStrafes) {
	Common().developer = true;
	Set("m_maxMouseDelta", "100");
	Set("m_strafeSmooth", "1");
	Set("sensitivity", "1");

	Tic(500, 0);
	EXPECT_EQ(Yaw(), 0.0f);
	EXPECT_EQ(Access().Current().rightmove, 0);

	Strafe(true);
	Tic(500, 0);
	EXPECT_EQ(Yaw(), 0.0f);
	EXPECT_EQ(Access().Current().rightmove, 127);

	// Under the limit the view turns again.
	Strafe(false);
	Tic(100, 0);
	EXPECT_NEAR(Yaw(), -2.2f, 1e-5f);

	EXPECT_EQ(Occurrences(Common().Output(), "Clamping mouse delta above m_maxMouseDelta."), 1);
}

TEST_F(UsercmdMouseTest, HighDeltaIsReportedOncePerProcess) {
	Common().developer = true;
	Set("sensitivity", "1");
	Set("m_yaw", "0.001");
	Tic(1000, 0);
	EXPECT_EQ(Occurrences(Common().Output(), "Detected high mouse delta"), 0);
	Tic(1001, 0);
	Tic(-5000, 0);
	EXPECT_EQ(Occurrences(Common().Output(), "Detected high mouse delta (expected with high-DPI mice). Set "
	                                         "m_maxMouseDelta to restore legacy clamping for spurious spikes.\n"),
	          1);
	// Reported, never dropped: the turn is taken whole.
	EXPECT_NEAR(Yaw(), -0.001f * (1000 + 1001 - 5000), 1e-3f);

	// A new generator does not report it again.
	gen = std::make_unique<kaUsercmdGenLocal>();
	Tic(3000, 0);
	EXPECT_EQ(Occurrences(Common().Output(), "Detected high mouse delta"), 1);
}

TEST_F(UsercmdMouseTest, ShowMouseRatePrintsCountsTurnsAndMoves) {
	Common().developer = true;
	Set("m_showMouseRate", "1");
	Set("sensitivity", "2");
	Set("m_strafeSmooth", "1");
	Tic(3, -4);
	EXPECT_NE(Common().Output().find("[  3  -4  =   6.0  -8.0 =   3.0  -4.0] "), std::string::npos)
	    << Common().Output();
}

TEST_F(UsercmdMouseTest, SmoothingAveragesTheNewestTics) {
	Set("sensitivity", "1");
	Set("m_yaw", "1");
	Set("m_smooth", "2");
	Tic(10, 0);
	EXPECT_FLOAT_EQ(Yaw(), -5.0f); // (10 + 0) / 2: the history starts empty
	Tic(20, 0);
	EXPECT_FLOAT_EQ(Yaw(), -20.0f);
	// Out-of-range settings are read inside 1..8.
	Set("m_smooth", "12");
	EXPECT_EQ(m_smooth.GetInteger(), 8);
}

// A trace of random counts turns the view by the sum of its counts, whatever the split into tics.
TEST_F(UsercmdMouseTest, RandomTraceTurnsByTheTotalCounts) {
	Set("m_smooth", "1");
	Set("m_strafeSmooth", "1");
	Set("m_filter", "0");
	Set("m_cpi", "0");
	Set("cl_mouseAccel", "0");
	for (const char *sens : {"1", "2.5", "7.3"}) {
		for (unsigned seed : {1u, 77u, 4099u}) {
			SCOPED_TRACE(std::string("sensitivity ") + sens + " seed " + std::to_string(seed));
			Set("sensitivity", sens);
			Access().ViewAngles()[1] = 0.0f;
			std::mt19937 random(seed);
			std::uniform_int_distribution<int> counts(-60, 60);
			long total = 0;
			double rounding = 0.0; // each tic rounds its step and the sum once
			for (int tic = 0; tic < 600; tic++) {
				const int dx = counts(random) / (tic % 5 == 0 ? 60 : 1); // some tics without motion
				const float before = Yaw();
				Tic(dx, counts(random));
				total += dx;
				rounding += (std::fabs(Yaw()) + 4.0 * std::fabs(Yaw() - before)) * FLT_EPSILON;
			}
			const double expected = -m_yaw.GetFloat() * sensitivity.GetFloat() * static_cast<double>(total);
			EXPECT_NEAR(Yaw(), expected, rounding);
		}
	}
}

// With the wider move smoothing, a tic whose move average cancels out ends before it turns.
TEST_F(UsercmdMouseTest, CancelledMoveAverageSkipsTheTurn) {
	Set("sensitivity", "1");
	Set("m_yaw", "1");
	Set("m_smooth", "1");
	ASSERT_EQ(cvarSystem->GetCVarInteger("m_strafeSmooth"), 4);
	Tic(3, 0);
	Tic(-1, 0);
	Tic(-1, 0);
	EXPECT_FLOAT_EQ(Yaw(), -1.0f);
	Tic(-1, 0); // (3 - 1 - 1 - 1) / 4 = 0
	EXPECT_FLOAT_EQ(Yaw(), -1.0f);
	EXPECT_EQ(Access().MouseDx(), 0);
	Tic(-1, 0);
	EXPECT_FLOAT_EQ(Yaw(), 0.0f);
}

TEST_F(UsercmdMouseTest, AccelerationShapesTheSensitivity) {
	// The command lasts 16 ms.
	struct Case {
		const char *name;
		const char *accel, *power, *offset, *cap, *cpi;
		float x, y;
		float sens, base, power_;
	};
	const Case cases[] = {
		{"off", "0", "2", "0", "0", "0", 480.0f, 0.0f, 5.0f, 0.0f, 0.0f},
		{"linear", "1", "2", "0", "0", "0", 48.0f, 0.0f, 8.0f, 3.0f, 1.0f},
		{"length of both", "1", "2", "0", "0", "0", 28.8f, 38.4f, 8.0f, 3.0f, 1.0f},
		{"squared", "0.5", "3", "0", "0", "0", 96.0f, 0.0f, 14.0f, 3.0f, 2.0f},
		{"capped", "1", "2", "0", "6", "0", 48.0f, 0.0f, 6.0f, 3.0f, 1.0f},
		{"negative", "-1", "2", "0", "0", "0", 160.0f, 0.0f, -5.0f, 10.0f, 1.0f},
		{"negative under cap", "-1", "2", "0", "2", "0", 160.0f, 0.0f, -5.0f, 10.0f, 1.0f},
		{"below offset", "1", "2", "5", "0", "0", 48.0f, 0.0f, 5.0f, -2.0f, 1.0f},
		{"power 1 adds one", "1", "1", "0", "0", "0", 48.0f, 0.0f, 6.0f, 3.0f, 0.0f},
		// 0.016 cm in 16 ms is 1 cm/s.
		{"physical rate", "2", "3", "0", "0", "800", 0.016f, 0.0f, 9.0f, 2.0f, 2.0f},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Set("cl_mouseAccel", c.accel);
		Set("cl_mouseAccelPower", c.power);
		Set("cl_mouseAccelOffset", c.offset);
		Set("cl_mouseSensCap", c.cap);
		Set("m_cpi", c.cpi);
		float base = -99.0f, power = -99.0f;
		EXPECT_NEAR(Access().Sensitivity(c.x, c.y, &base, &power), c.sens, 1e-4f);
		EXPECT_NEAR(base, c.base, 1e-4f);
		EXPECT_NEAR(power, c.power_, 1e-6f);
	}
}

TEST_F(UsercmdMouseTest, AccelerationTurnsTheView) {
	Set("sensitivity", "1");
	Set("m_yaw", "1");
	Set("m_strafeSmooth", "1");
	Set("cl_mouseAccel", "1");
	Tic(32, 0); // 2 counts per ms: sensitivity 1 + 2
	EXPECT_FLOAT_EQ(Yaw(), -96.0f);
}

TEST_F(UsercmdMouseTest, ZoomScaleFollowsTheGameCvar) {
	EXPECT_EQ(Access().ZoomScale(), 1.0f); // not registered yet

	// The game registers it later, and unloads again; its record stays with the cvar system.
	auto moduleVar = std::make_unique<kaCVar>("pm_isZoomed", "50", CVAR_GAME | CVAR_FLOAT, "zoom percentage");
	EXPECT_FLOAT_EQ(Access().ZoomScale(), 0.5f);
	moduleVar.reset();

	struct Case {
		const char *value;
		float scale;
	};
	const Case cases[] = {{"20", 0.2f}, {"0", 1.0f}, {"-30", 1.0f}, {"0.5", 0.01f}, {"250", 1.0f}, {"100", 1.0f}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.value);
		Set("pm_isZoomed", c.value);
		EXPECT_FLOAT_EQ(Access().ZoomScale(), c.scale);
	}

	Set("pm_isZoomed", "25");
	Set("sensitivity", "1");
	Set("m_yaw", "1");
	Set("m_strafeSmooth", "1");
	Tic(8, 0);
	EXPECT_FLOAT_EQ(Yaw(), -2.0f);
}

TEST_F(UsercmdMouseTest, FilterSettingIsClampedAndWrittenBack) {
	Set("m_filter", "40");
	EXPECT_EQ(Access().FilterSamples(), 31);
	EXPECT_STREQ(m_filter.GetString(), "31");
	Set("m_filter", "-3");
	EXPECT_EQ(Access().FilterSamples(), 0);
	EXPECT_STREQ(m_filter.GetString(), "0");
}

TEST_F(UsercmdMouseTest, FilterAveragesTheRawAngles) {
	Set("sensitivity", "1");
	Set("m_yaw", "1");
	Set("m_pitch", "1");
	Set("m_strafeSmooth", "1");
	Set("m_filter", "2");
	Tic(10, -4);
	EXPECT_FLOAT_EQ(Yaw(), -10.0f);
	EXPECT_FLOAT_EQ(Pitch(), -4.0f);
	Tic(10, 0);
	EXPECT_FLOAT_EQ(Yaw(), -15.0f); // raw -10 and -20
	EXPECT_FLOAT_EQ(Pitch(), -4.0f);
	Tic(0, 0); // the filter still runs without motion
	EXPECT_FLOAT_EQ(Yaw(), -20.0f);

	// Off: the view follows the mouse directly from where it is shown.
	Set("m_filter", "0");
	Tic(5, 0);
	EXPECT_FLOAT_EQ(Yaw(), -25.0f);
	// On again: a fresh history starting at the view, not at stale raw angles.
	Set("m_filter", "3");
	Tic(0, 0);
	EXPECT_FLOAT_EQ(Yaw(), -25.0f);

	// A reset takes the view as it stands.
	Access().ViewAngles()[1] = 40.0f;
	Access().ResetMouseFilter();
	Tic(0, 0);
	EXPECT_FLOAT_EQ(Yaw(), 40.0f);
}

// Keys and the stick turn the shown angles between tics; the filter keeps their turn.
TEST_F(UsercmdMouseTest, FilterKeepsTurnsFromOtherInput) {
	Set("sensitivity", "1");
	Set("m_yaw", "1");
	Set("m_strafeSmooth", "1");
	Set("m_filter", "2");
	Tic(10, 0);
	Tic(10, 0);
	ASSERT_FLOAT_EQ(Yaw(), -15.0f);
	Access().ViewAngles()[1] -= 5.0f; // a key turn
	Tic(0, 0);
	EXPECT_FLOAT_EQ(Yaw(), -22.5f); // raw -20 and -25
	Tic(0, 0);
	EXPECT_FLOAT_EQ(Yaw(), -25.0f);
}

// Records the base path asked for and can pretend not to be started yet.
class MouseLogFileSystem : public FakeFileSystem {
public:
	bool IsInitialized() const override { return initialized; }
	kaFile *OpenFileWrite(const char *relativePath, const char *basePathVariable = "fs_savepath") override {
		basePath = basePathVariable != nullptr ? basePathVariable : "";
		return FakeFileSystem::OpenFileWrite(relativePath, basePathVariable);
	}
	bool initialized = false;
	std::string basePath;
};

// Points the engine at a file system for one test.
class ScopedEngineFileSystem {
public:
	explicit ScopedEngineFileSystem(kaFileSystem &fs) : saved(fileSystem) { fileSystem = &fs; }
	~ScopedEngineFileSystem() { fileSystem = saved; }
	ScopedEngineFileSystem(const ScopedEngineFileSystem &) = delete;
	ScopedEngineFileSystem &operator=(const ScopedEngineFileSystem &) = delete;

private:
	kaFileSystem *saved;
};

TEST_F(UsercmdMouseTest, AccelerationLogWritesItsSamples) {
	MouseLogFileSystem fs;
	{
		ScopedEngineFileSystem use(fs);
		Set("m_smooth", "1");
		Set("cl_mouseAccelDebug", "1");
		Tic(1, 1);
		EXPECT_FALSE(Access().MouseLogOpen()); // no file system yet

		fs.initialized = true;
		Tic(3, -2);
		EXPECT_TRUE(Access().MouseLogOpen());
		EXPECT_EQ(fs.basePath, "fs_savepath");
		Tic(0, 0); // logged even when the tic stops early
		Set("cl_mouseAccel", "1");
		Tic(32, 0);
		Set("m_cpi", "800");
		Tic(400, 0);
		Set("cl_mouseAccelDebug", "0");
		Tic(7, 7);
		EXPECT_FALSE(Access().MouseLogOpen());
		EXPECT_EQ(fs.OpenFileCount(), 0);
	}
	std::ifstream in(fs.OSPath("logs/mouse.log"), std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	// 400 counts at 800 per inch are 1.27 cm, 79.375 cm/s over 16 ms.
	EXPECT_EQ(text.str(), "mx my frame_msec rate power\n"
	                      "3 -2 16 \n"
	                      "0 0 16 \n"
	                      "32 0 16 2 1 \n"
	                      "1.27 0 16 79.375 1 \n");
}

TEST_F(UsercmdMouseTest, ClosingTheLogReleasesTheFile) {
	MouseLogFileSystem fs;
	fs.initialized = true;
	ScopedEngineFileSystem use(fs);
	Set("cl_mouseAccelDebug", "1");
	Tic(1, 0);
	ASSERT_TRUE(Access().MouseLogOpen());
	Access().CloseMouseLog();
	EXPECT_FALSE(Access().MouseLogOpen());
	EXPECT_EQ(fs.OpenFileCount(), 0);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
